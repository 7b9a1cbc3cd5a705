// The engine clears the upper vector state its host leaves (see
// core/VectorState.h): on the host's thread when an entry point begins and
// after each call back into the host, and on a worker before its task. The
// state is read through the processor's in-use bit, so these tests say
// nothing about speed: they show where the state is clean.
#include "core/WorkerPool.h"
#include "zvtest/EngineTestSupport.h"
#include "zvtest/VectorState.h"

#include <boost/thread/barrier.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using classification::PoolControl;
using classification::WorkerPool;
using zvtest::dirtyUpperVectorState;
using zvtest::upperVectorStateInUse;

namespace {

/** Skips a test on a processor that cannot tell the state, and checks that
 *  dirtying it shows, so that a clean reading later means something. */
#define REQUIRE_READABLE_VECTOR_STATE()                                                               \
    do {                                                                                              \
        if (!upperVectorStateInUse()) GTEST_SKIP() << "the processor does not tell the vector state"; \
        dirtyUpperVectorState();                                                                      \
        ASSERT_EQ(upperVectorStateInUse(), std::optional<bool>(true));                                \
    } while (false)

TEST(VectorState, WorkersBeginCleanAfterAHostOrAnEarlierTaskLeftItInUse) {
    REQUIRE_READABLE_VECTOR_STATE();
    constexpr int workers = 4;
    std::mutex mutex;
    std::vector<bool> inUseAtStart;
    // Twice: the first run's threads may be started from this dirty thread;
    // the second run's are those the first left dirty on purpose.
    for (int run = 0; run < 2; ++run) {
        boost::barrier together(workers); // four distinct threads, each dirtied
        PoolControl control;
        control.reset(0);
        WorkerPool::run(control, workers, [&] {
            const bool dirty = upperVectorStateInUse().value_or(true);
            {
                std::lock_guard<std::mutex> lock(mutex);
                inUseAtStart.push_back(dirty);
            }
            dirtyUpperVectorState();
            together.wait();
        });
    }
    EXPECT_EQ(inUseAtStart, std::vector<bool>(2 * workers, false));
}

TEST(VectorState, EntryPointsAndHostCallbacksHandTheEngineACleanState) {
    zvtest::EngineFixture engine(96, 64);
    zvtest::ManualClock clock;
    zvtest::ManualClock::setAutoStepMs(200); // every progress report reaches the host
    REQUIRE_READABLE_VECTOR_STATE();
    // The host's callback sees what the engine's code left; it leaves the
    // state in use again, as a host that paints progress may.
    std::vector<bool> seen;
    zvtest::callerLog().clear();
    zvtest::callerLog().answer = [&seen](unsigned char) {
        seen.push_back(upperVectorStateInUse().value_or(true));
        dirtyUpperVectorState();
        return 0;
    };
    const ZvResult result = ZvAnalyseImage(engine.session, zvtest::callerCallback);
    zvtest::callerLog().clear();
    ASSERT_EQ(result, ZvOk);
    ASSERT_GE(seen.size(), 2u); // the first report shows the entry's clearing, the later ones the callbacks'
    EXPECT_EQ(seen, std::vector<bool>(seen.size(), false));
}

} // namespace
