/*
 * Checks how partition turns a feature image into a label image at one level. The fixture binds
 * the features, resets the classifier and builds its classes; partition then writes, for each
 * pixel, the label that the level's map holds for its shifted and packed key. The tests compare
 * labels with the maps and cover clamped levels, progress reports, offset index ranges, empty or
 * unclassified input, worker counts and cancelling. Several label arrays start with a marker
 * value, so untouched pixels stand out.
 */
#include "analysis/GlobalClassification.h"
#include "core/ProcessorCount.h"
#include "zvtest/ProgressRecorder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace classification;

namespace {

// The caller fixes the seed, so a test sees the same image on each run. Values run from 64 to 64 +
// range - 1, so range sets how many distinct keys arise: range 12 gives 64..75, which a shift by 2
// reduces to 16, 17 and 18. It must lie in 1..192 for the sum to fit a byte.
FeatureArray randomUpperFeatures(int rows, int cols, unsigned seed, int range) {
    FeatureArray f(rows, cols);
    std::mt19937 rng(seed);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            for (int i = 0; i < 6; ++i) f(r, c)[i] = static_cast<unsigned char>(64 + rng() % range);
    return f;
}

class ClassPartition : public ::testing::Test {
protected:
    // reference() shares storage with f instead of copying it, so the pixels live as long as the
    // fixture holds them. reset() must come before classify(), which takes no features itself.
    void classify(const FeatureArray& f) {
        features.reference(f);
        gc.reset(features);
        gc.classify(ProgressRange());
    }
    GlobalClassification gc;
    FeatureArray features;
};

} // namespace

TEST_F(ClassPartition, EveryPixelGetsTheClassOfItsLevelKey) {
    classify(randomUpperFeatures(40, 50, 1, 12));
    for (int level = 0; level < 7; ++level) {
        LabelArray labels(40, 50);
        labels = -9;
        const int count = gc.partition(level, labels, ProgressRange());
        EXPECT_EQ(count, gc.classCount(level));
        std::map<PackedKey, int> classOfKey;
        for (int r = 0; r < 40; ++r)
            for (int c = 0; c < 50; ++c) {
                const PackedKey k = packKey(shiftKey(features(r, c), level));
                const auto at = gc.map(level).findPacked(k);
                ASSERT_NE(at, FeatureKeyMap::npos);
                EXPECT_EQ(labels(r, c), gc.map(level).entry(at).label);
                EXPECT_GE(labels(r, c), 0);
                EXPECT_LT(labels(r, c), count);
                // Pixels agreeing in the top 8 - level bits share the label.
                auto [it, added] = classOfKey.emplace(k, labels(r, c));
                // emplace leaves an existing entry alone and returns it, so a repeated key is
                // compared with the label of its first pixel.
                if (!added) {
                    EXPECT_EQ(it->second, labels(r, c));
                }
            }
    }
}

TEST_F(ClassPartition, LevelsOutsideTheRangeAreClamped) {
    classify(randomUpperFeatures(20, 30, 2, 40));
    struct Case {
        int asked, used;
    };
    // A level below 0 acts as 0 and one above 6 as 6, so 7 and 1 << 30 must both give the labels
    // and count of level 6.
    for (Case c : {Case{-1, 0}, Case{-100, 0}, Case{7, 6}, Case{9, 6}, Case{1 << 30, 6}}) {
        LabelArray got(20, 30), expected(20, 30);
        const int count = gc.partition(c.asked, got, ProgressRange());
        EXPECT_EQ(count, gc.partition(c.used, expected, ProgressRange())) << c.asked;
        EXPECT_TRUE(blitz::all(got == expected)) << c.asked;
    }
}

TEST_F(ClassPartition, ReportsAfterRowsWhoseIndexIsAMultipleOf1024) {
    // 1025 is the smallest height with a second row index that is a multiple of 1024: rows 0 and
    // 1024 report, as 0 / 1025 and 1024 / 1025.
    FeatureArray f(1025, 2);
    f = FeatureKey(3, 3, 3, 3, 3, 3);
    classify(f);
    LabelArray labels(1025, 2);
    zvtest::ProgressRecorder rec;
    ProgressRange root(&rec);
    // Creating the root range has already sent a report, so the recorder is emptied first.
    rec.reports.clear();
    rec.texts.clear();
    gc.partition(0, labels, root);
    ASSERT_EQ(rec.reports.size(), 2u);
    EXPECT_FLOAT_EQ(rec.reports[0], 0.0f);
    EXPECT_FLOAT_EQ(rec.reports[1], 1024.0f / 1025.0f);
    EXPECT_EQ(rec.texts[1], "zorvec/include/classification/GlobalClassification: 168:\n(before [partition]): ");
    EXPECT_TRUE(blitz::all(labels == 0));
}

TEST_F(ClassPartition, WritesOnlyInsideTheFeatureDomainAtAbsoluteIndices) {
    // A feature view with its own index base, into a framed label array.
    FeatureArray big = randomUpperFeatures(30, 30, 3, 6);
    // The view keeps the indices 5..14 and 7..20, so part(r, c) and frame(r, c) name the same
    // pixel. The frame reaches two further on each side to expose writes outside the domain.
    FeatureArray part = tamrel::subview(big, 5, 7, 14, 20);
    classify(part);
    LabelArray frame(blitz::Range(3, 16), blitz::Range(5, 22));
    frame = -7;
    gc.partition(0, frame, ProgressRange());
    for (int r = 3; r <= 16; ++r)
        for (int c = 5; c <= 22; ++c) {
            const bool inside = r >= 5 && r <= 14 && c >= 7 && c <= 20;
            if (!inside) {
                EXPECT_EQ(frame(r, c), -7);
            } else {
                const auto at = gc.map(0).find(part(r, c));
                ASSERT_NE(at, FeatureKeyMap::npos);
                EXPECT_EQ(frame(r, c), gc.map(0).entry(at).label);
            }
        }
    // Column 20 of the features has no place in this array, so partition must throw.
    LabelArray tooSmall(blitz::Range(5, 14), blitz::Range(7, 19));
    EXPECT_THROW(gc.partition(0, tooSmall, ProgressRange()), std::invalid_argument);
}

TEST_F(ClassPartition, UnclassifiedLevelGivesMinusOneEverywhere) {
    const FeatureArray f = randomUpperFeatures(10, 10, 4, 4);
    features.reference(f);
    gc.reset(features);
    LabelArray labels(10, 10);
    labels = 5;
    EXPECT_EQ(gc.partition(2, labels, ProgressRange()), -1);
    EXPECT_TRUE(blitz::all(labels == -1));
    // The lookups added the keys without a class and without counts.
    for (const auto& item : gc.map(2)) {
        EXPECT_EQ(item.entry.label, -1);
        EXPECT_EQ(item.entry.count, 0u);
    }
}

TEST_F(ClassPartition, EmptyFeatureArrayWritesNothing) {
    classify(FeatureArray());
    LabelArray labels(3, 3);
    labels = 4;
    EXPECT_EQ(gc.partition(0, labels, ProgressRange()), 0);
    EXPECT_TRUE(blitz::all(labels == 4));
}

TEST_F(ClassPartition, SameLabelsAndMapsForOneAndEightWorkers) {
    // Level 2 of a classified image, and level 4 of an unclassified one, whose
    // keys the partition adds itself (in storage order, whatever the workers).
    const FeatureArray f = randomUpperFeatures(150, 61, 6, 64);
    std::vector<int> results[2];
    std::vector<PackedKey> order[2];
    LabelArray labels[2];
    const int threads[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        // The count holds until this object leaves the loop body, so both classifiers of a pass
        // use the same number of workers.
        zorvec::platform::ScopedProcessorCount count(threads[i]);
        GlobalClassification g;
        g.reset(f);
        g.classify(ProgressRange());
        labels[i].resize(150, 61);
        results[i].push_back(g.partition(2, labels[i], ProgressRange()));
        GlobalClassification unclassified;
        unclassified.reset(f);
        LabelArray none(150, 61);
        results[i].push_back(unclassified.partition(4, none, ProgressRange()));
        for (const auto& item : unclassified.map(4)) order[i].push_back(item.key);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_TRUE(blitz::all(labels[0] == labels[1]));
    EXPECT_EQ(order[0], order[1]);
    // First occurrence in storage order.
    std::vector<PackedKey> expected;
    for (int r = 0; r < 150; ++r)
        for (int c = 0; c < 61; ++c) {
            const PackedKey k = packKey(shiftKey(f(r, c), 4));
            // A linear search is enough: values 64..127 shifted by 4 leave 4..7, so six channels
            // allow at most 4096 keys.
            if (std::find(expected.begin(), expected.end(), k) == expected.end()) expected.push_back(k);
        }
    EXPECT_EQ(order[0], expected);
}

TEST_F(ClassPartition, CancelFromAReportSurfacesAfterTheWorkersAndLeavesAUsableState) {
    class CancelSecond : public tamrel::utility::IiUI {
    public:
        void setProgress(float, const std::string&) override {
            if (++calls == 3) throw ZvExCancel();
        }
        int calls = 0;
    } cancel;
    FeatureArray f = randomUpperFeatures(3000, 4, 7, 3);
    classify(f);
    zorvec::platform::ScopedProcessorCount count(4);
    LabelArray labels(3000, 4);
    labels = -5;
    // Reports: the root's start, row 0, then row 1024 cancels as its band
    // (rows 1024..1055) is handed out. Bands go out top to bottom and the
    // cancel is on record before the hand-out's mutex is released, so every
    // row above 1024 is labelled and no row from 1024 on is, whatever the
    // timing of the workers.
    EXPECT_THROW(gc.partition(0, labels, ProgressRange(&cancel)), ZvExCancel);
    EXPECT_EQ(cancel.calls, 3);
    for (int r = 0; r < 3000; ++r)
        for (int c = 0; c < 4; ++c) {
            if (r < 1024) {
                ASSERT_GE(labels(r, c), 0) << r << ", " << c;
            } else {
                ASSERT_EQ(labels(r, c), -5) << r << ", " << c;
            }
        }
    // The same classifier runs again on a fresh array, to show that the cancelled pass left
    // nothing behind that disturbs the next.
    LabelArray again(3000, 4);
    gc.partition(0, again, ProgressRange());
    EXPECT_TRUE(blitz::all(again >= 0));
}
