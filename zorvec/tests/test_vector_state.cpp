// The engine clears the upper vector state its host leaves (see
// core/VectorState.h): on the host's thread when an entry point begins and
// after each call back into the host, and on a worker before its task. The
// state is read through the processor's in-use bit, so these tests say
// nothing about speed: they show where the state is clean.
#include "core/WorkerPool.h"
#include "interface/Inspection.h"
#include "zvtest/EngineTestSupport.h"
#include "zvtest/Meeting.h"
#include "zvtest/VectorState.h"

#include <gtest/gtest.h>

#include <mutex>
#include <tuple>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
        zvtest::Meeting together(workers,
                                 "the four workers to be under way at once"); // four distinct threads, each dirtied
        PoolControl control;
        control.reset(0);
        WorkerPool::run(control, workers, [&] {
            const bool dirty = upperVectorStateInUse().value_or(true);
            {
                std::lock_guard<std::mutex> lock(mutex);
                inUseAtStart.push_back(dirty);
            }
            dirtyUpperVectorState();
            together.arrive();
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

#if defined(__x86_64__) || defined(__i386__)
// A host in another floating-point mode: tiny values flushed to zero, tiny
// inputs read as zero, rounding toward zero (what a library built with
// fast-math, or code that changes the rounding, leaves for the process). The
// engine's results are those of the default mode, and the host gets its
// mode back from every call.
TEST(FloatMode, TheHostsModeChangesNoResultAndComesBackAsItWas) {
    constexpr unsigned int flags = 0x3F; // exception flags: the host's own business
    constexpr unsigned int hostMode = 0x1F80 | 0x8000 | 0x0040 | 0x6000;
    auto analyse = [](bool inHostMode) {
        zvtest::EngineFixture engine(96, 64);
        const unsigned int before = _mm_getcsr();
        if (inHostMode) _mm_setcsr(hostMode);
        const ZvResult result = ZvAnalyseImage(engine.session, nullptr);
        const unsigned int after = _mm_getcsr();
        _mm_setcsr(before);
        EXPECT_EQ(result, ZvOk);
        if (inHostMode) {
            EXPECT_EQ(after & ~flags, hostMode & ~flags);
        }
        zorvec::AnalysisFigures figures;
        EXPECT_TRUE(zorvec::analysisFigures(engine.session, figures));
        return std::make_tuple(figures.classCount, figures.regionCount, figures.classLabelsDigest,
                               figures.regionLabelsDigest, figures.levelImageDigest);
    };
    const auto plain = analyse(false);
    EXPECT_EQ(analyse(true), plain);
}
#endif

} // namespace
