// The main window's calls into its file handler.

#include "mainwindow/SnMainWindow.h"

#include "files/FileHandler.h"
#include "shell/SnApp.h"

#include <QMetaObject>

void SnMainWindow::openFile(const QString& name)
{
    QMetaObject::invokeMethod(m_fileHandler, "loadFile", Q_ARG(QString, name));
}

void SnMainWindow::openHostedImages()
{
    SnApp* app = SnApp::instance();
    if (!app) return;
    QMetaObject::invokeMethod(m_fileHandler, "setSourceImage", Q_ARG(QImage*, app->hostedImage()),
                              Q_ARG(QImage*, app->hostedSecondImage()));
}

bool SnMainWindow::openImage(const QString& name)
{
    bool ok = false;
    QMetaObject::invokeMethod(m_fileHandler, "loadImage", Q_RETURN_ARG(bool, ok), Q_ARG(QString, name));
    return ok;
}

bool SnMainWindow::openImage(const NamedImage& image)
{
    bool ok = false;
    QMetaObject::invokeMethod(m_fileHandler, "loadImage", Q_RETURN_ARG(bool, ok), Q_ARG(NamedImage, image),
                              Q_ARG(bool, true));
    return ok;
}

QString SnMainWindow::askImageFilename()
{
    QString name;
    QMetaObject::invokeMethod(m_fileHandler, "askImageFilename", Q_RETURN_ARG(QString, name));
    return name;
}

bool SnMainWindow::exportFinalImage(bool saveAs)
{
    bool ok = false;
    QMetaObject::invokeMethod(m_fileHandler, saveAs ? "fileSaveAsSlot" : "fileSaveSlot", Q_RETURN_ARG(bool, ok));
    return ok;
}

bool SnMainWindow::isSavedModificationCount(int count) const
{
    return count == m_fileHandler->property("savedCount").toInt();
}

void SnMainWindow::newComposition()
{
    QMetaObject::invokeMethod(m_fileHandler, "compositionNewSlot");
}
