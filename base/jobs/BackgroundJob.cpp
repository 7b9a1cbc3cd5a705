#include "jobs/BackgroundJob.h"

#include "prompt/KeyboardBack.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDropEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QProgressDialog>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <xcb/xcb.h>

// What a job shares with its thread. The thread writes the result and why
// before it marks the job done; the owner reads them after. ended is
// set last of all, when the thread has nothing left to do but return.
struct BackgroundJob::Shared {
    Work work;
    std::atomic<bool> stop{false};
    // Given up and passed the point of no return exclude each other.
    std::atomic<WorkGate> gate{WorkGate::Open};
    std::atomic<bool> done{false};
    bool ended = false;  // under the job threads' mutex
    std::atomic<int> permille{0};
    QImage image;
    QString why;
    // What to call once done; cleared (under the mutex) when the owner goes.
    std::mutex notifying;
    std::function<void()> onDone;

    // Asks the job to stop and gives it up, unless it is past its point
    // of no return.
    void giveUp()
    {
        WorkGate open = WorkGate::Open;
        gate.compare_exchange_strong(open, WorkGate::GivenUp);
        stop.store(true);
    }
    bool isPastPointOfNoReturn() const { return gate.load() == WorkGate::Committing; }
    // Whether the job, done, was given up.
    bool givenUp() const { return stop.load() && !isPastPointOfNoReturn(); }
};

namespace {
std::atomic<bool> held{false};
std::atomic<bool> heldDone{false};
// For tests: told of each key press and click a wait holds back.
std::function<void(QObject* watched, QEvent* event)> inputHeldBack;
// For tests: told each time a wait's progress is due to show.
std::function<void(QWidget* progress)> progressDue;

const QString kJobGivenUp = QStringLiteral("the work was given up");

// The job threads of the process. Kept to the end of the process (never
// destroyed), so that a thread that outlives everything else still finds it.
struct JobThreads {
    std::mutex mutex;
    std::condition_variable ended;
    struct Entry {
        std::thread thread;
        std::shared_ptr<BackgroundJob::Shared> shared;
    };
    std::list<Entry> entries;

    // Joins the threads that have ended: each is at its very end. Under the mutex.
    void reap()
    {
        for (auto it = entries.begin(); it != entries.end();) {
            if (!it->shared->ended) {
                ++it;
                continue;
            }
            if (it->thread.joinable()) it->thread.join();
            it = entries.erase(it);
        }
    }
};

JobThreads& jobThreads()
{
    static auto* threads = new JobThreads;
    return *threads;
}

// The action of the window behind the dialog that the quit key triggers: the
// dialog keeps the keyboard from that window while it shows, and a quit must
// not wait for a job.
QAction* quitActionBehind(QWidget* parent)
{
    if (!parent) return nullptr;
    const QKeySequence quitKey(Qt::CTRL | Qt::Key_Q);
    const auto actions = parent->window()->findChildren<QAction*>();
    for (QAction* action : actions)
        if (action->shortcuts().contains(quitKey)) return action;
    return nullptr;
}

// The wait cursor over every window while a job is waited for; over the
// progress dialog, the one window that takes input meanwhile, the arrow.
class WaitCursor : public QObject {
public:
    explicit WaitCursor(QWidget* dialog)
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        dialog->installEventFilter(this);
    }
    ~WaitCursor() override { end(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

    // The cursors as they were, before the wait is over (a window raised
    // during the wait may still hold it).
    void end()
    {
        if (m_ended) return;
        m_ended = true;
        if (m_overDialog) QGuiApplication::restoreOverrideCursor();
        m_overDialog = false;
        QGuiApplication::restoreOverrideCursor();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_ended) return QObject::eventFilter(watched, event);
        const QEvent::Type type = event->type();
        if (type == QEvent::Enter && !m_overDialog) {
            m_overDialog = true;
            QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        } else if ((type == QEvent::Leave || type == QEvent::Hide) && m_overDialog) {
            m_overDialog = false;
            QGuiApplication::restoreOverrideCursor();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_overDialog = false;
    bool m_ended = false;
};

// The waits under way, innermost last (all on the GUI thread): what a quit
// asked for in a window raised over them needs of each.
struct WaitUnderWay {
    QPointer<QWidget> dialog;
    QPointer<QAction> quitAction;
    // Gives the wait's job up for a quit; with true, the wait passes the
    // quit on to its window once it is over.
    std::function<void(bool passQuitOn)> giveUpForQuit;
};

QList<WaitUnderWay*>& waitsUnderWay()
{
    static QList<WaitUnderWay*> all;
    return all;
}

// Whether the window is the dialog of a wait that hears the quit key itself
// (the wait knows the quit of the window behind it).
bool isDialogOfAWaitHearingItsQuit(const QWidget* window)
{
    const QList<WaitUnderWay*>& all = waitsUnderWay();
    return std::any_of(all.cbegin(), all.cend(),
                       [window](const WaitUnderWay* w) { return w->dialog == window && w->quitAction; });
}

// The wait's progress dialog. It shows after a moment as a progress dialog
// does, but never over a modal window raised over the wait while it ran (a
// box, a question): Qt would then keep that window from its keys and clicks
// until the work ended. Its showing is put off until that window has gone,
// and it shows then if the work still runs.
class WaitProgress : public QProgressDialog {
public:
    using QProgressDialog::QProgressDialog;

    // Tells whether a window raised over the wait is up now.
    void setRaisedOnTop(std::function<bool()> raisedOnTop) { m_raisedOnTop = std::move(raisedOnTop); }
    // Shows the dialog whose showing was put off, once nothing raised over
    // the wait is up any longer.
    void showIfPutOff()
    {
        if (m_putOff && !m_retired && !(m_raisedOnTop && m_raisedOnTop())) show();
    }
    // The wait needs the dialog no longer (its job over or given up): it
    // goes, and never shows again.
    void retire()
    {
        m_retired = true;
        m_putOff = false;
        hide();
    }

    void setVisible(bool visible) override
    {
        if (visible && !isVisible()) {
            if (progressDue) progressDue(this);
            if (m_retired) return;
            m_putOff = m_raisedOnTop && m_raisedOnTop();
            if (m_putOff) return;
        }
        QProgressDialog::setVisible(visible);
    }

private:
    std::function<bool()> m_raisedOnTop;
    bool m_putOff = false;
    bool m_retired = false;
};

// The widget an event goes to: the widget itself, or the top-level widget
// whose window the event goes to first; null for anything else.
QWidget* widgetOf(QObject* watched)
{
    if (auto* widget = qobject_cast<QWidget*>(watched)) return widget;
    if (auto* window = qobject_cast<QWindow*>(watched)) {
        const QWidgetList tops = QApplication::topLevelWidgets();
        for (QWidget* top : tops)
            if (top->windowHandle() == window) return top;
    }
    return nullptr;
}

// Whether the widget is the window or lies inside it, a popup of it included.
bool belongsTo(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == window) return true;
    return false;
}

// Takes every key, click, wheel turn and drop meant for a window other than
// the wait's dialog, from the wait's first moment (the dialog shows only after
// a while, and until then nothing else would keep the window behind from
// starting other work): only the quit key goes on, to quit as it would. A
// modal window raised over the wait while it runs (a box, a question, the
// progress of another wait) is answered as it would be without the wait:
// nothing behind it takes input while it shows; the quit key there gives
// every wait up and closes it. So is a popup that is none of the windows
// behind the wait (a menu or a completer's list opened from a window raised
// over it). Once the wait's job is over, the guard stands down.
class InputGuard : public QObject {
public:
    InputGuard(QWidget* dialog, QList<QKeySequence> quitKeys, std::function<void()> quitInRaised)
        : m_dialog(dialog), m_quitKeys(std::move(quitKeys)), m_quitInRaised(std::move(quitInRaised))
    {
        const QWidgetList tops = QApplication::topLevelWidgets();
        for (QWidget* top : tops)
            if (top->isVisible()) m_shownBefore.append(top);
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~InputGuard() override
    {
        if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    }
    InputGuard(const InputGuard&) = delete;
    InputGuard& operator=(const InputGuard&) = delete;

    void standDown() { m_down = true; }

    // The modal window in front, when it was raised over the wait while the
    // wait ran (not the wait's own dialog); null otherwise.
    QWidget* raisedOnTop() const
    {
        QWidget* top = QApplication::activeModalWidget();
        if (!top || top == m_dialog || m_shownBefore.contains(top)) return nullptr;
        return top;
    }

    // Closes the popups open over the wait (a menu, a completer's list) and
    // the modal windows raised over it, as their close buttons would (a
    // dialog that will not close is rejected); the waits among them are given
    // up by their closing, as by Cancel.
    void closeRaised() const
    {
        for (int closed = 0; closed < 16; ++closed) {
            QWidget* popup = QApplication::activePopupWidget();
            if (!popup || !isRaisedPopup(popup)) break;
            popup->close();
        }
        for (int closed = 0; closed < 16; ++closed) {
            const QPointer<QWidget> top = raisedOnTop();
            if (!top) return;
            auto* dialog = qobject_cast<QDialog*>(top.data());
            if (!top->close() && dialog) dialog->reject();
            if (top && top->isVisible()) return;  // it will not go: the quit waits for its answer
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_down) return false;
        switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            if (isInDialog(watched)) return false;
            const QKeySequence key(static_cast<QKeyEvent*>(event)->keyCombination());
            const bool quit = m_quitKeys.contains(key);
            if (isRaised(watched)) {
                // Another wait's dialog that knows the quit hears its key
                // itself; in one raised over a box, it quits as in the box.
                if (!quit || isDialogOfAWaitHearingItsQuit(widgetOf(watched)->window())) return false;
                if (event->type() == QEvent::KeyPress && m_quitInRaised) m_quitInRaised();
                event->accept();
                return true;
            }
            if (quit) return false;
            // Taken as the window's own, so that no shortcut fires either.
            event->accept();
            if (event->type() == QEvent::KeyPress && inputHeldBack) inputHeldBack(watched, event);
            return true;
        }
        case QEvent::Shortcut:
            if (isInDialog(watched) || isRaised(watched)) return false;
            return !m_quitKeys.contains(static_cast<QShortcutEvent*>(event)->key());
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::InputMethod:
            if (isInDialog(watched) || isRaised(watched)) return false;
            if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)
                static_cast<QDropEvent*>(event)->ignore();  // the drop is refused
            if (event->type() == QEvent::MouseButtonPress && inputHeldBack) inputHeldBack(watched, event);
            return true;
        default: return false;
        }
    }

private:
    bool isInDialog(QObject* watched) const
    {
        if (!m_dialog) return false;
        if (auto* widget = qobject_cast<QWidget*>(watched)) return widget == m_dialog || m_dialog->isAncestorOf(widget);
        if (auto* window = qobject_cast<QWindow*>(watched)) return window == m_dialog->windowHandle();
        // Anything else (an action, the application) is no window's input.
        return !watched->isWidgetType() && !watched->isWindowType();
    }
    // Whether the input goes to a window raised over the wait, or to a popup
    // open over it.
    bool isRaised(QObject* watched) const
    {
        const QWidget* widget = widgetOf(watched);
        if (!widget) return false;
        if (isRaisedPopup(widget)) return true;
        const QWidget* top = raisedOnTop();
        return top && belongsTo(widget, top);
    }
    // Whether the widget lies in a popup (a menu, a completer's list) that is
    // none of the windows behind the wait nor inside one: one opened from a
    // window raised over the wait, whose own it may not be.
    bool isRaisedPopup(const QWidget* widget) const
    {
        const QWidget* window = widget->window();
        if (window->windowType() != Qt::Popup) return false;
        return std::none_of(m_shownBefore.cbegin(), m_shownBefore.cend(),
                            [window](const QPointer<QWidget>& before) { return before && belongsTo(window, before); });
    }

    QPointer<QWidget> m_dialog;
    QList<QKeySequence> m_quitKeys;
    std::function<void()> m_quitInRaised;
    QList<QPointer<QWidget>> m_shownBefore;
    bool m_down = false;
};

// Hears the window manager ask a window to close (its close button) while a
// modal dialog blocks it: Qt drops such a request for a blocked window, so
// the button would do nothing. The windows heard are the one behind the
// dialog and each window behind that (a dialog's own owner, up to the main
// window). Only under X11 does it hear the window manager; tests of another
// platform ask through BackgroundJob::requestCloseForTests.
class CloseRequests : public QAbstractNativeEventFilter {
public:
    CloseRequests(QWidget* behind, std::function<void(QWidget*)> heard) : m_heard(std::move(heard))
    {
        for (QWidget* window = behind ? behind->window() : nullptr; window;
             window = window->parentWidget() ? window->parentWidget()->window() : nullptr)
            m_windows.append({XCB_WINDOW_NONE, window});
        listening().append(this);
        auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection()) return;
        for (auto& [id, window] : m_windows) id = xcb_window_t(window->winId());
        m_protocols = atom(x11->connection(), "WM_PROTOCOLS");
        m_delete = atom(x11->connection(), "WM_DELETE_WINDOW");
        if (m_protocols && m_delete) QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~CloseRequests() override
    {
        listening().removeOne(this);
        if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    CloseRequests(const CloseRequests&) = delete;
    CloseRequests& operator=(const CloseRequests&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->type != m_protocols || client->format != 32 || client->data.data32[0] != m_delete) return false;
        for (const auto& [id, window] : std::as_const(m_windows))
            if (client->window == id && window) {
                m_heard(window.data());
                return true;
            }
        return false;
    }

    // A request for the window, as the innermost wait that hears it takes it.
    static bool requestClose(QWidget* target)
    {
        const QList<CloseRequests*> all = listening();
        for (auto each = all.crbegin(); each != all.crend(); ++each)
            for (const auto& [id, window] : std::as_const((*each)->m_windows))
                if (window && window == target) {
                    (*each)->m_heard(target);
                    return true;
                }
        return false;
    }

private:
    // The waits that hear close requests now, innermost last (all on the GUI thread).
    static QList<CloseRequests*>& listening()
    {
        static QList<CloseRequests*> all;
        return all;
    }

    static xcb_atom_t atom(xcb_connection_t* connection, const char* name)
    {
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }

    std::function<void(QWidget*)> m_heard;
    QList<std::pair<xcb_window_t, QPointer<QWidget>>> m_windows;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_delete = XCB_ATOM_NONE;
};

// Runs a job to its end and marks it done.
void runJob(const std::shared_ptr<BackgroundJob::Shared>& shared)
{
    BackgroundJob::Shared& s = *shared;
    while (held.load() && !s.stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    try {
        const JobControl control{&s.stop, &s.permille, &s.gate};
        QImage image = s.work(control, s.why);
        while (heldDone.load() && !s.stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (s.givenUp()) {
            image = QImage();
            s.why = kJobGivenUp;
        }
        s.image = std::move(image);
    } catch (...) {
        s.image = QImage();
        s.why = QStringLiteral("the work failed unexpectedly");
    }
    s.work = nullptr;  // what it captured goes with the job
    {
        const std::lock_guard<std::mutex> lock(s.notifying);
        s.done.store(true);
        if (s.onDone) s.onDone();
    }
    JobThreads& threads = jobThreads();
    const std::lock_guard<std::mutex> lock(threads.mutex);
    s.ended = true;
    threads.ended.notify_all();
}
}  // namespace

void BackgroundJob::holdForTests(bool hold)
{
    held.store(hold);
}

void BackgroundJob::holdDoneForTests(bool hold)
{
    heldDone.store(hold);
}

bool BackgroundJob::requestCloseForTests(QWidget* window)
{
    return CloseRequests::requestClose(window);
}

void BackgroundJob::setInputHeldBackForTests(std::function<void(QObject* watched, QEvent* event)> told)
{
    inputHeldBack = std::move(told);
}

void BackgroundJob::setProgressDueForTests(std::function<void(QWidget* progress)> told)
{
    progressDue = std::move(told);
}

BackgroundJob::BackgroundJob(Work work) : m_shared(std::make_shared<Shared>())
{
    m_shared->work = std::move(work);
    JobThreads& threads = jobThreads();
    {
        const std::lock_guard<std::mutex> lock(threads.mutex);
        threads.reap();
        try {
            threads.entries.push_back({std::thread(runJob, m_shared), m_shared});
            return;
        } catch (const std::system_error&) {
            // no thread: done here
        }
    }
    runJob(m_shared);
}

BackgroundJob::~BackgroundJob()
{
    {
        const std::lock_guard<std::mutex> lock(m_shared->notifying);
        m_shared->onDone = nullptr;
    }
    stop();
}

void BackgroundJob::stop()
{
    m_shared->giveUp();
}

bool BackgroundJob::isDone() const
{
    return m_shared->done.load();
}

int BackgroundJob::permille() const
{
    return m_shared->permille.load();
}

QString BackgroundJob::why() const
{
    return isDone() ? m_shared->why : QString();
}

QImage BackgroundJob::takeImage()
{
    if (!isDone()) return QImage();
    return std::exchange(m_shared->image, QImage());
}

void BackgroundJob::whenDone(QObject* context, std::function<void()> done)
{
    const auto post = [context = QPointer<QObject>(context), done = std::move(done)] {
        if (context) QMetaObject::invokeMethod(context.data(), done, Qt::QueuedConnection);
    };
    const std::lock_guard<std::mutex> lock(m_shared->notifying);
    if (m_shared->done.load())
        post();
    else
        m_shared->onDone = post;
}

bool BackgroundJob::wait(QWidget* parent, const QString& label)
{
    Shared& s = *m_shared;
    // Given up: no longer waited for, unless past its point of no return.
    const auto over = [&s] { return s.done.load() || (s.stop.load() && !s.isPastPointOfNoReturn()); };
    if (!s.done.load() && QCoreApplication::instance()) {
        // The keyboard goes back to the window that had it once the dialog
        // has gone (declared first: it acts last), when the dialog had it
        // as it went, unless what follows the wait raises a dialog at once.
        KeyboardBack keyboardBack(KeyboardBack::When::NextTurn);
        WaitProgress dialog(label, QCoreApplication::translate("BackgroundJob", "Cancel"), 0, 1000, parent);
        dialog.setObjectName(QStringLiteral("jobProgress"));
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setAutoReset(false);
        dialog.setAutoClose(false);
        dialog.setMinimumDuration(300);
        WaitCursor cursor(&dialog);
        const QPointer<QAction> quitAction = quitActionBehind(parent);
        QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
        if (quitAction) quitKeys += quitAction->shortcuts();
        m_quitGaveUp = false;
        QEventLoop loop;
        const auto giveUp = [&] {
            stop();
            if (over()) loop.quit();
        };
        bool dialogHadKeyboard = false;
        bool dialogAboutToHaveKeyboard = false;
        const auto hideDialog = [&] {
            QWidget* active = QApplication::activeWindow();
            dialogHadKeyboard = dialogHadKeyboard || active == &dialog;
            // Showing, while the window that had the keyboard still has it:
            // the window system has yet to answer the dialog's show, and
            // takes the keyboard from that window once the dialog has gone.
            dialogAboutToHaveKeyboard = dialogAboutToHaveKeyboard ||
                                        (dialog.isVisible() && active && active == keyboardBack.window());
            dialog.retire();
        };
        bool quitAsked = false;
        const auto giveUpForQuit = [&](bool passQuitOn) {
            quitAsked = quitAsked || passQuitOn;
            m_quitGaveUp = true;
            hideDialog();
            giveUp();
        };
        WaitUnderWay underWay{&dialog, quitAction, giveUpForQuit};
        // The quit key in a window raised over the waits (a box, say) gives
        // every wait up and closes that window; the innermost wait that can
        // pass the quit on to its window does so once it is over.
        InputGuard guard(&dialog, quitKeys, [&] {
            const QList<WaitUnderWay*> all = waitsUnderWay();
            auto passer = std::find_if(all.crbegin(), all.crend(), [](const WaitUnderWay* w) { return w->quitAction; });
            for (WaitUnderWay* each : all) each->giveUpForQuit(passer != all.crend() && each == *passer);
            guard.closeRaised();
        });
        // The dialog is put off behind a window raised over the wait, but
        // not behind the dialog of a wait this one runs inside, which may
        // show after this one began.
        QList<QPointer<QWidget>> outerDialogs;
        for (const WaitUnderWay* outer : std::as_const(waitsUnderWay())) outerDialogs.append(outer->dialog);
        dialog.setRaisedOnTop([&guard, &outerDialogs] {
            QWidget* top = guard.raisedOnTop();
            return top && !outerDialogs.contains(top);
        });
        waitsUnderWay().append(&underWay);
        // The job over: the dialog goes and nothing is held back any longer,
        // even where a window raised over the wait still runs a loop of its
        // own, which this wait returns after.
        bool ended = false;
        const auto end = [&] {
            if (!ended) {
                ended = true;
                hideDialog();
                guard.standDown();
                cursor.end();
            }
            loop.quit();
        };
        QTimer poll;
        poll.setInterval(25);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (dialog.wasCanceled()) stop();
            if (over()) {
                end();
                return;
            }
            dialog.showIfPutOff();
            if (const int value = std::min(999, s.permille.load()); value != dialog.value())
                dialog.setValue(value);  // a value set again would put the showing of the dialog off
        });
        QObject::connect(&dialog, &QProgressDialog::canceled, &loop, giveUp);
        // The quit key gives the job up, then quits as it would have
        // without the dialog.
        if (quitAction) {
            auto* quitKey = new QShortcut(quitAction->shortcuts().constFirst(), &dialog);
            QObject::connect(quitKey, &QShortcut::activated, &loop, [&] { giveUpForQuit(true); });
        }
        // The close button of a window behind gives the job up too, and
        // that window is then closed as it would have been without the
        // dialog (its own close may still ask its questions); a window
        // raised over the wait closes first.
        QPointer<QWidget> closeAsked;
        const CloseRequests closeRequests(parent, [&](QWidget* window) {
            closeAsked = window;
            giveUpForQuit(false);
            guard.closeRaised();
        });
        // A quit ends this loop too; the job is then no longer wanted.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop, [&] {
            m_quitGaveUp = true;
            giveUp();
        });
        dialog.setValue(0);
        poll.start();
        // The dialog turns the event loop itself: it may have been cancelled already.
        if (!over()) loop.exec();
        waitsUnderWay().removeOne(&underWay);
        hideDialog();
        if (!dialogHadKeyboard && dialogAboutToHaveKeyboard)
            keyboardBack.afterTheLateAnswer();
        else if (!dialogHadKeyboard)
            keyboardBack.forget();
        if (quitAsked && quitAction) QTimer::singleShot(0, quitAction.data(), &QAction::trigger);
        if (closeAsked) QTimer::singleShot(0, closeAsked.data(), &QWidget::close);
    }
    if (!s.done.load()) stop();
    // Past its point of no return, the work takes one last short step (a
    // file's new name): it is waited for here even where the event loop was
    // ended, so that what it did is told as it happened.
    while (!s.done.load() && s.isPastPointOfNoReturn()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return s.done.load() && !s.givenUp();
}

int BackgroundJob::running()
{
    JobThreads& threads = jobThreads();
    const std::lock_guard<std::mutex> lock(threads.mutex);
    threads.reap();
    return int(threads.entries.size());
}

void BackgroundJob::stopAll()
{
    JobThreads& threads = jobThreads();
    const std::lock_guard<std::mutex> lock(threads.mutex);
    for (const auto& entry : threads.entries) entry.shared->giveUp();
}

bool BackgroundJob::endAll(std::chrono::milliseconds bound)
{
    JobThreads& threads = jobThreads();
    std::unique_lock<std::mutex> lock(threads.mutex);
    for (const auto& entry : threads.entries) entry.shared->giveUp();
    threads.ended.wait_for(lock, bound, [&] {
        for (const auto& entry : threads.entries)
            if (!entry.shared->ended) return false;
        return true;
    });
    threads.reap();
    return threads.entries.empty();
}
