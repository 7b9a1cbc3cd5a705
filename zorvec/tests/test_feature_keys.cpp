/*
 * Six-byte feature keys are counted into histograms at seven levels, where level L drops the
 * lowest L bits of each byte, and these tests check that counting from the bottom up. The first
 * ones compare packed keys with bytewise shifts and the key map with a std::map. The fixture then
 * feeds a feature array through reset and buildHistograms, which counts level 0 from the pixels
 * and each further level from the one before it. Results are compared with a direct count of the
 * pixels, and a recording receiver checks the order and fractions of the progress reports.
 */
#include "analysis/FeatureKey.h"
#include "analysis/FeatureKeyMap.h"
#include "analysis/GlobalClassification.h"
#include "core/Progress.h"
#include "zvtest/AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace classification;

namespace {

using zvtest::makeKey;

struct Report {
    float fraction;
    std::string text;
};

/** Keeps every report it receives. */
class Recorder : public tamrel::utility::IiUI {
public:
    void setProgress(float fraction, const std::string& text) override { reports.push_back({fraction, text}); }
    // The tests below compare report texts as well as fractions, so this receiver asks for them.
    bool wantsText() const override { return true; }
    std::vector<Report> reports;
};

// The same seed gives the same array. A small range forces keys together at higher levels: with
// range 8 every byte is at most 7, so from level 3 on all keys are equal.
FeatureArray randomFeatures(int rows, int cols, unsigned seed, int range = 256) {
    FeatureArray f(rows, cols);
    std::mt19937 rng(seed);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            for (int i = 0; i < 6; ++i) f(r, c)[i] = static_cast<unsigned char>(rng() % range);
    return f;
}

/** Counts of every level key, counted naively. */
std::map<PackedKey, std::uint32_t> naiveCounts(const FeatureArray& f, int level) {
    // Each level is computed straight from the pixels, so an error passed down the subsample chain
    // cannot hide here. The loops use the array's own bounds, which lets views with a shifted
    // index base be counted too.
    std::map<PackedKey, std::uint32_t> counts;
    for (int r = f.lbound(0); r <= f.ubound(0); ++r)
        for (int c = f.lbound(1); c <= f.ubound(1); ++c) ++counts[packKey(shiftKey(f(r, c), level))];
    return counts;
}

std::map<PackedKey, std::uint32_t> mapCounts(const FeatureKeyMap& m) {
    std::map<PackedKey, std::uint32_t> counts;
    // Sorting by key removes the insertion order, so the result can be compared with naiveCounts.
    // Counts are assigned, not added, so a key stored twice would lose pixels and fail the
    // comparison.
    for (const auto& item : m) counts[item.key] = item.entry.count;
    return counts;
}

} // namespace

TEST(FeatureKey, PackingAndShiftingAgreeWithBytewiseShifts) {
    std::mt19937 rng(7);
    for (int t = 0; t < 2000; ++t) {
        FeatureKey k;
        for (int i = 0; i < 6; ++i) k[i] = static_cast<unsigned char>(rng());
        const PackedKey p = packKey(k);
        EXPECT_EQ(packKeyBytes(k.data()), p);
        EXPECT_TRUE(blitz::all(unpackKey(p) == k));
        for (int bits = 0; bits <= 8; ++bits) {
            const FeatureKey s = shiftKey(k, bits);
            for (int i = 0; i < 6; ++i) ASSERT_EQ(s[i], bits >= 8 ? 0 : k[i] >> bits);
            // A plain shift of the whole word would carry low bits of one byte into its neighbour:
            // 0x0100 shifted by 1 is 0x0080, while shifting byte by byte gives 0. The packed shift
            // has to clear such bits.
            ASSERT_EQ(shiftPackedKey(p, bits), packKey(s)) << "bits " << bits;
        }
        // Shifting by one bit L times equals shifting by L bits.
        PackedKey step = p;
        // The histogram chain depends on this, since each level is derived from the previous one
        // by a single one-bit shift.
        for (int level = 1; level <= 6; ++level) {
            step = shiftPackedKey(step, 1);
            ASSERT_EQ(step, shiftPackedKey(p, level));
        }
    }
}

TEST(FeatureKeyMap, FindOrAddInsertsAbsentKeysWithNoClassAndNoCount) {
    FeatureKeyMap m;
    const FeatureKey k = makeKey(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(m.find(k), FeatureKeyMap::npos);
    // The entry is changed through the reference, and the lookups that follow must see count 9 and
    // label 3, so the reference has to point into the map itself.
    HistogramEntry& e = m.findOrAdd(k);
    EXPECT_EQ(e.label, -1);
    EXPECT_EQ(e.count, 0u);
    e.count = 9;
    e.label = 3;
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.findOrAdd(k).count, 9u);
    EXPECT_EQ(m.size(), 1u);
    ASSERT_NE(m.find(k), FeatureKeyMap::npos);
    EXPECT_EQ(m.entry(m.find(k)).label, 3);
    EXPECT_EQ(m.find(makeKey(1, 2, 3, 4, 5, 7)), FeatureKeyMap::npos);
    // The initialiser order is label, then count. The position returned by insert must address the
    // new entry directly.
    const auto at = m.insert(makeKey(0, 0, 0, 0, 0, 0), HistogramEntry{5, 11});
    EXPECT_EQ(m.entry(at).label, 5);
    EXPECT_EQ(m.entry(m.find(makeKey(0, 0, 0, 0, 0, 0))).count, 11u);
}

TEST(FeatureKeyMap, ManyKeysKeepInsertionOrderAndMatchAReferenceMap) {
    FeatureKeyMap m;
    std::map<PackedKey, std::uint32_t> reference;
    std::vector<PackedKey> order;
    std::mt19937_64 rng(11);
    // The mask used below leaves 15 free bits, so at most 32768 different keys occur and each is
    // drawn about nine times on average.
    for (int i = 0; i < 300000; ++i) {
        // Many repeats and near-identical keys, as in photographs.
        const PackedKey k = rng() & 0x0000070307030703ULL;
        auto pos = m.findOrAddPosition(k);
        // The lookup must come before the increment on the next line, because operator[] would
        // insert the key and hide that it is new.
        if (reference.find(k) == reference.end()) order.push_back(k);
        ++reference[k];
        ++m.entry(pos).count;
        ASSERT_LE(m.size() * 2, m.tableSize()) << "the table stays at most half full";
    }
    // This has to be an ASSERT: the loop below indexes order by map position and would run past
    // its end if the map held extra entries.
    ASSERT_EQ(m.size(), reference.size());
    std::size_t i = 0;
    for (const auto& item : m) {
        ASSERT_EQ(item.key, order[i]) << "iteration follows insertion";
        ASSERT_EQ(item.entry.count, reference[item.key]);
        ASSERT_EQ(m.findPacked(item.key), i);
        ++i;
    }
    // Clearing also shrinks the table to its smallest size, and keys found before must be gone.
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.tableSize(), FeatureKeyMap::kSmallestTable);
    EXPECT_EQ(m.findPacked(order[0]), FeatureKeyMap::npos);
}

namespace {

class LevelCounting : public ::testing::Test {
protected:
    /** Counts the histograms of f into a fresh classification. */
    void count(const FeatureArray& f, tamrel::utility::IiUI* receiver = nullptr) {
        // The features must be handed over by reset before the histograms are built from them. A
        // null receiver simply runs the count without reports.
        gc.reset(f);
        gc.buildHistograms(ProgressRange(receiver));
    }
    GlobalClassification gc;
};

} // namespace

TEST_F(LevelCounting, OneKeyEverywhereGivesOneEntryPerLevelWithThePixelCount) {
    FeatureArray f(13, 17);
    f = makeKey(200, 17, 255, 0, 99, 128);
    count(f);
    for (int level = 0; level < 7; ++level) {
        ASSERT_EQ(gc.map(level).size(), 1u) << level;
        EXPECT_EQ(gc.map(level).begin()->entry.count, 13u * 17u);
        EXPECT_EQ(gc.map(level).begin()->entry.label, -1);
        // At level 6 the bytes 200, 17, 255, 0, 99, 128 become 3, 0, 3, 0, 1, 2.
        EXPECT_TRUE(blitz::all(gc.map(level).key(0) == shiftKey(makeKey(200, 17, 255, 0, 99, 128), level)));
    }
}

TEST_F(LevelCounting, KeysDifferingInTheLowestBitMergeAtLevelOne) {
    FeatureArray f(4, 10);
    // The values 9 and 8 both become 4 after one shift. Level 0 therefore holds 12 pixels with 9
    // and 28 with 8, and level 1 holds one entry of 40.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 10; ++c) f(r, c) = makeKey(8, 8, 8, 8, c < 3 ? 9 : 8, 8);
    count(f);
    EXPECT_EQ(gc.map(0).size(), 2u);
    ASSERT_EQ(gc.map(1).size(), 1u);
    EXPECT_EQ(gc.map(1).begin()->entry.count, 40u);
    EXPECT_EQ(gc.map(0).entry(gc.map(0).find(makeKey(8, 8, 8, 8, 9, 8))).count, 12u);
}

TEST_F(LevelCounting, EveryLevelMatchesNaiveCountingAndLevelSixIsSmall) {
    const FeatureArray f = randomFeatures(120, 90, 3);
    count(f);
    for (int level = 0; level < 7; ++level) EXPECT_EQ(mapCounts(gc.map(level)), naiveCounts(f, level)) << level;
    // After six shifts a byte can only be 0 to 3, so there are at most 4^6 = 4096 keys however
    // large the image is.
    EXPECT_LE(gc.map(6).size(), 4096u);
    for (const auto& item : gc.map(6))
        for (int i = 0; i < 6; ++i) EXPECT_LE((item.key >> (8 * i)) & 0xff, 3u);
}

TEST_F(LevelCounting, ViewsWithOwnIndexBaseAreCountedInPlace) {
    FeatureArray big = randomFeatures(60, 70, 5, 8);
    // Both bounds are inclusive, so the view covers 30 x 40 pixels and its indices start at (10,
    // 20), not at zero.
    FeatureArray part = tamrel::subview(big, 10, 20, 39, 59);
    count(part);
    for (int level = 0; level < 7; ++level) EXPECT_EQ(mapCounts(gc.map(level)), naiveCounts(part, level));
}

TEST_F(LevelCounting, LevelZeroReportsAfterRowsWhoseIndexIsAMultipleOf2048) {
    FeatureArray f(2049, 1);
    f = makeKey(1, 1, 1, 1, 1, 1);
    gc.reset(f);
    Recorder rec;
    ProgressRange root(&rec);
    // The start report sent by the root range is dropped, so only the reports of histogram itself
    // are counted.
    rec.reports.clear();
    gc.histogram(gc.map(0), root);
    ASSERT_EQ(rec.reports.size(), 2u);
    EXPECT_FLOAT_EQ(rec.reports[0].fraction, 0.0f);
    // The fraction is the row index over the row count, so this step does not reach 1 by itself
    // even at the last row.
    EXPECT_FLOAT_EQ(rec.reports[1].fraction, 2048.0f / 2049.0f);
    EXPECT_EQ(rec.reports[0].text, "zorvec/include/classification/GlobalClassification: 208:\n(before [histogram]): ");
}

TEST(HistogramSubsample, ReportsEvery65535EntriesThenTheEnd) {
    FeatureKeyMap source, destination;
    // The keys 0 to 65535 fill two bytes. One shift leaves 128 values in each, so the entries
    // merge in groups of four into 16384 while the total count stays 65536.
    for (std::uint32_t i = 0; i < 65536; ++i) source.insertPacked(i, HistogramEntry{-1, 1});
    Recorder rec;
    ProgressRange root(&rec);
    rec.reports.clear();
    GlobalClassification::histogramSubsample(source, destination, root);
    ASSERT_EQ(rec.reports.size(), 3u);
    EXPECT_FLOAT_EQ(rec.reports[0].fraction, 0.0f);
    EXPECT_FLOAT_EQ(rec.reports[1].fraction, 65535.0f / 65536.0f);
    EXPECT_FLOAT_EQ(rec.reports[2].fraction, 1.0f);
    EXPECT_NE(rec.reports[1].text.find(": 232:\n(before [histogram subsample internal]"), std::string::npos);
    EXPECT_NE(rec.reports[2].text.find(": 234:\n(before [histogram subsample]"), std::string::npos);
    std::uint32_t total = 0;
    for (const auto& item : destination) {
        total += item.entry.count;
        EXPECT_EQ(item.entry.label, -1);
    }
    EXPECT_EQ(total, 65536u);
}

TEST_F(LevelCounting, EmptyFeatureArrayStillReportsEachStepOfTheChain) {
    Recorder rec;
    count(FeatureArray(), &rec);
    for (int level = 0; level < 7; ++level) EXPECT_TRUE(gc.map(level).empty());
    // The start report of the root range, then the end of each subsample step:
    // the levels take 1/2, 1/4, ..., 1/64 and 1/64 of the range.
    std::vector<float> fractions;
    for (const auto& r : rec.reports) fractions.push_back(r.fraction);
    // With no rows and no entries only the ends of the six subsample steps report. The first of
    // them follows level 0's half and takes a quarter, so it ends at 0.75.
    const std::vector<float> expected = {0.0f, 0.75f, 0.875f, 0.9375f, 0.96875f, 0.984375f, 1.0f};
    ASSERT_EQ(fractions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(fractions[i], expected[i]) << i;
}

TEST_F(LevelCounting, SubsampleChainFractionsOfANonEmptyImage) {
    // 4097 rows of one column: level 0 reports after rows 0, 2048 and 4096
    // within the first half, then each subsample step reports its start
    // (entry 0) and its end.
    FeatureArray f(4097, 1);
    f = makeKey(3, 3, 3, 3, 3, 3);
    Recorder rec;
    count(f, &rec);
    std::vector<float> fractions;
    for (const auto& r : rec.reports) fractions.push_back(r.fraction);
    // The two leading zeros are the root's start report and row 0. From 0.5 on, inner values come
    // in pairs because the end of one subsample step is the start of the next; 0.5 and 1 stand
    // alone.
    const std::vector<float> expected = {
        0.0f,    0.0f,    0.5f * 2048 / 4097, 0.5f * 4096 / 4097, 0.5f,      0.75f,     0.75f, 0.875f, 0.875f,
        0.9375f, 0.9375f, 0.96875f,           0.96875f,           0.984375f, 0.984375f, 1.0f};
    ASSERT_EQ(fractions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(fractions[i], expected[i]) << i;
}
