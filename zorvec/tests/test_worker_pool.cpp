#include "core/ProcessorCount.h"
#include "core/Progress.h"
#include "core/WorkerPool.h"
#include "zvtest/Meeting.h"

#include <boost/thread/exceptions.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using classification::kWorkerFailure;
using classification::PoolControl;
using classification::WorkerPool;

namespace {

/** Records which units were worked on and how many workers are still alive. */
struct Tally {
    std::mutex mutex;
    std::vector<int> done;
    std::atomic<int> alive{0};
    std::atomic<int> started{0};

    void add(int unit) {
        std::lock_guard<std::mutex> lock(mutex);
        done.push_back(unit);
    }
};

/** Counts a worker body as alive while it runs, however it leaves. */
struct Alive {
    explicit Alive(Tally& tally) : t(tally) { ++t.alive; }
    ~Alive() { --t.alive; }
    Alive(const Alive&) = delete;
    Alive& operator=(const Alive&) = delete;
    Tally& t;
};

/** A body that takes units until none is left, failing on chosen units. */
WorkerPool::Body takeAll(PoolControl& control, Tally& tally, int cancelUnit = -2, int failUnit = -2) {
    return [&control, &tally, cancelUnit, failUnit] {
        ++tally.started;
        const Alive alive(tally);
        for (;;) {
            const int unit = control.next();
            if (unit == -1) return;
            if (unit == cancelUnit) throw ZvExCancel();
            if (unit == failUnit) throw std::runtime_error("unit failed");
            tally.add(unit);
        }
    };
}

std::string caughtString(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* s) {
        return s;
    }
    return "(nothing thrown)";
}

} // namespace

TEST(PoolControl, HandsOutUnitsDownToZeroThenMinusOneForever) {
    PoolControl control;
    control.reset(6);
    std::vector<int> got;
    for (int i = 0; i < 10; ++i) got.push_back(control.next());
    EXPECT_EQ(got, (std::vector<int>{6, 5, 4, 3, 2, 1, 0, -1, -1, -1}));
    EXPECT_EQ(control.counter(), -1);
}

TEST(PoolControl, AnyRecordedExceptionStopsTheHandOut) {
    for (bool cancel : {true, false}) {
        PoolControl control;
        control.reset(6);
        EXPECT_EQ(control.next(), 6);
        if (cancel)
            control.setCancelled();
        else
            control.setFailed();
        EXPECT_EQ(control.next(), -1);
        EXPECT_EQ(control.counter(), 5) << "a refused hand-out consumes nothing";
        control.reset(2);
        EXPECT_FALSE(control.cancelled());
        EXPECT_FALSE(control.failed());
        EXPECT_EQ(control.next(), 2);
    }
}

TEST(PoolControl, ReportThrowingInsideTheHandOutReleasesTheMutexAndStopsTheHandOut) {
    struct Case {
        bool cancel;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.cancel ? "cancel" : "failure");
        PoolControl control;
        control.reset(3);
        if (c.cancel)
            EXPECT_THROW(control.nextReporting([](int) { throw ZvExCancel(); }), ZvExCancel);
        else
            EXPECT_THROW(control.nextReporting([](int) { throw std::runtime_error("report"); }), std::runtime_error);
        // The exception is on record before any other worker could take a
        // unit; the mutex is free again (next() would block forever otherwise).
        EXPECT_EQ(control.cancelled(), c.cancel);
        EXPECT_EQ(control.failed(), !c.cancel);
        EXPECT_EQ(control.next(), -1);
        // A fresh run hands out from its first unit again.
        control.reset(3);
        int reported = -5;
        EXPECT_EQ(control.nextReporting([&](int u) { reported = u; }), 3);
        EXPECT_EQ(reported, 3);
    }
}

namespace {

class WorkerPoolThreads : public ::testing::TestWithParam<int> {};

} // namespace

TEST_P(WorkerPoolThreads, EveryUnitIsWorkedOnExactlyOnce) {
    PoolControl control;
    Tally tally;
    control.reset(40);
    WorkerPool::run(control, GetParam(), takeAll(control, tally));
    std::sort(tally.done.begin(), tally.done.end());
    std::vector<int> expected;
    for (int u = 0; u <= 40; ++u) expected.push_back(u);
    EXPECT_EQ(tally.done, expected);
    EXPECT_EQ(tally.started.load(), std::max(1, GetParam()));
    EXPECT_EQ(tally.alive.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, WorkerPoolThreads, ::testing::Values(0, 1, 2, 8, 50));

TEST(WorkerPool, OneWorkerTakesTheUnitsInHandOutOrder) {
    PoolControl control;
    Tally tally;
    control.reset(6);
    WorkerPool::run(control, 1, takeAll(control, tally));
    EXPECT_EQ(tally.done, (std::vector<int>{6, 5, 4, 3, 2, 1, 0}));
}

TEST(WorkerPool, CancelInOneWorkerSurfacesAfterAllWorkersJoined) {
    for (int threads : {1, 4, 8}) {
        PoolControl control;
        Tally tally;
        control.reset(100);
        EXPECT_THROW(WorkerPool::run(control, threads, takeAll(control, tally, 97)), ZvExCancel);
        EXPECT_EQ(tally.alive.load(), 0) << threads << " threads";
        EXPECT_TRUE(control.cancelled());
        // Other workers may take units while the cancel is on its way; none twice.
        std::sort(tally.done.begin(), tally.done.end());
        EXPECT_TRUE(std::adjacent_find(tally.done.begin(), tally.done.end()) == tally.done.end());
        EXPECT_FALSE(std::binary_search(tally.done.begin(), tally.done.end(), 97));
        EXPECT_EQ(control.next(), -1) << "nothing more is handed out after the cancel";
        // The next run hands out every unit again.
        Tally again;
        control.reset(100);
        WorkerPool::run(control, threads, takeAll(control, again));
        EXPECT_EQ(again.done.size(), 101u);
    }
    PoolControl control;
    Tally tally;
    control.reset(6);
    EXPECT_THROW(WorkerPool::run(control, 1, takeAll(control, tally, 3)), ZvExCancel);
    EXPECT_EQ(tally.done, (std::vector<int>{6, 5, 4})) << "units after the cancel stay undone";
    EXPECT_EQ(control.counter(), 2);
}

TEST(WorkerPool, OtherExceptionBecomesTheFailureString) {
    PoolControl control;
    Tally tally;
    control.reset(20);
    const std::string what = caughtString([&] { WorkerPool::run(control, 4, takeAll(control, tally, -2, 11)); });
    EXPECT_EQ(what, "Unhandled exception in worker thread.");
    EXPECT_EQ(std::strcmp(kWorkerFailure, "Unhandled exception in worker thread."), 0);
    EXPECT_EQ(tally.alive.load(), 0);
    EXPECT_TRUE(control.failed());
}

TEST(WorkerPool, UnitsPassingExceptionsRunAllAndRethrowTheFirstInUnitOrder) {
    // What the units throw leaves as it was thrown (a shortage of memory stays
    // one), the lowest unit's first, on any thread count.
    for (int threads : {1, 8}) {
        zorvec::platform::ScopedProcessorCount count(threads);
        std::vector<std::atomic<int>> ran(12);
        try {
            WorkerPool::forEachUnitPassingExceptions(12, [&](int u) {
                ++ran[static_cast<std::size_t>(u)];
                if (u == 9) throw std::runtime_error("later");
                if (u == 4) throw std::bad_alloc();
            });
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::bad_alloc&) {
        } catch (...) {
            ADD_FAILURE() << "not the first unit's exception, " << threads << " threads";
        }
        for (const std::atomic<int>& n : ran) EXPECT_EQ(n.load(), 1) << threads << " threads";
    }
    EXPECT_NO_THROW(WorkerPool::forEachUnitPassingExceptions(3, [](int) {}));
}

TEST(WorkerPool, CancelWinsOverFailure) {
    // Two workers each take one unit, meet, then one fails and
    // one is cancelled: both flags are set before either worker ends.
    PoolControl control;
    control.reset(1);
    zvtest::Meeting both(2, "both workers to be under way at once");
    const WorkerPool::Body body = [&] {
        const int unit = control.next();
        both.arrive();
        if (unit == 1) throw std::runtime_error("x");
        if (unit == 0) throw ZvExCancel();
    };
    EXPECT_THROW(WorkerPool::run(control, 2, body), ZvExCancel);
    EXPECT_TRUE(control.cancelled());
    EXPECT_TRUE(control.failed());
}

TEST(WorkerPool, CancelRaisedInsideTheHandOutIsCaughtByTheWorker) {
    PoolControl control;
    Tally tally;
    control.reset(30);
    const WorkerPool::Body body = [&] {
        const Alive alive(tally);
        for (;;) {
            const int unit = control.nextReporting([](int u) {
                if (u == 20) throw ZvExCancel();
            });
            if (unit == -1) return;
            tally.add(unit);
        }
    };
    EXPECT_THROW(WorkerPool::run(control, 3, body), ZvExCancel);
    EXPECT_EQ(tally.alive.load(), 0);
    // Units go out counting down: every unit before the cancelling one was
    // worked on, and none after it was handed out, however the threads ran.
    std::sort(tally.done.begin(), tally.done.end());
    std::vector<int> before;
    for (int u = 21; u <= 30; ++u) before.push_back(u);
    EXPECT_EQ(tally.done, before);
}

namespace {
std::atomic<int> g_startsAllowed{0};
void failingStarter(void* group, const std::function<void()>& run, int index) {
    if (index >= g_startsAllowed.load()) throw boost::thread_resource_error();
    WorkerPool::startThread(group, run, index);
}
struct StarterGuard {
    ~StarterGuard() { WorkerPool::setThreadStarterForTesting(nullptr); }
};
} // namespace

TEST(WorkerPool, ThreadCreationFailureJoinsStartedWorkersAndFails) {
    StarterGuard guard;
    WorkerPool::setThreadStarterForTesting(&failingStarter);
    for (int allowed : {0, 1, 3}) {
        g_startsAllowed = allowed;
        PoolControl control;
        Tally tally;
        control.reset(100000);
        const std::string what = caughtString([&] { WorkerPool::run(control, 8, takeAll(control, tally)); });
        EXPECT_EQ(what, "Unhandled exception in worker thread.") << allowed;
        EXPECT_EQ(tally.started.load(), allowed);
        EXPECT_EQ(tally.alive.load(), 0) << "every started worker is joined";
        EXPECT_TRUE(control.failed());
        std::sort(tally.done.begin(), tally.done.end());
        EXPECT_TRUE(std::adjacent_find(tally.done.begin(), tally.done.end()) == tally.done.end());
    }
    WorkerPool::setThreadStarterForTesting(nullptr);
    PoolControl control;
    Tally tally;
    control.reset(5);
    WorkerPool::run(control, 2, takeAll(control, tally));
    EXPECT_EQ(tally.done.size(), 6u) << "the real starter is back";
}

TEST(WorkerGroup, JoinWaitsForEveryTaskAndThreadsAreKeptForTheNextRun) {
    std::mutex mutex;
    std::condition_variable arrivals;
    std::set<std::thread::id> first, second;
    std::atomic<int> finished{0};
    std::atomic<bool> gaveUp{false};
    auto runRound = [&](std::set<std::thread::id>& ids) {
        classification::WorkerGroup group;
        int arrived = 0;
        for (int i = 0; i < 4; ++i)
            group.start([&] {
                std::unique_lock<std::mutex> lock(mutex);
                ids.insert(std::this_thread::get_id());
                ++arrived;
                arrivals.notify_all();
                // Each task keeps its thread until all four run at once, so no
                // thread can serve two of them. Only a hung run gives up.
                if (!arrivals.wait_for(lock, std::chrono::seconds(TESSALY_TEST_HANG_GUARD_SECONDS),
                                       [&] { return arrived == 4; }))
                    gaveUp = true;
                ++finished;
            });
        group.join();
    };
    const std::size_t startedBefore = classification::WorkerGroup::threadsStarted();
    runRound(first);
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(first.size(), 4u);
    // The four threads wait in the reserve: the next round takes them, or
    // others that were idle before; none is started while one is idle.
    runRound(second);
    EXPECT_FALSE(gaveUp.load()) << "the four tasks never ran at once";
    EXPECT_EQ(finished.load(), 8);
    EXPECT_EQ(second.size(), 4u);
    EXPECT_EQ(second.count(std::this_thread::get_id()), 0u);
    EXPECT_LE(classification::WorkerGroup::threadsStarted() - startedBefore, 4u);
}

TEST(WorkerGroup, RunsNestedInWorkersNeverWaitForEachOthersThreads) {
    // Every worker of the outer run starts a run of its own and waits for
    // it; the threads are taken when idle and started otherwise.
    PoolControl outer;
    outer.reset(15);
    std::atomic<int> innerUnits{0};
    WorkerPool::run(outer, 8, [&] {
        for (int u = outer.next(); u != -1; u = outer.next()) {
            PoolControl inner;
            inner.reset(9);
            WorkerPool::run(inner, 4, [&] {
                for (int v = inner.next(); v != -1; v = inner.next()) ++innerUnits;
            });
        }
    });
    EXPECT_EQ(innerUnits.load(), 16 * 10);
}
