#include "import/BackgroundDecode.h"

#include "import/BoundedImageReading.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QShortcut>
#include <QTimer>

#include <chrono>
#include <system_error>
#include <utility>

namespace {
std::atomic<bool> held{false};

// The action of the window behind the dialog that the quit key triggers: the
// dialog keeps the keyboard from that window while it shows, and a quit must
// not wait for a decode.
QAction* quitActionBehind(QWidget* parent)
{
    if (!parent) return nullptr;
    const QKeySequence quitKey(Qt::CTRL | Qt::Key_Q);
    const auto actions = parent->window()->findChildren<QAction*>();
    for (QAction* action : actions)
        if (action->shortcuts().contains(quitKey)) return action;
    return nullptr;
}
}  // namespace

void BackgroundDecode::holdForTests(bool hold)
{
    held.store(hold);
}

BackgroundDecode::BackgroundDecode(Decode decode)
{
    // Qt's limit is one setting for all threads: made sure of before the thread reads.
    usePictureAllocationLimit();
    auto run = [this, decode = std::move(decode)] {
        while (held.load() && !m_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        try {
            const DecodeControl control{&m_stop, &m_permille};
            m_image = decode(control, m_why);
            if (m_stop.load()) {
                m_image = QImage();
                m_why = QStringLiteral("the reading was given up");
            }
        } catch (...) {
            m_image = QImage();
            m_why = QStringLiteral("the picture could not be read");
        }
        m_done.store(true);
    };
    try {
        m_thread = std::thread(run);
    } catch (const std::system_error&) {
        run();
    }
}

BackgroundDecode::~BackgroundDecode()
{
    stop();
    join();
}

void BackgroundDecode::join()
{
    if (m_thread.joinable()) m_thread.join();
}

bool BackgroundDecode::wait(QWidget* parent, const QString& label)
{
    if (!m_done.load() && QCoreApplication::instance()) {
        QProgressDialog dialog(label, QCoreApplication::translate("BackgroundDecode", "Cancel"), 0, 1000, parent);
        dialog.setObjectName(QStringLiteral("pictureDecodeProgress"));
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setAutoReset(false);
        dialog.setAutoClose(false);
        dialog.setMinimumDuration(300);
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(25);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (dialog.wasCanceled()) stop();
            if (m_done.load() || m_stop.load())
                loop.quit();
            else if (const int value = std::min(999, m_permille.load()); value != dialog.value())
                dialog.setValue(value);  // a value set again would put the showing of the dialog off
        });
        const auto giveUp = [&] {
            stop();
            loop.quit();
        };
        QObject::connect(&dialog, &QProgressDialog::canceled, &loop, giveUp);
        // The quit key gives the decode up, then quits as it would have
        // without the dialog.
        const QPointer<QAction> quitAction = quitActionBehind(parent);
        bool quitAsked = false;
        if (quitAction) {
            auto* quitKey = new QShortcut(quitAction->shortcuts().constFirst(), &dialog);
            QObject::connect(quitKey, &QShortcut::activated, &loop, [&] {
                quitAsked = true;
                dialog.hide();
                giveUp();
            });
        }
        // A quit ends this loop too; the decode is then no longer wanted.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop, giveUp);
        dialog.setValue(0);
        poll.start();
        // The dialog turns the event loop itself: it may have been cancelled already.
        if (!m_done.load() && !m_stop.load()) loop.exec();
        if (quitAsked && quitAction) QTimer::singleShot(0, quitAction.data(), &QAction::trigger);
    }
    if (!m_done.load()) stop();
    join();
    return !m_stop.load();
}

QImage BackgroundDecode::takeImage()
{
    join();
    return std::exchange(m_image, QImage());
}
