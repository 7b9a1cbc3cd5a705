/*
 * Feeds small generated pictures to GlobalClassification and checks the key maps and class counts
 * of its seven levels. A run starts with reset, which takes the features, and classify then counts
 * the keys and floods the levels. Results are copied into a Snapshot so that two runs can be
 * compared as a whole. WatchedClassification hooks into floodLevel to log the order of levels and
 * to throw at a chosen one, while ProcessorOverride sets the processor count that the scheduling
 * tests depend on.
 */
#include "analysis/GlobalClassification.h"
#include "core/ProcessorCount.h"
#include "zvtest/AnalysisTestSupport.h"
#include "zvtest/Meeting.h"
#include "zvtest/ProgressRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace classification;

namespace {

using zvtest::makeKey;

using CancelOnCall = zvtest::CancelAtReport;

using ProcessorOverride = zorvec::platform::ScopedProcessorCount;

/** A smooth, noisy picture's keys: lower and upper envelopes of three smooth
 *  colour fields with noise, like a texture pass's output. */
FeatureArray photoLikeFeatures(int rows, int cols, unsigned seed) {
    FeatureArray f(rows, cols);
    // The seed fixes the noise, so equal arguments give the same picture again. Several tests rely
    // on this when they build a reference from a second call.
    std::mt19937 rng(seed);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            for (int k = 0; k < 3; ++k) {
                const double base = 127 + 100 * std::sin(0.03 * (k + 1) * r + 0.02 * c * (3 - k));
                const int noise = static_cast<int>(rng() % 9);
                // base lies between 27 and 227 and the noise between 0 and 8, so the lower byte
                // falls in 19 to 227. At r = 0, c = 0 the sine is 0 and base is 127; a noise of 3
                // gives 124.
                const int lo = std::clamp(static_cast<int>(base) - noise, 0, 255);
                f(r, c)[k] = static_cast<unsigned char>(lo);
                // The upper byte is the lower one plus 0 to 4, so bytes 3 to 5 are never below
                // bytes 0 to 2 of the same key.
                f(r, c)[k + 3] = static_cast<unsigned char>(std::min(255, lo + static_cast<int>(rng() % 5)));
            }
        }
    return f;
}

/** Everything a classification leaves behind, for comparisons. */
struct Snapshot {
    // One list per level, in the map's iteration order.
    std::vector<std::vector<FeatureKeyMap::Item>> maps;
    std::vector<int> classCounts;
    // Items are compared position by position, so two snapshots are equal only if the maps also
    // iterate in the same order and the labels have the same numbers.
    bool operator==(const Snapshot& o) const {
        // The sizes must match before the loops index both sides with the same l and i.
        if (classCounts != o.classCounts || maps.size() != o.maps.size()) return false;
        for (std::size_t l = 0; l < maps.size(); ++l) {
            if (maps[l].size() != o.maps[l].size()) return false;
            for (std::size_t i = 0; i < maps[l].size(); ++i)
                if (maps[l][i].key != o.maps[l][i].key || maps[l][i].entry.label != o.maps[l][i].entry.label ||
                    maps[l][i].entry.count != o.maps[l][i].entry.count)
                    return false;
        }
        return true;
    }
};

// Copies the items out, so a snapshot stays valid after the classification is reset, run again or
// destroyed.
Snapshot snapshot(const GlobalClassification& gc) {
    Snapshot s;
    for (int l = 0; l < 7; ++l) {
        s.maps.emplace_back(gc.map(l).begin(), gc.map(l).end());
        s.classCounts.push_back(gc.classCount(l));
    }
    return s;
}

/** A classification whose floods can be watched and made to fail. */
class WatchedClassification : public GlobalClassification {
public:
    int floodLevel(FeatureKeyMap& map, LabelCounter& counter, ProgressRange range) override {
        // The level is the map's distance from map(0), which needs the seven maps to lie next to
        // each other in one array. The this-> is required because the parameter hides the member
        // function of the same name.
        const int level = static_cast<int>(&map - &this->map(0));
        {
            // Workers may flood at the same time, so the log needs a lock. It is released before
            // the meeting; held any longer, it would keep the second worker from ever arriving.
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(level);
        }
        if (meeting) meeting->arrive();
        // Thrown before the real flood runs, so the chosen level never gets its class count.
        if (level == cancelLevel) throw ZvExCancel();
        if (level == failLevel) throw std::bad_alloc();
        return GlobalClassification::floodLevel(map, counter, range);
    }
    std::mutex mutex;
    std::vector<int> order;
    // -1 matches no level, which leaves both the cancel and the failure switched off.
    int cancelLevel = -1;
    int failLevel = -1;
    // Not owned; null means that floods do not wait for each other.
    zvtest::Meeting* meeting = nullptr;
};

} // namespace

TEST(GlobalClassification, StartsUnclassifiedAndClassifiesEveryLevel) {
    GlobalClassification gc;
    // -1 marks a level without classes, as distinct from 0, which is the valid result for an empty
    // picture.
    for (int l = 0; l < 7; ++l) EXPECT_EQ(gc.classCount(l), -1);
    const FeatureArray f = photoLikeFeatures(64, 80, 1);
    gc.reset(f);
    EXPECT_FALSE(gc.classified());
    gc.classify(ProgressRange());
    EXPECT_TRUE(gc.classified());
    for (int l = 0; l < 7; ++l) {
        EXPECT_GT(gc.classCount(l), 0);
        // Each pixel must be counted under exactly one key per level, so the counts add up to 64 *
        // 80 = 5120.
        std::uint64_t pixels = 0;
        for (const auto& item : gc.map(l)) {
            EXPECT_GE(item.entry.label, 0);
            EXPECT_LT(item.entry.label, gc.classCount(l));
            pixels += item.entry.count;
        }
        EXPECT_EQ(pixels, 64u * 80u);
    }
    // Coarser levels never have more keys than finer ones.
    for (int l = 1; l < 7; ++l) EXPECT_LE(gc.map(l).size(), gc.map(l - 1).size());
}

TEST(GlobalClassification, SecondClassifyDoesNothingAndReportsNothing) {
    GlobalClassification gc;
    gc.reset(photoLikeFeatures(20, 20, 2));
    zvtest::QuietProgressRecorder first;
    gc.classify(ProgressRange(&first));
    // Constructing the range already makes one report, so more than one shows that classify
    // reported as well.
    EXPECT_GT(first.reports.size(), 1u);
    const Snapshot before = snapshot(gc);
    zvtest::QuietProgressRecorder second;
    ProgressRange root(&second);
    // Drops the report made by constructing root, leaving only what the second classify would
    // send.
    second.reports.clear();
    gc.classify(root);
    EXPECT_TRUE(second.reports.empty());
    EXPECT_TRUE(snapshot(gc) == before);
}

TEST(GlobalClassification, CountingTakesTheFirstFifthOfTheRange) {
    GlobalClassification gc;
    gc.reset(photoLikeFeatures(10, 10, 3));
    zvtest::QuietProgressRecorder rec;
    gc.classify(ProgressRange(&rec));
    ASSERT_FALSE(rec.reports.empty());
    // Counting ends with level 6 at the end of its range: 0.2; flooding reports nothing.
    EXPECT_FLOAT_EQ(rec.reports.back(), 0.2f);
    for (float f : rec.reports) EXPECT_LE(f, 0.2f);
}

TEST(GlobalClassification, EmptyFeatureArraySetsEveryLevelToItsCountersCount) {
    GlobalClassification gc;
    gc.reset(FeatureArray());
    gc.classify(ProgressRange());
    for (int l = 0; l < 7; ++l) {
        EXPECT_TRUE(gc.map(l).empty());
        EXPECT_EQ(gc.classCount(l), 0);
    }
}

namespace {

struct TwoKeyCase {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores
    // and must be unique in the suite.
    const char* name;
    FeatureKey a, b;
    std::vector<int> classes; ///< per level
};

class TwoKeyImages : public ::testing::TestWithParam<TwoKeyCase> {};

} // namespace

TEST_P(TwoKeyImages, ClassesPerLevel) {
    const TwoKeyCase& c = GetParam();
    FeatureArray f(8, 10);
    // Columns 0 to 4 get key a and columns 5 to 9 key b, 40 pixels each.
    for (int r = 0; r < 8; ++r)
        for (int col = 0; col < 10; ++col) f(r, col) = col < 5 ? c.a : c.b;
    GlobalClassification gc;
    gc.reset(f);
    gc.classify(ProgressRange());
    std::vector<int> got;
    for (int l = 0; l < 7; ++l) got.push_back(gc.classCount(l));
    EXPECT_EQ(got, c.classes);
}

// The first pair differs in the top bit of one byte and stays apart on all levels. In the second,
// 60 and 61 differ only in bit 0, so there are two classes at level 0 and one from level 1 on.
INSTANTIATE_TEST_SUITE_P(
    Levels, TwoKeyImages,
    ::testing::Values(
        TwoKeyCase{"Differ128InByte0", makeKey(0, 9, 9, 9, 9, 9), makeKey(128, 9, 9, 9, 9, 9), {2, 2, 2, 2, 2, 2, 2}},
        TwoKeyCase{"DifferInLowestBit",
                   makeKey(20, 30, 40, 50, 60, 70),
                   makeKey(20, 30, 40, 50, 61, 70),
                   {2, 1, 1, 1, 1, 1, 1}},
        TwoKeyCase{"SameKey", makeKey(1, 2, 3, 4, 5, 6), makeKey(1, 2, 3, 4, 5, 6), {1, 1, 1, 1, 1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlobalClassification, ResultsAreIdenticalForOneAndEightWorkers) {
    const FeatureArray f = photoLikeFeatures(150, 170, 4);
    Snapshot results[2];
    const int threads[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        // Holds for one pass of the loop. It is declared before the classification, so it is also
        // destroyed after it.
        ProcessorOverride override(threads[i]);
        GlobalClassification gc;
        gc.reset(f);
        gc.classify(ProgressRange());
        results[i] = snapshot(gc);
    }
    EXPECT_TRUE(results[0] == results[1]);
}

TEST(GlobalClassification, OneWorkerFloodsTheLevelsCoarsestFirst) {
    for (int processors : {1, 3, 16}) {
        ProcessorOverride override(processors);
        WatchedClassification gc;
        gc.reset(photoLikeFeatures(12, 12, 5));
        gc.classify(ProgressRange());
        EXPECT_TRUE(gc.classified());
        // With several workers the order of the log depends on timing, so only the set of levels
        // is checked: each one flooded exactly once. The exact order is checked for one processor
        // only.
        std::vector<int> sorted = gc.order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6})) << processors;
        if (processors == 1) {
            EXPECT_EQ(gc.order, (std::vector<int>{6, 5, 4, 3, 2, 1, 0}));
        }
    }
}

TEST(GlobalClassification, CancelInAWorkerLeavesUnfinishedLevelsUnsetAndTheNextRunRedoesAll) {
    ProcessorOverride override(1);
    const FeatureArray f = photoLikeFeatures(40, 50, 6);
    GlobalClassification reference;
    reference.reset(f);
    reference.classify(ProgressRange());

    WatchedClassification gc;
    gc.reset(f);
    gc.cancelLevel = 3;
    EXPECT_THROW(gc.classify(ProgressRange()), ZvExCancel);
    // The single worker finishes 6, 5 and 4 and throws at 3, so levels 3 down to 0 must still read
    // -1 and the others must not.
    for (int l = 0; l < 7; ++l) EXPECT_EQ(gc.classCount(l) == -1, l <= 3) << l;
    // The counter runs downwards and stands at the next level to hand out, which is 2 after level
    // 3 was taken.
    EXPECT_EQ(gc.levelCounter(), 2) << "levels after the cancel were not handed out";

    gc.cancelLevel = -1;
    gc.order.clear();
    gc.classify(ProgressRange());
    // Levels 6, 5 and 4 were already finished in the first run but are flooded again.
    EXPECT_EQ(gc.order, (std::vector<int>{6, 5, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(snapshot(gc) == snapshot(reference)) << "no pixel counted twice, same classes";
}

TEST(GlobalClassification, FailureInAWorkerBecomesTheFailureString) {
    ProcessorOverride override(4);
    WatchedClassification gc;
    gc.reset(photoLikeFeatures(10, 10, 7));
    gc.failLevel = 5;
    std::string what;
    // The bad_alloc thrown in the worker reaches the caller as a C string. Without any exception,
    // what stays empty and the comparison below fails.
    try {
        gc.classify(ProgressRange());
    } catch (const char* s) {
        what = s;
    }
    EXPECT_EQ(what, "Unhandled exception in worker thread.");
    EXPECT_EQ(gc.classCount(5), -1);
    EXPECT_FALSE(gc.classified());
}

TEST(GlobalClassification, CancelWinsWhenAnotherWorkerFails) {
    ProcessorOverride override(2);
    WatchedClassification gc;
    gc.reset(photoLikeFeatures(10, 10, 8));
    // Without the meeting, one worker could throw before the other level is taken, and only one of
    // the two outcomes would occur.
    zvtest::Meeting both(2, "levels 6 and 5 to be under way at once");
    gc.meeting = &both; // levels 6 and 5 are both under way before either throws
    gc.failLevel = 6;
    gc.cancelLevel = 5;
    EXPECT_THROW(gc.classify(ProgressRange()), ZvExCancel);
    // Both flags stay set; the cancel only takes precedence in what classify throws.
    EXPECT_TRUE(gc.cancelled());
    EXPECT_TRUE(gc.failed());
}

TEST(GlobalClassification, ClassifyAfterACancelledCountEmptiesTheMapsFirst) {
    const FeatureArray f = photoLikeFeatures(4200, 3, 9);
    GlobalClassification reference;
    reference.reset(f);
    reference.classify(ProgressRange());

    GlobalClassification gc;
    gc.reset(f);
    CancelOnCall cancel(3); // start report, row 0, then cancel after row 2048
    EXPECT_THROW(gc.classify(ProgressRange(&cancel)), ZvExCancel);
    EXPECT_FALSE(gc.map(0).empty()) << "the interrupted count kept its keys";
    for (int l = 0; l < 7; ++l) EXPECT_EQ(gc.classCount(l), -1);
    gc.classify(ProgressRange());
    // Rows counted before the cancel would be counted twice if their keys were kept, and the
    // counts would then exceed the reference.
    EXPECT_TRUE(snapshot(gc) == snapshot(reference));
}

TEST(GlobalClassification, ResetForgetsTheClassesAndRestartsTheClassIds) {
    GlobalClassification gc;
    gc.reset(photoLikeFeatures(30, 30, 10));
    gc.classify(ProgressRange());
    // Another seed gives another picture, so keys left over from the first one would show up in
    // the comparison.
    gc.reset(photoLikeFeatures(30, 30, 11));
    for (int l = 0; l < 7; ++l) {
        EXPECT_EQ(gc.classCount(l), -1);
        EXPECT_TRUE(gc.map(l).empty());
    }
    gc.classify(ProgressRange());
    GlobalClassification fresh;
    fresh.reset(photoLikeFeatures(30, 30, 11));
    fresh.classify(ProgressRange());
    // Labels are part of the snapshot, so the numbering must restart exactly as in a new object.
    EXPECT_TRUE(snapshot(gc) == snapshot(fresh));
}
