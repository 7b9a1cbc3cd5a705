#include "mainwindow/SnMainWindow.h"

#include "identity/Identity.h"
#include "log/Log.h"
#include "log/ProblemReports.h"
#include "prompt/Prompt.h"
#include "shell/SnApp.h"

#include <QCloseEvent>
#include <QDir>
#include <QShortcut>

SnMainWindow::SnMainWindow() : QMainWindow(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(productName());
    setCentralWidget(new QWidget);
    if (!SnApp::instance() || SnApp::instance()->isStandAlone()) {
        auto* closeShortcut = new QShortcut(QKeySequence::Close, this);
        connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);
    }
    checkProblemReports();
    setAcceptDrops(true);
    showMaximized();
}

void SnMainWindow::checkProblemReports()
{
    const ProblemReports reports = gatherProblemReports();
    if (!reports.found) return;
    logStream() << "Problem reports detected: " << reports.moved.join(QStringLiteral(", ")) << " saved in "
                << reports.eventFolder;
    logEndLine();
    Prompt::ask(this, QMessageBox::Information, tr("Problem Reports Detected"),
                tr("<p>%1 recently shutdown unexpectedly.<br/>Log files were saved in:</p><p align='center'><font "
                   "color='blue'>%2</font></p><p>Please help improve this product by emailing these files "
                   "to:</p><p align='center'><font color='blue'>%3</font></p><p>Thank you.</p>")
                    .arg(productName(), QDir::toNativeSeparators(reports.eventFolder), problemReportAddress()),
                QMessageBox::Ok);
}

void SnMainWindow::closeEvent(QCloseEvent* event)
{
    logStream() << "Exiting " << productName();
    logEndLine();
    event->accept();
}
