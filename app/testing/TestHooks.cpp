#include "testing/TestHooks.h"

#include "canvas/GmZoomWidget.h"
#include "document/BlingObject.h"
#include "import/BoundedImageReading.h"
#include "jobs/BackgroundJob.h"
#include "jobs/WorkWithProgress.h"
#include "log/Log.h"
#include "mainwindow/SnMainWindow.h"
#include "model/GenerateMaskCommand.h"
#include "model/GmModel.h"
#include "model/ZorvecThread.h"
#include "pipeline/ProcessorFinalImage.h"
#include "prompt/Prompt.h"
#include "timing/PauseTimer.h"
#include "tools/GmTool.h"
#include "windows/SnWorkspace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <thread>

namespace {

// Writes each question to standard error and answers it: "Discard" where
// offered, else the default.
class StderrPrompt : public Prompt {
public:
    // Names the save dialogs answer with (empty: cancelled).
    QString saveAs;
    // Whether message boxes show as they are.
    bool realBoxes = false;
    PromptAnswer message(const PromptMessage& request) override
    {
        if (realBoxes) return DialogPrompt().message(request);
        std::fprintf(stderr, "%s: %s\n", qPrintable(request.title), qPrintable(request.text));
        if (!request.informativeText.isEmpty()) std::fprintf(stderr, "  %s\n", qPrintable(request.informativeText));
        std::fflush(stderr);
        PromptAnswer answer;
        // What would be saved is discarded: a test run ends without dialogs.
        if (request.buttons & QMessageBox::Discard)
            answer.button = QMessageBox::Discard;
        else
            answer.button = request.defaultButton != QMessageBox::NoButton ? request.defaultButton : QMessageBox::Ok;
        return answer;
    }
    // The name open dialogs answer with (empty: cancelled).
    QString open;
    QString openFileName(PromptFileRequest& request) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(request.caption), qPrintable(open));
        std::fflush(stderr);
        return open;
    }
    QString saveFileName(PromptFileRequest& request) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(request.caption), qPrintable(saveAs));
        std::fflush(stderr);
        return saveAs;
    }
    QColor colour(const QColor&, QWidget*, const QString&, QColorDialog::ColorDialogOptions) override { return {}; }
    bool print(QPrinter&, QWidget*, const PromptPrintRequest&) override { return false; }
    int exec(QDialog&) override { return QDialog::Rejected; }
};

// Set by the command "release save".
std::atomic<bool> heldSavesReleased{false};
// Counted up by the command "release one save", down by the save it lets go.
std::atomic<int> singleReleases{0};

// Whether a release of one save is there to be taken, taking it.
bool takeOneRelease()
{
    int releases = singleReleases.load();
    while (releases > 0)
        if (singleReleases.compare_exchange_weak(releases, releases - 1)) return true;
    return false;
}

bool enabled(const char* name)
{
    return !qEnvironmentVariableIsEmpty(name);
}

// Not optimised away, not caught by the sanitizers' own checks: a real fault.
__attribute__((noinline, no_sanitize("undefined", "address"))) void faultNow()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// The engine's idle state on stderr: the current tab and where the
// photograph's top-left corner is on the screen, with the zoom and the
// working-resolution divisor. Unless asked for always, only when it differs
// from the last one written.
void reportIdle(bool always)
{
    static QByteArray last;
    SnMainWindow* window = SnMainWindow::instance();
    if (!window) return;
    GmZoomWidget* canvas = window->imageView()->workspace()->canvas();
    const QPoint corner = canvas->mapToGlobal(canvas->imageRect().topLeft());
    const QByteArray line = QByteArray("tessaly: idle tab=") +
                            QByteArray::number(int(window->imageView()->currentViewTab())) +
                            " photo=" + (GmModel::current() && GmModel::current()->photo() ? "1" : "0") +
                            " corner=" + QByteArray::number(corner.x()) + "," + QByteArray::number(corner.y()) +
                            " zoom=" + QByteArray::number(canvas->zoom(), 'f', 6) + " divisor=" +
                            QByteArray::number(GmModel::current() ? GmModel::current()->resolution() : 1) + "\n";
    if (!always && line == last) return;
    last = line;
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

// Writes the idle report again after the canvas or any widget around it
// moved or changed size while the engine is idle (the layout may settle after
// the engine's queue drained).
class CanvasPlaceWatcher : public QObject {
public:
    CanvasPlaceWatcher(ZorvecThread* thread, QWidget* canvas, QObject* parent)
        : QObject(parent), m_thread(thread), m_canvas(canvas)
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        auto* widget = qobject_cast<QWidget*>(watched);
        if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) && widget && m_canvas &&
            (widget == m_canvas || widget->isAncestorOf(m_canvas)))
            QTimer::singleShot(0, this, [this] {
                if (m_thread && !m_thread->isBusy() && m_thread->queueLength() == 0) reportIdle(false);
            });
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<ZorvecThread> m_thread;
    QPointer<QWidget> m_canvas;
};

// Where the Undo and Redo buttons are on the screen (their centres) while
// they are shown, and whether they can be pressed, on stderr each time that
// changes.
void reportUndoButtons(SnMainWindow* window)
{
    auto* poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [window, last = QByteArray()]() mutable {
        const auto* bar = window->findChild<QToolBar*>(QStringLiteral("ToolBar-UndoRedo"));
        QByteArray line = "tessaly:";
        const struct {
            const char* label;
            const char* action;
        } buttons[] = {{" undo=", "Undo Action"}, {" redo=", "Redo Action"}};
        for (const auto& each : buttons) {
            QAction* action = window->action(QString::fromLatin1(each.action));
            QWidget* button = bar && action ? bar->widgetForAction(action) : nullptr;
            line += each.label;
            if (button && button->isVisible()) {
                const QPoint centre = button->mapToGlobal(button->rect().center());
                line += QByteArray::number(centre.x()) + "," + QByteArray::number(centre.y());
            } else {
                line += "hidden";
            }
            line += QByteArray(" enabled=") + (action && action->isEnabled() ? "1" : "0");
        }
        line += "\n";
        if (line == last) return;
        last = line;
        std::fputs(line.constData(), stderr);
        std::fflush(stderr);
    });
    poll->start(5);
}

}  // namespace

namespace testhooks {

void releaseHeldSaves()
{
    heldSavesReleased.store(true);
}

void releaseOneHeldSave()
{
    singleReleases.fetch_add(1);
}

void TestRunHooks::atProcessStart()
{
    const QByteArray start = qgetenv("TESSALY_TEST_START_TIME");
    if (!start.isEmpty())
        fixRunTimestamp(QDateTime::fromString(QString::fromLatin1(start), QStringLiteral("yyyy.MM.dd_hh.mm.ss.zzz")));
}

void TestRunHooks::beforeMainWindow(QApplication& application)
{
    // Tests of a quit during a decode or long work keep it running, however
    // fast the machine: held where it hears its stop, or deaf to it. Before
    // the photograph of the command line is read.
    if (qEnvironmentVariableIsSet("TESSALY_TEST_HOLD_DECODED")) BackgroundJob::holdDoneForTests(true);
    if (qEnvironmentVariableIsSet("TESSALY_TEST_HOLD_DECODER")) DecodingDevice::holdReadsForTests(true);
    if (qEnvironmentVariableIsSet("TESSALY_TEST_HOLD_WORK")) workwithprogress::holdForTests(true);
    if (qgetenv("TESSALY_TEST_FAULT") == "segv-before-window") faultNow();
    // From the start: a box the main window's making shows is seen too.
    if (enabled("TESSALY_TEST_REPORT")) reportDialogs(&application);
    if (enabled("TESSALY_TEST_STDIN")) readCommands(&application);
    if (enabled("TESSALY_TEST_CLOSE_AFTER_SHOW") || enabled("TESSALY_TEST_CLOSE_WHEN_READY") ||
        enabled("TESSALY_TEST_CLOSE_AFTER_FIRST_CUTOUT") || enabled("TESSALY_TEST_SAVE_AS") ||
        enabled("TESSALY_TEST_OPEN")) {
        static StderrPrompt prompt;
        prompt.saveAs = qEnvironmentVariable("TESSALY_TEST_SAVE_AS");
        prompt.open = qEnvironmentVariable("TESSALY_TEST_OPEN");
        prompt.realBoxes = enabled("TESSALY_TEST_REAL_BOXES");
        Prompt::install(&prompt);
    }
}

void TestRunHooks::afterMainWindow(QWidget* mainWindow)
{
    // The main window is made, and the program's event loop is not running
    // yet: what the window's making showed came before this line.
    if (enabled("TESSALY_TEST_REPORT")) {
        std::fprintf(stderr, "tessaly: main window made\n");
        std::fflush(stderr);
    }
    // A box in a loop of its own before the program's event loop runs, as a
    // box shown while the program starts would be.
    if (enabled("TESSALY_TEST_BOX_BEFORE_LOOP"))
        Prompt::ask(mainWindow, QMessageBox::Information, QStringLiteral("Before the event loop"),
                    QStringLiteral("A box shown before the program's event loop runs."));

    if (enabled("TESSALY_TEST_HOLD_SAVE")) {
        // On the save's thread: held once its picture is rendered.
        BlingObject::setWriteHoldForTests([](BlingObject::WriteStage stage, const JobControl& control) {
            if (stage != BlingObject::WriteStage::Rendered) return;
            std::fprintf(stderr, "tessaly: save held\n");
            std::fflush(stderr);
            while (!control.stopped() && !heldSavesReleased.load() && !takeOneRelease())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    }

    if (enabled("TESSALY_TEST_HOLD_ENCODE")) {
        // The composition's final image is encoded now and held until the
        // run's way out aborts it; stderr tells when it began and whether it
        // ended while the application still existed.
        static std::atomic<bool> began{false};
        ProcessorFinalImage::setEncodeHold(
            {[] {
                 if (!began.exchange(true)) {
                     std::fprintf(stderr, "tessaly: encoding\n");
                     std::fflush(stderr);
                 }
             },
             [] {
                 std::fprintf(stderr, QCoreApplication::instance() ? "tessaly: encode ended with the application\n"
                                                                   : "tessaly: encode ended after the application\n");
                 std::fflush(stderr);
             },
             {}});
        BlingObject* document = BlingObject::instance();
        document->reprocessFinalImage();
        document->restartTimer()->fire();  // at once rather than after its pause
        // However slow the machine: until the encode began, or the job ended
        // without one (the test then finds no "encoding" line).
        while (!began.load() && document->isProcessing()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    const QByteArray fault = qgetenv("TESSALY_TEST_FAULT");
    if (fault == "segv") QTimer::singleShot(0, qApp, [] { faultNow(); });
    if (fault == "fatal") QTimer::singleShot(0, qApp, [] { qFatal("Test fault requested"); });
    if (fault == "bad_alloc") throw std::bad_alloc();
    if (fault == "exception") throw QStringLiteral("Test exception requested");

    if (enabled("TESSALY_TEST_CLOSE_AFTER_SHOW") && mainWindow) {
        // Once the window is on screen: say so on stderr, then close it as
        // the window system does, through its window.
        QPointer<QWidget> window = mainWindow;
        auto* poll = new QTimer(mainWindow);
        QObject::connect(poll, &QTimer::timeout, poll, [window, poll] {
            if (!window || !window->windowHandle() || !window->windowHandle()->isExposed()) return;
            poll->stop();
            std::fprintf(stderr, "tessaly: window shown\n");
            std::fflush(stderr);
            QCoreApplication::postEvent(window->windowHandle(), new QCloseEvent);
        });
        poll->start(1);
    }

    if (enabled("TESSALY_TEST_REPORT") && mainWindow) {
        reportTextItems(mainWindow);
        reportWaits(mainWindow);
        // Each tool chosen, by its untranslated name.
        if (GmModel* model = GmModel::current())
            QObject::connect(model, &GmModel::toolChanged, mainWindow, [](const GmTool* tool) {
                std::fprintf(stderr, "tessaly: tool=%s\n", tool ? qPrintable(tool->name()) : "");
                std::fflush(stderr);
            });
        if (SnMainWindow* window = SnMainWindow::instance()) reportUndoButtons(window);
        // Each time the engine's queue drains, and each time the canvas
        // moves on the screen while the engine is idle: the current tab and
        // where the photograph's top-left corner is on the screen, with the
        // zoom. A test takes the last report once the screen is still.
        if (ZorvecThread* thread = ZorvecThread::instance()) {
            QObject::connect(thread, &ZorvecThread::queueEmptied, mainWindow, [] { reportIdle(true); });
            SnMainWindow* window = SnMainWindow::instance();
            if (window) {
                GmZoomWidget* canvas = window->imageView()->workspace()->canvas();
                qApp->installEventFilter(new CanvasPlaceWatcher(thread, canvas, window));
            }
        }
    }

    if (enabled("TESSALY_TEST_CLOSE_WHEN_READY") && mainWindow) {
        // Once the window is on screen with the photograph of the command
        // line opened and the engine idle: say so, then close the window.
        QPointer<QWidget> window = mainWindow;
        auto* poll = new QTimer(mainWindow);
        QObject::connect(poll, &QTimer::timeout, poll, [window, poll] {
            if (!window || !window->windowHandle() || !window->windowHandle()->isExposed()) return;
            GmModel* model = GmModel::current();
            ZorvecThread* thread = ZorvecThread::instance();
            if (!model || !model->photo() || !thread || thread->isBusy() || thread->queueLength() > 0) return;
            poll->stop();
            std::fprintf(stderr, "tessaly: ready\n");
            std::fflush(stderr);
            QCoreApplication::postEvent(window->windowHandle(), new QCloseEvent);
        });
        poll->start(1);
    }

    if (enabled("TESSALY_TEST_CLOSE_AFTER_FIRST_CUTOUT") && mainWindow) {
        // Once the first cut-out of the photograph of the command line has
        // been made (its analysis before it) and the engine is idle: say so,
        // then close the window. The way a user's first photograph goes, for
        // the benchmark of whole processes.
        QPointer<QWidget> window = mainWindow;
        ZorvecThread* thread = ZorvecThread::instance();
        if (!thread) return;
        // Shared by the two connections, and gone with the later of them.
        const auto cutoutMade = std::make_shared<bool>(false);
        QObject::connect(thread, &ZorvecThread::commandFinished, mainWindow, [cutoutMade](ZorvecCommand* command) {
            if (qobject_cast<ZvCmdGenerateMask*>(command)) *cutoutMade = true;
        });
        auto* poll = new QTimer(mainWindow);
        QObject::connect(poll, &QTimer::timeout, poll, [window, poll, cutoutMade] {
            ZorvecThread* engine = ZorvecThread::instance();
            if (!*cutoutMade || !window || !window->windowHandle() || !window->windowHandle()->isExposed() || !engine ||
                engine->isBusy() || engine->queueLength() > 0)
                return;
            poll->stop();
            std::fprintf(stderr, "tessaly: first cut-out made\n");
            std::fflush(stderr);
            QCoreApplication::postEvent(window->windowHandle(), new QCloseEvent);
        });
        poll->start(1);
    }
}

}  // namespace testhooks
