/*
 * Checks how progress fractions reach the host and how its answer comes back. ZvInProgress turns
 * fractions into percents, limits how often the host is called, throws ZvExCancel when the answer
 * is 2 and sends a closing 100 when destroyed. ProgressRange maps the fractions of nested steps
 * onto their share of the parent. The fixture steps time by hand with ManualClock, and callerLog
 * collects the percents and supplies the host's answer.
 */
#include "core/Progress.h"
#include "interface/ZvInProgress.h"
#include "zvtest/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using zvtest::callerCallback;
using zvtest::callerLog;
using zvtest::ManualClock;

namespace {

struct ProgressTest : ::testing::Test {
    // A fixture member, so it is in place before a test body creates its first reporter.
    ManualClock clock;
    void SetUp() override { callerLog().clear(); }
    void TearDown() override { callerLog().clear(); }
};

TEST_F(ProgressTest, HostIsCalledAtMostEveryTenthOfASecondAndAtTheEnd) {
    ZvInProgress reporter(callerCallback, true, "Select");
    for (float f : {0.2f, 0.5f, 0.7f}) {
        ManualClock::advanceMs(10);
        reporter.setProgress(f, "");
    }
    EXPECT_TRUE(callerLog().percents.empty());
    ManualClock::advanceMs(71); // 101 ms after the start
    reporter.setProgress(0.8f, "");
    // The interval counts from the last call to the host, at 101 ms, so 0.9 is dropped at 201 ms.
    ManualClock::advanceMs(100); // exactly 0.1 s: not more
    reporter.setProgress(0.9f, "");
    // Sent although no time has passed since the last attempt: 1.0 is exempt from the interval.
    // The reporter is still alive at the check, so this 100 does not come from its destructor.
    reporter.setProgress(1.0f, "");
    EXPECT_EQ(callerLog().percents, (std::vector<int>{80, 100}));
}

TEST_F(ProgressTest, PercentTruncates) {
    ZvInProgress reporter(callerCallback, true, "Select");
    ManualClock::advanceMs(200);
    // 99.9 becomes 99; rounding would show 100 before the work is done.
    reporter.setProgress(0.999f, "");
    EXPECT_EQ(callerLog().percents, (std::vector<int>{99}));
}

TEST_F(ProgressTest, CancelThrowsOnceAndSuppressesFinalReport) {
    callerLog().answer = [](unsigned char) { return 2; };
    {
        // The inner block destroys the reporter before the log is counted. Both entries then come
        // from the two setProgress calls.
        ZvInProgress reporter(callerCallback, true, "Select");
        EXPECT_THROW(reporter.setProgress(1.0f, ""), ZvExCancel);
        EXPECT_TRUE(reporter.cancelled());
        EXPECT_NO_THROW(reporter.setProgress(1.0f, ""));
    }
    EXPECT_EQ(callerLog().percents.size(), 2u); // no "auto-destruct" report
}

TEST_F(ProgressTest, CancelAnswerIgnoredWhenNotCancellable) {
    callerLog().answer = [](unsigned char) { return 2; };
    ZvInProgress reporter(callerCallback, false, "Undo");
    EXPECT_NO_THROW(reporter.setProgress(1.0f, ""));
    ZvInProgress later(callerCallback, true, "Select");
    // Ends cancelling for a reporter that was created cancellable; from then on the answer 2 has
    // no effect.
    later.endCancellable();
    EXPECT_NO_THROW(later.setProgress(1.0f, ""));
}

TEST_F(ProgressTest, FailedOperationStillEndsAtHundred) {
    try {
        ZvInProgress reporter(callerCallback, true, "Select");
        // No time has passed, so 40 is not sent. The single 100 comes from the destructor while
        // the exception unwinds.
        reporter.setProgress(0.4f, "");
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    EXPECT_EQ(callerLog().percents, (std::vector<int>{100}));
}

/** Records the fractions a range forwards. */
struct ForwardingRecorder : tamrel::utility::IiUI {
    std::vector<float> fractions;
    std::vector<std::string> texts;
    bool text = false;
    void setProgress(float f, const std::string& t) override {
        fractions.push_back(f);
        texts.push_back(t);
    }
    bool wantsText() const override { return text; }
};

TEST_F(ProgressTest, ChildRangeCoversItsShareOfTheParent) {
    ForwardingRecorder r;
    ProgressRange root(&r);
    EXPECT_EQ(r.fractions, (std::vector<float>{0.0f}));
    root.setProgress(0.25f);
    // Takes the span from the parent's position, 0.25, to 0.5 and moves the parent to 0.5 at once,
    // before the child has reported anything.
    ProgressRange child(root, 0.5f);
    EXPECT_FLOAT_EQ(child.from, 0.25f);
    EXPECT_FLOAT_EQ(child.to, 0.5f);
    EXPECT_FLOAT_EQ(root.position, 0.5f);
    // Half of the child's span: 0.25 + 0.5 * 0.25 = 0.375.
    child.setProgress(0.5f);
    EXPECT_FLOAT_EQ(r.fractions.back(), 0.375f);
    ProgressRange next(root, 1.0f);
    EXPECT_FLOAT_EQ(next.from, 0.5f);
}

TEST_F(ProgressTest, CheckpointTextOnlyForReceiversThatReadIt) {
    ForwardingRecorder r;
    ProgressRange root(&r);
    ZV_CHECKPOINT(root, 0.5f, "Watershed inner");
    EXPECT_EQ(r.texts.back(), "");
    r.text = true;
    ZV_CHECKPOINT(root, 0.6f, "Watershed inner");
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(r.texts.back().rfind("zorvec/tests/test_host_progress: ", 0), 0u) << r.texts.back();
    EXPECT_NE(r.texts.back().find(":\n(before [Watershed inner]): "), std::string::npos);
}

} // namespace
