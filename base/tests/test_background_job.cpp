// A decode given up is left behind, never waited for: its owner goes at once,
// Cancel frees the window at once (under the wait cursor until then), and the
// decode ends later on its own thread, holding what it reads, with its result
// dropped. The process's end waits a bounded while for such decodes and tells
// whether they ended.

#include "jobs/BackgroundJob.h"
#include "testing/WaitUntil.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A decoder that cannot be stopped: it ignores the stop and goes on until the
// test opens the latch. A watchdog opens it in the end anyway, so that a
// decode that is waited for holds the test for a while rather than forever.
class Latch {
public:
    Latch()
        : m_watchdog([this] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_open || m_over; }))
                  m_open = true;
              m_changed.notify_all();
          })
    {
    }
    ~Latch()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_over = true;
            m_changed.notify_all();
        }
        m_watchdog.join();
    }
    void open()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool isOpen()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_open;
    }
    void waitOpen()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_over = false;
    std::thread m_watchdog;
};

// A decode of a small picture that runs until the latch opens, whatever the stop says.
BackgroundJob::Work unstoppable(const std::shared_ptr<Latch>& latch, std::atomic<bool>& started)
{
    return [latch, &started](const JobControl&, QString&) {
        started = true;
        latch->waitOpen();
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        return picture;
    };
}

bool allDecodesEnded()
{
    return waitUntil([] { return BackgroundJob::running() == 0; }, "every picture decode to end");
}

}  // namespace

// The owner of a decode that cannot be stopped goes at once; the process's
// end, which gives every decode up, waits for it only as long as it is told
// and says it is still running; once it ends, nothing of it is left.
TEST(BackgroundJob, ADecodeGivenUpIsLeftBehindNotWaitedFor)
{
    ASSERT_TRUE(allDecodesEnded());
    auto latch = std::make_shared<Latch>();
    std::atomic<bool> started{false};
    {
        BackgroundJob decode(unstoppable(latch, started));
        ASSERT_TRUE(waitUntil([&] { return started.load(); }, "the decode to start"));
    }
    EXPECT_FALSE(latch->isOpen()) << "the owner waited for the decode";
    EXPECT_EQ(BackgroundJob::running(), 1);
    EXPECT_FALSE(BackgroundJob::endAll(std::chrono::milliseconds(20)));
    EXPECT_FALSE(latch->isOpen()) << "the end waited for the decode";
    latch->open();
    EXPECT_TRUE(BackgroundJob::endAll(std::chrono::milliseconds(kHangGuardMs)));
    EXPECT_EQ(BackgroundJob::running(), 0);
}

// Cancel in the progress dialog frees the window at once while the decode
// cannot be stopped; until then the window shows the wait cursor and the
// dialog the arrow. The decode's picture is not delivered.
TEST(BackgroundJob, CancelFreesTheWindowAtOnce)
{
    ASSERT_TRUE(allDecodesEnded());
    QWidget window;
    window.resize(400, 300);
    window.show();
    auto latch = std::make_shared<Latch>();
    std::atomic<bool> started{false};
    BackgroundJob decode(unstoppable(latch, started));
    Qt::CursorShape shown = Qt::ArrowCursor;
    Qt::CursorShape overDialog = Qt::WaitCursor;
    bool cancelled = false;
    QObject theUser;
    QTimer::singleShot(0, &theUser, [&] {
        QProgressDialog* progress = nullptr;
        if (!waitUntil(
                [&] {
                    for (QWidget* top : QApplication::topLevelWidgets())
                        if (top->objectName() == QStringLiteral("jobProgress") && top->isVisible())
                            progress = qobject_cast<QProgressDialog*>(top);
                    return progress != nullptr;
                },
                "the decode's progress to show"))
            return;
        if (QGuiApplication::overrideCursor()) shown = QGuiApplication::overrideCursor()->shape();
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(progress, &enter);
        if (QGuiApplication::overrideCursor()) overDialog = QGuiApplication::overrideCursor()->shape();
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(progress, &leave);
        if (QPushButton* cancel = progress->findChild<QPushButton*>()) {
            cancelled = true;
            cancel->click();
        }
    });
    EXPECT_FALSE(decode.wait(&window, QStringLiteral("Opening a picture")));
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(latch->isOpen()) << "Cancel waited for the decode";
    EXPECT_EQ(shown, Qt::WaitCursor);
    EXPECT_EQ(overDialog, Qt::ArrowCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(decode.takeImage().isNull());
    latch->open();
    ASSERT_TRUE(waitUntil([&] { return decode.isDone(); }, "the decode given up to end"));
    EXPECT_TRUE(decode.takeImage().isNull()) << "a picture given up was delivered";
    EXPECT_EQ(decode.why(), QStringLiteral("the work was given up"));
}

// whenDone calls once the decode is done, in the context's thread, and not
// at all once the decode's owner has gone.
TEST(BackgroundJob, TheOwnerHearsTheEndOnlyWhileItIsThere)
{
    ASSERT_TRUE(allDecodesEnded());
    QObject context;
    int heard = 0;
    BackgroundJob quick([](const JobControl&, QString&) { return QImage(4, 4, QImage::Format_RGB32); });
    quick.whenDone(&context, [&] {
        ++heard;
        EXPECT_EQ(QThread::currentThread(), context.thread());
    });
    ASSERT_TRUE(waitUntil([&] { return heard == 1; }, "the end of the decode to be heard"));
    EXPECT_EQ(quick.takeImage().size(), QSize(4, 4));

    auto latch = std::make_shared<Latch>();
    std::atomic<bool> started{false};
    auto owner = std::make_unique<BackgroundJob>(unstoppable(latch, started));
    int heardAfter = 0;
    owner->whenDone(&context, [&] { ++heardAfter; });
    owner.reset();
    latch->open();
    ASSERT_TRUE(allDecodesEnded());
    // A call posted before the owner went would be in the queue by now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(heardAfter, 0);
}
