/*
 * Checks how intervals of byte values are counted in histograms whose bins each cover 2^shift
 * values. A histogram first gets its range and shift, which fix its first and last bin, and is
 * then cleared and filled by spreading weights over intervals, or made by merging two others.
 * Small cases have their counts written out, while random ones are compared with slow per-value or
 * per-bin sums that use the same integer rounding. The last tests cover the step before this,
 * finding the interval at each pixel and the range of a whole image.
 */
#include "analysis/IntervalHistogram.h"

#include "core/ImageTypes.h"
#include "zvtest/ProgressRecorder.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace classification;

namespace {

/** A histogram with its own storage. */
struct OwnedHistogram {
    // The histogram has no bins of its own: bind points it at slot 0, so the store has to live as
    // long as the histogram does. The capacity is the limit on how many bins a range may need.
    explicit OwnedHistogram(int capacity = 256) : store(1, capacity) { h.bind(store.slot(0), capacity); }
    HistogramStore store;
    Histogram1D h;
};

// Element 0 is the bin numbered firstBin(), not bin 0, so expected vectors start at the low end of
// the range.
std::vector<int> countsOf(const Histogram1D& h) { return std::vector<int>(h.counts, h.counts + h.binCount()); }

/** Reference spreading: per value, in units of 1 / 2^s, summed per bin then shifted. */
std::vector<int> naiveSpread(int first, int last, int shift, int lo, int hi, int w) {
    // The weight is divided by hi - lo, not by the number of values, and by 1 for intervals of one
    // or two values. With w 1024, the interval 7..8 puts 1024 on both values, while 7..9 puts 512
    // on each of three.
    const int r = hi - lo >= 2 ? hi - lo : 1;
    // Scaling before dividing keeps shift extra bits of precision. For 20..70 with w 1024 and
    // shift 4, q is 16384 / 50 = 327. Bin 1 holds the twelve values 20 to 31 and gets 12 * 327 >>
    // 4 = 245.
    const int q = (w << shift) / r;
    std::vector<long long> perBin(static_cast<std::size_t>(last - first + 1), 0);
    for (int v = lo; v <= hi; ++v) perBin[static_cast<std::size_t>((v >> shift) - first)] += q;
    std::vector<int> out;
    for (std::size_t i = 0; i < perBin.size(); ++i) {
        const int bin = first + static_cast<int>(i);
        // A bin strictly inside the interval has all its 2^shift values covered, so its sum shifts
        // back to exactly q. Only the two end bins can lose a part to rounding.
        const bool inside = bin > (lo >> shift) && bin < (hi >> shift);
        out.push_back(inside ? q : static_cast<int>(perBin[i] >> shift));
    }
    return out;
}

} // namespace

// In the table w is high - low, but at least 1, and e is the exponent of the highest power of two
// within w. The expected shifts equal e + 1 - bits, raised to 0 or to minShift where that is
// larger. For 3..200 with 4 bits this is 7 + 1 - 4 = 4, and the bins run from 3 >> 4 = 0 to 200 >>
// 4 = 12.
TEST(IntervalHistogram, LevelShiftFollowsTheRange) {
    struct Case {
        int low, high, bits, minShift, shift, firstBin, lastBin;
    };
    const Case cases[] = {
        {0, 255, 4, 0, 4, 0, 15},                         // w 255, e 7: 16 bins of 16 values
        {3, 3, 4, 0, 0, 3, 3},                            // w 1, e 0: one bin
        {3, 3, 1, 0, 0, 3, 3},     {3, 3, 4, 2, 2, 0, 0}, // the minimum shift wins
        {3, 200, 4, 0, 4, 0, 12},                         // w 197, e 7
        {10, 13, 5, 0, 0, 10, 13},                        // few values: one bin per value
        {1, 255, 7, 0, 1, 0, 127},
    };
    for (const Case& c : cases) {
        OwnedHistogram o;
        computeLevelShift(o.h, c.low, c.high, c.bits, c.minShift);
        EXPECT_EQ(o.h.shift, c.shift) << c.low << ".." << c.high;
        EXPECT_EQ(o.h.firstBin(), c.firstBin);
        EXPECT_EQ(o.h.lastBin(), c.lastBin);
        EXPECT_EQ(o.h.low, c.low);
        EXPECT_EQ(o.h.high, c.high);
    }
}

TEST(IntervalHistogram, BinCapacityBoundsEveryRange) {
    for (int bits = 0; bits <= 9; ++bits)
        for (int low = 0; low < 256; low += 3)
            for (int high = low; high < 256; high += 5) {
                // Storage is exactly as large as the promised capacity for this number of bits, so
                // a range that needs one bin more would throw.
                OwnedHistogram o(histogramBinCapacity(bits));
                EXPECT_NO_THROW(computeLevelShift(o.h, low, high, bits, 0)) << bits << " " << low << " " << high;
            }
    OwnedHistogram small(4);
    // With 5 bits the range 0..255 gets shift 3 and so 32 bins, far more than the 4 available. The
    // call must throw instead of setting a range that overruns the storage.
    EXPECT_THROW(computeLevelShift(small.h, 0, 255, 5, 0), std::length_error);
}

TEST(IntervalHistogram, SpreadingShortIntervals) {
    struct Case {
        int lo, hi;
        std::vector<int> bins7to9;
    };
    for (int w : {1024, 512}) {
        const Case cases[] = {
            {7, 7, {w, 0, 0}},
            {7, 8, {w, w, 0}},
            {7, 9, {w / 2, w / 2, w / 2}},
        };
        for (const Case& c : cases) {
            OwnedHistogram o;
            // Eight bits are plenty for three values, so the shift is 0 and bin numbers equal
            // values. That is why the fine and the coarse spreading must give the same counts
            // here.
            computeLevelShift(o.h, 7, 9, 8, 0);
            ASSERT_EQ(o.h.shift, 0);
            o.h.clear();
            spreadInterval(o.h, c.lo, c.hi, w);
            EXPECT_EQ(countsOf(o.h), c.bins7to9) << c.lo << "," << c.hi << " w " << w;
            // Spreading adds to the counts already there, so without this the second check would
            // see both results summed.
            o.h.clear();
            spreadIntervalCoarse(o.h, c.lo, c.hi, w);
            EXPECT_EQ(countsOf(o.h), c.bins7to9) << "coarse " << c.lo << "," << c.hi;
        }
    }
}

TEST(IntervalHistogram, SpreadingMatchesPerValueSums) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 400; ++trial) {
        const int bits = 1 + static_cast<int>(rng() % 7);
        int low = static_cast<int>(rng() % 256), high = static_cast<int>(rng() % 256);
        if (low > high) std::swap(low, high);
        OwnedHistogram o;
        computeLevelShift(o.h, low, high, bits, 0);
        // Both ends are drawn from low..high, since spreading outside the histogram's range would
        // touch bins it does not have. The modulus is at least 1 because low and high are already
        // in order.
        int lo = low + static_cast<int>(rng() % static_cast<unsigned>(high - low + 1));
        int hi = low + static_cast<int>(rng() % static_cast<unsigned>(high - low + 1));
        if (lo > hi) std::swap(lo, hi);
        const int w = trial % 2 ? 1024 : 512;
        o.h.clear();
        spreadInterval(o.h, lo, hi, w);
        EXPECT_EQ(countsOf(o.h), naiveSpread(o.h.firstBin(), o.h.lastBin(), o.h.shift, lo, hi, w))
            << "range " << low << ".." << high << " bits " << bits << " interval " << lo << "," << hi;
    }
}

TEST(IntervalHistogram, CoarseSpreadingAddsToGivenBinsAndSkipsReversedPairs) {
    OwnedHistogram o;
    computeLevelShift(o.h, 0, 255, 4, 0);
    o.h.clear();
    // The coarse variant takes bin numbers, so the values are shifted first: 20 >> 4 = 1 and 70 >>
    // 4 = 4.
    const IntervalPair p = shiftPair(IntervalPair{20, 70}, o.h.shift);
    EXPECT_EQ(p, (IntervalPair{1, 4}));
    spreadIntervalCoarse(o.h, p.low, p.high, 1024);
    std::vector<int> expect(16, 0);
    // The divisor is the distance between the bins, 4 - 1 = 3, so each of the four bins gets 341.
    // This differs from spreading by value, where 20..70 is divided by 50.
    for (int b = 1; b <= 4; ++b) expect[static_cast<std::size_t>(b)] = 1024 / 3;
    EXPECT_EQ(countsOf(o.h), expect);
    // Low above high stands for no interval at all, and the counts must stay as they were.
    spreadIntervalCoarse(o.h, 5, 4, 1024);
    EXPECT_EQ(countsOf(o.h), expect);
}

TEST(IntervalHistogram, ClearAndAssign) {
    OwnedHistogram a, b;
    computeLevelShift(a.h, 10, 40, 3, 0);
    a.h.clear();
    spreadInterval(a.h, 10, 40, 1024);
    a.h.firstMode = 5;
    // Differs from the source's 5, so the check after the copy can tell a kept mode from a copied
    // one.
    b.h.firstMode = 9;
    b.h.assign(a.h);
    EXPECT_EQ(b.h.shift, a.h.shift);
    EXPECT_EQ(b.h.low, 10);
    EXPECT_EQ(b.h.high, 40);
    EXPECT_EQ(countsOf(b.h), countsOf(a.h));
    EXPECT_EQ(b.h.firstMode, 9) << "modes are not part of the copy";
    b.h.clear();
    // Clearing zeroes the counts but keeps range and shift, so the number of bins is still valid
    // afterwards.
    EXPECT_EQ(countsOf(b.h), std::vector<int>(static_cast<std::size_t>(b.h.binCount()), 0));
}

TEST(IntervalHistogram, MergeSameShiftLeavesGapsEmpty) {
    OwnedHistogram a, b, d;
    computeLevelShift(a.h, 2, 4, 8, 0);
    computeLevelShift(b.h, 9, 10, 8, 0);
    for (int i = 0; i < 3; ++i) a.h.counts[i] = 1 + i;
    for (int i = 0; i < 2; ++i) b.h.counts[i] = 10 + i;
    // The joint range 2..10 still has shift 0, so it needs nine bins. Values 5 to 8 belong to
    // neither input and must be written as zeros, not left with whatever the storage held.
    mergeHistograms(d.h, a.h, b.h, 8, 0);
    EXPECT_EQ(d.h.low, 2);
    EXPECT_EQ(d.h.high, 10);
    EXPECT_EQ(countsOf(d.h), (std::vector<int>{1, 2, 3, 0, 0, 0, 0, 10, 11}));
}

TEST(IntervalHistogram, MergeOfTwoOneBinHistogramsRebins) {
    OwnedHistogram a, b, d;
    computeLevelShift(a.h, 3, 3, 4, 0);
    computeLevelShift(b.h, 200, 200, 4, 0);
    a.h.counts[0] = 5;
    b.h.counts[0] = 7;
    // Each input has shift 0 and one bin, but the range 3..200 needs shift 4. Both counts must
    // move to coarser bins, 3 >> 4 = 0 and 200 >> 4 = 12, so neither input can be copied as it
    // stands.
    mergeHistograms(d.h, a.h, b.h, 4, 0);
    EXPECT_EQ(d.h.shift, 4);
    EXPECT_EQ(d.h.firstBin(), 0);
    EXPECT_EQ(d.h.lastBin(), 12);
    std::vector<int> expect(13, 0);
    expect[0] = 5;
    expect[12] = 7;
    EXPECT_EQ(countsOf(d.h), expect);
}

TEST(IntervalHistogram, MergeMatchesPerValueRebinning) {
    // Whichever input already has the result's shift, the counts are the sums
    // of the inputs' bins re-binned to the result's shift.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        const int bits = 2 + static_cast<int>(rng() % 5);
        OwnedHistogram in[2], d;
        for (auto& o : in) {
            int lo = static_cast<int>(rng() % 256), hi = static_cast<int>(rng() % 256);
            if (lo > hi) std::swap(lo, hi);
            computeLevelShift(o.h, lo, hi, bits, 0);
            for (int i = 0; i < o.h.binCount(); ++i) o.h.counts[i] = static_cast<int>(rng() % 1000);
        }
        mergeHistograms(d.h, in[0].h, in[1].h, bits, 0);
        std::vector<int> expect(static_cast<std::size_t>(d.h.binCount()), 0);
        // The joint range is at least as wide as each input's, so the result's shift is not
        // smaller than theirs and the shift difference below is not negative.
        for (auto& o : in)
            for (int b = o.h.firstBin(); b <= o.h.lastBin(); ++b)
                expect[static_cast<std::size_t>((b >> (d.h.shift - o.h.shift)) - d.h.firstBin())] += o.h.at(b);
        EXPECT_EQ(countsOf(d.h), expect) << "trial " << trial;
        EXPECT_EQ(d.h.low, std::min(in[0].h.low, in[1].h.low));
        EXPECT_EQ(d.h.high, std::max(in[0].h.high, in[1].h.high));
    }
}

TEST(IntervalHistogram, IntervalImageHoldsTwoByTwoRanges) {
    std::mt19937 rng(3);
    // Lower bounds of 5 and -2 catch code that assumes arrays start at index 0.
    blitz::Array<unsigned char, 2> s(blitz::Range(5, 11), blitz::Range(-2, 6));
    for (int i = s.lbound(0); i <= s.ubound(0); ++i)
        for (int j = s.lbound(1); j <= s.ubound(1); ++j) s(i, j) = static_cast<unsigned char>(rng() % 256);
    IntervalImage p(blitz::Range(5, 11), blitz::Range(-2, 6));
    zvtest::QuietProgressRecorder ui;
    intervalImage(s, p, morphology::ProgressSpan{&ui, 0.2f, 0.6f});
    ASSERT_EQ(ui.reports.size(), 1u);
    // The single report lies halfway through the given span: 0.2 + 0.4 / 2.
    EXPECT_FLOAT_EQ(ui.reports[0], 0.4f);
    for (int i = s.lbound(0); i <= s.ubound(0); ++i)
        for (int j = s.lbound(1); j <= s.ubound(1); ++j) {
            int lo = 255, hi = 0, n = 0;
            // The window covers the pixel and its next neighbours down and to the right, and is
            // cut off at the last row and column. The last corner pixel is its own minimum and
            // maximum.
            for (int di = 0; di <= 1; ++di)
                for (int dj = 0; dj <= 1; ++dj)
                    if (i + di <= s.ubound(0) && j + dj <= s.ubound(1)) {
                        lo = std::min<int>(lo, s(i + di, j + dj));
                        hi = std::max<int>(hi, s(i + di, j + dj));
                        ++n;
                    }
            EXPECT_EQ(p(i, j).low, lo) << i << "," << j;
            EXPECT_EQ(p(i, j).high, hi) << i << "," << j;
            const bool edge = i == s.ubound(0) || j == s.ubound(1);
            // Checks the reference loop itself: fewer than four pixels contribute only on the last
            // row or column.
            EXPECT_EQ(n < 4, edge);
        }
}

TEST(IntervalHistogram, RangesFromIntervalsAndValues) {
    IntervalImage p(2, 3);
    p = IntervalPair{50, 60};
    p(1, 2) = IntervalPair{40, 90};
    OwnedHistogram a;
    // One differing pixel widens the range on both sides. The minimum shift of 1 has no effect,
    // because 5 + 1 - 4 = 2 is larger.
    setRangeFromIntervals(p, a.h, 4, 1);
    EXPECT_EQ(a.h.low, 40);
    EXPECT_EQ(a.h.high, 90);
    EXPECT_EQ(a.h.shift, 2); // w 50, e 5

    blitz::Array<unsigned char, 2> v(3, 3);
    v = 17;
    OwnedHistogram b;
    setRangeFromValues(v, b.h, 5);
    EXPECT_EQ(b.h.binCount(), 1) << "a constant channel has a single bin";
    EXPECT_EQ(b.h.low, 17);
}
