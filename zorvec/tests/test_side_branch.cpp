// Work beside the caller's: results, failures and cancels at the join.
#include "core/SideBranch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

using classification::SideBranch;

namespace {

/** A receiver that cancels on its n-th report (never when n is 0). */
struct CancelAt : tamrel::utility::IiUI {
    explicit CancelAt(int n) : at(n) {}
    void setProgress(float, const std::string&) override {
        if (++calls == at) throw ZvExCancel{};
    }
    int at;
    int calls = 0;
};

/** Work that reports until it is told to stop, counting its starts and ends. */
SideBranch::Work untilStopped(std::atomic<int>& stopped, std::atomic<int>* started = nullptr) {
    return [&stopped, started](ProgressRange side) {
        if (started) ++*started;
        try {
            for (;;) side.setProgress(0.5f);
        } catch (const ZvExCancel&) {
            ++stopped;
            throw;
        }
    };
}

} // namespace

TEST(SideBranch, JoinGivesTheResultAndRethrowsTheBranchesFailure) {
    int answer = 0;
    {
        SideBranch branch([&answer](ProgressRange) { answer = 42; });
        ProgressRange waiting;
        branch.join(waiting);
        EXPECT_EQ(answer, 42);
    }
    SideBranch lacking([](ProgressRange) { throw std::bad_alloc(); });
    ProgressRange waiting;
    EXPECT_THROW(lacking.join(waiting), std::bad_alloc);
    SideBranch failing([](ProgressRange) { throw std::runtime_error("branch"); });
    EXPECT_THROW(failing.join(waiting), std::runtime_error);
}

TEST(SideBranch, ACancelWhileWaitingStopsTheBranch) {
    std::atomic<int> stopped{0}, started{0};
    SideBranch branch(untilStopped(stopped, &started));
    // A branch whose thread comes up only after the cancel stops before its
    // work begins; here the work is under way first.
    while (started.load() == 0) std::this_thread::yield();
    CancelAt host(3);
    ProgressRange waiting(&host); // its first report is call 1
    EXPECT_THROW(branch.join(waiting), ZvExCancel);
    EXPECT_EQ(host.calls, 3);
    EXPECT_EQ(stopped.load(), 1);
}

TEST(SideBranch, ABranchNotJoinedIsStoppedWhenTheCallerLeaves) {
    std::atomic<int> stopped{0}, started{0};
    try {
        SideBranch branch(untilStopped(stopped, &started));
        while (started.load() == 0) std::this_thread::yield();
        throw std::runtime_error("the caller's own stage failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(stopped.load(), 1);
}
