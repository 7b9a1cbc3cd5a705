// Small hostile pictures on every way a photograph comes into the real main
// window: a progressive JPEG with thousands of empty scans and a PNG with
// hundreds of compressed text chunks, named on the command line, chosen by
// "Add Cut-out..." and dropped as a local file. The window never holds for
// long, and the program spends little on them however the machine is loaded;
// a decode that runs long shows its progress, and Cancel or a quit give it up
// with everything left as it was.

#include "GiveUpInProgress.h"
#include "WaysIn.h"
#include "jobs/BackgroundJob.h"
#include "testing/HostilePictures.h"
#include "testing/ThreadTime.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <time.h>

using namespace mwtest;

namespace {

class HostilePictures : public WaysInTest {
protected:
    void SetUp() override
    {
        WaysInTest::SetUp();
        settleNewWindow();
    }

    std::string asked() const
    {
        QStringList all;
        for (const auto& question : prompt.asked()) all << question.title + ": " + question.text;
        return all.join(" | ").toStdString();
    }

    // The boxes that said a picture could not be opened.
    qsizetype messageBoxes() const
    {
        qsizetype count = 0;
        for (const auto& asked : prompt.asked())
            count += asked.text.contains(QStringLiteral("could not open")) ||
                     asked.text.contains(QStringLiteral("could not be opened"));
        return count;
    }
};

}  // namespace

// On each path, the scan-bomb JPEG is refused with the box and its reason in
// the log, and the text-chunk PNG opens, without its text. Neither costs the
// window's thread, nor the whole program, more than a second of processor
// time (decoding either whole costs many seconds): processor time, unlike
// the wall time between two turns, is what the work takes whatever else the
// machine does.
TEST_F(HostilePictures, NeitherHoldsTheWindowNorCostsMuchOnAnyPath)
{
    const QString bomb = write("scans.jpg", hostile::scanBombJpeg(4000, 6000));
    const QString texts = write("texts.png", hostile::textChunkPng(500, 150, 4 << 20));
    // "Add Cut-out..." first: it is offered on the composition tab, where the window starts.
    for (const Way way : {Way::AddCutout, Way::CommandLine, Way::LocalDrop}) {
        for (const bool isBomb : {true, false}) {
            SCOPED_TRACE(std::string(wayName(way)) + (isBomb ? ", scan bomb" : ", text chunks"));
            ASSERT_NO_FATAL_FAILURE(backToStart());
            const qsizetype boxes = messageBoxes();
            const double cpuBefore = clockMs(CLOCK_PROCESS_CPUTIME_ID);
            const double windowCpuBefore = threadCpuMs();
            bringIn(way, isBomb ? bomb : texts, QUrl(), QString(), isBomb ? QMessageBox::Ok : QMessageBox::NoButton);
            ASSERT_TRUE(waitForWindow([&] { return model()->photo() || messageBoxes() > boxes; })) << asked();
            const double windowCpu = threadCpuMs() - windowCpuBefore;
            const double cpu = clockMs(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
            if (isBomb) {
                EXPECT_EQ(model()->photo(), nullptr);
                EXPECT_EQ(messageBoxes(), boxes + 1);
            } else {
                ASSERT_NE(model()->photo(), nullptr);
                EXPECT_EQ(model()->photo()->fullImage().size(), QSize(500, 500));
                EXPECT_EQ(messageBoxes(), boxes);
                ASSERT_TRUE(waitIdle(thread()));
            }
            std::printf("%.1f ms of the window's thread, %.1f ms of the program's processor time\n", windowCpu, cpu);
            EXPECT_LT(windowCpu, 1000) << "ms of the window's thread's processor";
            EXPECT_LT(cpu, 1000) << "ms of the program's processor";
        }
    }
}

// A decode that runs long (held here as a large photograph's would be) shows
// its progress over the window while the event loop turns; Cancel gives it up
// and leaves the photograph that was open, without a box.
namespace {
QImage smallPhotograph()
{
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    return picture;
}

}  // namespace

TEST_F(HostilePictures, ALongDecodeShowsProgressAndCancelGivesItUp)
{
    ASSERT_TRUE(openPhoto());
    const SnSourceImage* before = model()->photo();
    const QString photo = dir.filePath("photo.png");
    ASSERT_TRUE(smallPhotograph().save(photo));
    BackgroundJob::holdForTests(true);
    HeldWork held([] { BackgroundJob::holdForTests(false); }, "the decode to be given up by Cancel in its progress");
    bool cancelled = false;
    QObject theDecode;
    QTimer::singleShot(0, &theDecode, [&] {
        // The user's Cancel.
        cancelled = giveUpInProgress(InProgress::Cancel, held, "the decode's progress");
    });
    const qsizetype boxes = prompt.asked().size();
    EXPECT_FALSE(window->fileHandler()->loadImage(photo));
    held.letGo();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(model()->photo(), before);
    EXPECT_EQ(prompt.asked().size(), boxes);

    // Not held, the same file opens.
    EXPECT_TRUE(window->fileHandler()->loadImage(photo));
    ASSERT_NE(model()->photo(), nullptr);
    EXPECT_EQ(model()->photo()->fullImage().size(), QSize(300, 200));
}

// A drop whose decode runs long (a local file, another program's image data)
// shows its progress too, within a moment of the drop (about half a second;
// the wait for it allows ten), and Cancel gives the decode up, with the box
// that nothing could be opened and the photograph that was open left as it
// was.
TEST_F(HostilePictures, ALongDecodeOfADropShowsProgressAndCancelGivesItUp)
{
    ASSERT_TRUE(openPhoto());
    const SnSourceImage* before = model()->photo();
    const QString photo = dir.filePath("photo.png");
    ASSERT_TRUE(smallPhotograph().save(photo));
    for (const Way way : {Way::LocalDrop, Way::ImageData}) {
        SCOPED_TRACE(wayName(way));
        const qsizetype boxes = messageBoxes();
        BackgroundJob::holdForTests(true);
        HeldWork held([] { BackgroundJob::holdForTests(false); },
                      "the drop's decode to be given up by Cancel in its progress");
        bringIn(way, photo, QUrl(), QStringLiteral("image/png"), QMessageBox::Ok);
        QProgressDialog* progress = nullptr;
        const bool shown = waitUntil(
            [&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->objectName() == QStringLiteral("jobProgress") && top->isVisible())
                        progress = qobject_cast<QProgressDialog*>(top);
                return progress != nullptr;
            },
            10000, "the drop's progress to show");
        ASSERT_TRUE(shown);
        if (QPushButton* cancel = progress->findChild<QPushButton*>()) cancel->click();
        EXPECT_TRUE(waitForWindow([&] { return messageBoxes() > boxes; }, "the box after Cancel"));
        held.letGo();
        EXPECT_EQ(model()->photo(), before);
    }
}

TEST_F(HostilePictures, TheQuitKeyDuringALongDecodeGivesItUpAndQuits)
{
    QAction* quit = nullptr;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Q))) quit = action;
    ASSERT_NE(quit, nullptr);
    int quits = 0;
    QObject counting;
    QObject::connect(quit, &QAction::triggered, &counting, [&] { ++quits; });
    const QString photo = dir.filePath("photo.png");
    ASSERT_TRUE(smallPhotograph().save(photo));
    BackgroundJob::holdForTests(true);
    HeldWork held([] { BackgroundJob::holdForTests(false); },
                  "the decode to be given up by the quit key in its progress");
    bool givenUp = false;
    QObject theDecode;
    QTimer::singleShot(0, &theDecode, [&] {
        // The dialog has the keyboard: the user's Ctrl+Q lands there.
        givenUp = giveUpInProgress(InProgress::QuitKey, held, "the decode's progress");
    });
    EXPECT_FALSE(window->fileHandler()->loadImage(photo));
    held.letGo();
    EXPECT_TRUE(givenUp);
    EXPECT_EQ(model()->photo(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return quits == 1; }, "the window's quit after the decode was given up"));
}
