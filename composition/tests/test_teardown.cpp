// The one document outlives the application object (it is destroyed at
// process exit), but its final-image worker and the encoder nested in it must
// not: they are stopped and joined while the application still exists,
// whether the run ends through the event loop or by leaving main without it.
//
// Each way out runs in a child process of this test program, so that the
// child's own test main is the path under test. The child holds its encode
// until the encode is aborted, so an encode is always running when the child
// quits; a check that runs at process exit, after the application object is
// gone and before the document goes, reports what it found through the exit
// status.

#include "CompositionTestSupport.h"
#include "document/BlingObject.h"
#include "pipeline/ProcessorFinalImage.h"
#include "timing/PauseTimer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::atomic<int> encodesBegun{0};
std::atomic<int> encodesEnded{0};
std::atomic<int> endedWithoutApplication{0};

// Runs at process exit, after main returned (the application is gone) and
// before the document, made earlier, is destroyed.
void checkAtExit()
{
    const bool joined = !BlingObject::instance()->isProcessing();
    const bool ended = encodesEnded.load() == encodesBegun.load();
    const bool inTime = endedWithoutApplication.load() == 0;
    std::fprintf(stderr, "teardown: worker %s, %d of %d encodes ended, %d after the application\n",
                 joined ? "joined" : "still running", encodesEnded.load(), encodesBegun.load(),
                 endedWithoutApplication.load());
    std::fflush(stderr);
    if (!joined || !ended || !inTime) _exit(3);
}

// Starts the one document's job and returns once its encode is running.
// (The encode is held until the way out aborts it; the parent's wait for
// the child bounds the hold.)
void startAnEncode()
{
    ProcessorFinalImage::setEncodeHold({[] { ++encodesBegun; },
                                        [] {
                                            if (!QCoreApplication::instance()) ++endedWithoutApplication;
                                            ++encodesEnded;
                                        },
                                        {}});
    BlingObject* document = BlingObject::instance();
    std::atexit(checkAtExit);
    document->restartTimer()->hold();
    document->setCanvasRect(QRect(0, 0, 64, 48));
    ASSERT_TRUE(document->restartTimer()->fire());
    ASSERT_TRUE(waitUntil([] { return encodesBegun.load() > 0; }));
    ASSERT_TRUE(document->isProcessing());
}

}  // namespace

// Run only by the test below, each in a process of its own.
TEST(DocumentTeardownChild, DISABLED_LeavesMainWithoutTheLoop)
{
    startAnEncode();
}

TEST(DocumentTeardownChild, DISABLED_QuitsTheLoop)
{
    startAnEncode();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_FALSE(BlingObject::instance()->isProcessing());
    EXPECT_EQ(encodesEnded.load(), encodesBegun.load());
}

TEST(DocumentTeardown, QuittingDuringAnEncodeJoinsItBeforeTheApplicationGoes)
{
    for (const char* child : {"DISABLED_LeavesMainWithoutTheLoop", "DISABLED_QuitsTheLoop"}) {
        SCOPED_TRACE(child);
        QProcess process;
        process.start(
            QCoreApplication::applicationFilePath(),
            {"--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=DocumentTeardownChild.") + child});
        // The child's end is read by waiting on it alone; no event loop runs
        // meanwhile. A hung child gives up its own wait first, and says why.
        ASSERT_TRUE(process.waitForFinished(2 * kHangGuardMs));
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << errors.toStdString() << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        EXPECT_TRUE(errors.contains("teardown: worker joined, ")) << errors.toStdString();
    }
}
