// Large photographs of every common format (baseline and progressive JPEG,
// PNG, TIFF, GIF, ICO; 24 to 150 megapixels), opened by "Add Cut-out..." and
// named on the command line: Cancel in "Opening ..." frees the window at once
// (within 0.3 s) whether or not the decoder can be stopped, and the event
// loop never stalls for more than half a second meanwhile, both beyond what
// the machine's load makes of an idle turn. The decode given up ends on its
// own thread and leaves the window as it was.

#include "WaysIn.h"
#include "import/BackgroundDecode.h"
#include "testing/LargePictures.h"

#include <QPushButton>

using namespace mwtest;

namespace {

class LargePictureCancel : public WaysInTest {
protected:
    void SetUp() override
    {
        WaysInTest::SetUp();
        settleNewWindow();
    }

    // The boxes that said a picture could not be opened.
    qsizetype messageBoxes() const
    {
        qsizetype count = 0;
        for (const auto& asked : prompt.asked()) count += asked.text.contains(QStringLiteral("could not open"));
        return count;
    }
};

}  // namespace

TEST_F(LargePictureCancel, CancelFreesTheWindowAtOnceWhateverTheFormat)
{
    for (const largepictures::Picture& picture : largepictures::all()) {
        const QString file = largepictures::file(picture);
        ASSERT_FALSE(file.isEmpty()) << "could not make " << picture.name;
        for (const Way way : {Way::AddCutout, Way::CommandLine}) {
            SCOPED_TRACE(std::string(picture.name) + ", " + wayName(way));
            // The decode given up before has ended: its memory is not this one's.
            ASSERT_TRUE(waitForWindow([] { return BackgroundDecode::running() == 0; }, "earlier decodes to end"));
            model()->closeImage();
            prefetch.reset();
            const double idle = idleStall();
            const qsizetype boxes = messageBoxes();
            double cancelledAt = 0;
            // What the machine's load takes from the GUI thread from Cancel on does not count.
            const RunQueueWait runQueue;
            double waitedAtCancel = 0;
            int permilleAtCancel = -1;
            QTimer::singleShot(0, [&] {
                QProgressDialog* progress = shownDecodeProgress();
                QPushButton* cancel = progress ? progress->findChild<QPushButton*>() : nullptr;
                if (!cancel) return;
                permilleAtCancel = progress->value();
                cancelledAt = clockMs(CLOCK_MONOTONIC);
                waitedAtCancel = runQueue.ms();
                cancel->click();
            });
            StallWatch watch;
            bringIn(way, file);
            const double freedAfter = clockMs(CLOCK_MONOTONIC) - cancelledAt - (runQueue.ms() - waitedAtCancel);
            const double stall = watch.longest();
            ASSERT_GT(cancelledAt, 0) << "no progress to cancel: the picture opened before";
            EXPECT_LT(freedAfter, 300 + idle) << "an idle turn takes " << idle << " ms";
            EXPECT_LT(stall, 500 + idle) << "an idle turn takes " << idle << " ms";
            std::printf("%s, %s: cancelled at %d permille, window free %.0f ms after Cancel, longest stall %.0f ms "
                        "(idle %.0f ms)\n",
                        picture.name, wayName(way), permilleAtCancel, freedAfter, stall, idle);
            // Given up: the window is as it was, with no box, however the decode ends.
            EXPECT_EQ(model()->photo(), nullptr);
            ASSERT_TRUE(waitForWindow([] { return BackgroundDecode::running() == 0; }, "the decode given up to end"));
            QCoreApplication::processEvents();
            EXPECT_EQ(model()->photo(), nullptr);
            EXPECT_EQ(messageBoxes(), boxes);
        }
    }
}
