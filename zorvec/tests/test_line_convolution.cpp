/*
 * Checks the sliding-window combination of image lines, in which each result element joins the n
 * source elements ending at its own index. The fast routines for the two dimensions are run with
 * byte maximum, byte minimum, mask union and histogram merging, and compared with plain loops.
 * Destinations are filled with a known value beforehand, so the tests also see which elements stay
 * unwritten. The returned box tells which elements have a full window, and it can be empty.
 */
#include "core/convolve.h"

#include "analysis/IntervalHistogram.h"
#include "core/ImageTypes.h"
#include "zvtest/ProgressRecorder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using morphology::convolveLineFast;
using morphology::convolveLineFastDim1;
using tamrel::IntBox;

namespace {

// Gives an array with the same bounds but no defined contents, so callers have to assign or bind
// its elements before reading them.
template <class T, class U>
blitz::Array<T, 2> over(const blitz::Array<U, 2>& a) {
    return blitz::Array<T, 2>(a.lbound(), a.extent());
}

// Values run from 0 to modulo - 1. The first indices are free and may be negative, so that code
// which counts from 0 fails.
template <class T>
blitz::Array<T, 2> randomArray(std::mt19937& rng, int row0, int rows, int col0, int cols, int modulo) {
    blitz::Array<T, 2> a(blitz::Range(row0, row0 + rows - 1), blitz::Range(col0, col0 + cols - 1));
    for (int i = a.lbound(0); i <= a.ubound(0); ++i)
        for (int j = a.lbound(1); j <= a.ubound(1); ++j)
            a(i, j) = static_cast<T>(rng() % static_cast<unsigned>(modulo));
    return a;
}

/** The trailing-window result of a naive loop along dimension dim. */
template <class T, class Op>
blitz::Array<T, 2> naive(const blitz::Array<T, 2>& s, int n, const Op& op, int dim, const T& untouched) {
    // Starts as a copy of the untouched value in every element, so comparing whole arrays also
    // proves that the fast routine wrote nothing outside its box.
    blitz::Array<T, 2> out = over<T>(s);
    out = untouched;
    for (int i = s.lbound(0); i <= s.ubound(0); ++i)
        for (int j = s.lbound(1); j <= s.ubound(1); ++j) {
            // With n 3 and index 5 the window is 3..5. If it would start before the array there is
            // no result, and the element keeps its untouched value.
            const int first = (dim == 0 ? i : j) - n + 1;
            if (first < s.lbound(dim)) continue;
            T acc = dim == 0 ? s(first, j) : s(i, first);
            for (int k = first + 1; k <= (dim == 0 ? i : j); ++k) {
                // The result goes to a separate variable, so the reference does not depend on
                // combine accepting its output as one of its inputs.
                T next;
                op.combine(next, acc, dim == 0 ? s(k, j) : s(i, k));
                acc = next;
            }
            out(i, j) = acc;
        }
    return out;
}

// The bounds are compared first, because the loop indexes b with a's bounds. A failed assertion
// leaves only this helper, so the calling test goes on with its next case.
template <class T>
void expectEqualArrays(const blitz::Array<T, 2>& a, const blitz::Array<T, 2>& b, const std::string& what) {
    ASSERT_EQ(IntBox::domainOf(a), IntBox::domainOf(b)) << what;
    for (int i = a.lbound(0); i <= a.ubound(0); ++i)
        for (int j = a.lbound(1); j <= a.ubound(1); ++j) ASSERT_EQ(a(i, j), b(i, j)) << what << " at " << i << "," << j;
}

} // namespace

TEST(LineConvolution, ByteMaximumExample) {
    const unsigned char line[] = {3, 1, 4, 1, 5, 9, 2, 6};
    blitz::Array<unsigned char, 2> s(8, 1);
    for (int i = 0; i < 8; ++i) s(i, 0) = line[i];
    blitz::Array<unsigned char, 2> d(8, 1);
    // The value 77 is not in the line, so finding it at indices 0 and 1 shows that elements
    // without a full window are left alone.
    d = 77;
    const IntBox r = convolveLineFast(s, 3, morphology::ByteMaximum{}, d);
    EXPECT_EQ(r, IntBox::fromBounds(2, 0, 7, 0));
    // Index 4 sees 4, 1, 5 and gives 5. Index 7 sees 9, 2, 6 and still gives 9, two places after
    // the 9 itself.
    const unsigned char expect[] = {77, 77, 4, 4, 5, 9, 9, 9};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(d(i, 0), expect[i]) << i;
}

TEST(LineConvolution, AgreesWithNaiveLoopInBothDimensions) {
    std::mt19937 rng(42);
    struct Shape {
        int row0, rows, col0, cols;
    };
    // The shapes include negative and large first indices. One has a single row, so along
    // dimension 0 any window longer than 1 must give an empty box.
    const Shape shapes[] = {{0, 8, 0, 5}, {3, 17, -4, 9}, {-7, 1, 2, 30}, {100, 33, 129, 12}, {0, 130, 0, 3}};
    for (const Shape& sh : shapes)
        for (int n = 1; n <= 9; ++n)
            for (int dim = 0; dim < 2; ++dim) {
                const std::string what = "n " + std::to_string(n) + " dim " + std::to_string(dim) + " shape " +
                                         std::to_string(sh.rows) + "x" + std::to_string(sh.cols);
                {
                    auto s = randomArray<unsigned char>(rng, sh.row0, sh.rows, sh.col0, sh.cols, 256);
                    blitz::Array<unsigned char, 2> d = over<unsigned char>(s);
                    d = 200;
                    const IntBox r = dim == 0 ? convolveLineFast(s, n, morphology::ByteMaximum{}, d)
                                              : convolveLineFastDim1(s, n, morphology::ByteMaximum{}, d);
                    expectEqualArrays(d, naive(s, n, morphology::ByteMaximum{}, dim, (unsigned char)200),
                                      "max " + what);
                    IntBox expectBox = IntBox::domainOf(s);
                    // The first n - 1 indices have no full window. Rows 3..19 with n 9 leave
                    // 11..19, and a lower bound past the upper one means an empty box.
                    expectBox.lower[dim] += n - 1;
                    // An empty box may be described by different bounds, so only its emptiness is
                    // compared.
                    if (expectBox.empty())
                        EXPECT_TRUE(r.empty()) << what;
                    else
                        EXPECT_EQ(r, expectBox) << what;
                }
                {
                    auto s = randomArray<unsigned char>(rng, sh.row0, sh.rows, sh.col0, sh.cols, 256);
                    blitz::Array<unsigned char, 2> d = over<unsigned char>(s);
                    d = 9;
                    if (dim == 0)
                        convolveLineFast(s, n, morphology::ByteMinimum{}, d);
                    else
                        convolveLineFastDim1(s, n, morphology::ByteMinimum{}, d);
                    expectEqualArrays(d, naive(s, n, morphology::ByteMinimum{}, dim, (unsigned char)9), "min " + what);
                }
                {
                    auto s = randomArray<int>(rng, sh.row0, sh.rows, sh.col0, sh.cols, 2);
                    // Mostly zeros, so that the union is not trivially 1.
                    for (int i = s.lbound(0); i <= s.ubound(0); ++i)
                        for (int j = s.lbound(1); j <= s.ubound(1); ++j)
                            if (rng() % 4) s(i, j) = 0;
                    blitz::Array<int, 2> d = over<int>(s);
                    // Outside the data's 0 and 1, so an unwritten element cannot pass for a
                    // result.
                    d = -5;
                    if (dim == 0)
                        convolveLineFast(s, n, morphology::MaskUnion{}, d);
                    else
                        convolveLineFastDim1(s, n, morphology::MaskUnion{}, d);
                    expectEqualArrays(d, naive(s, n, morphology::MaskUnion{}, dim, -5), "union " + what);
                }
            }
}

TEST(LineConvolution, InPlaceWholeLineAndOversizedWindow) {
    std::mt19937 rng(5);
    auto s = randomArray<unsigned char>(rng, 2, 6, 1, 4, 256);
    blitz::Array<unsigned char, 2> copy = over<unsigned char>(s);
    // Assignment copies the values into separate memory. Constructing one blitz array from another
    // would share the data, and the in-place run below would then change the reference as well.
    copy = s;
    const auto expect = naive(copy, 3, morphology::ByteMaximum{}, 0, (unsigned char)0);
    convolveLineFast(s, 3, morphology::ByteMaximum{}, s); // source and destination the same view
    // The first row with a full window is 2 + 3 - 1 = 4. Writing in place must not disturb source
    // values that a later window still needs.
    for (int i = 4; i <= 7; ++i)
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(s(i, j), expect(i, j));
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(s(2, j), copy(2, j)) << "rows before the result box are kept";

    // n = L: one element per line at the last index, combining the whole line.
    blitz::Array<unsigned char, 2> d = over<unsigned char>(copy);
    d = 0;
    // The rows are 2..7, so a window of 6 fits once and the box is row 7 alone.
    EXPECT_EQ(convolveLineFast(copy, 6, morphology::ByteMaximum{}, d), IntBox::fromBounds(7, 1, 7, 4));
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(d(7, j), blitz::max(copy(blitz::Range::all(), j)));

    // n > L: empty box, nothing written.
    d = 1;
    zvtest::ProgressRecorder ui;
    EXPECT_TRUE(convolveLineFast(copy, 7, morphology::ByteMaximum{}, d, {&ui, 0, 1}).empty());
    // Six rows of four ones add up to 24, so no element was written.
    EXPECT_EQ(blitz::sum(d), 24);
    // With no work to do there must be no progress report either.
    EXPECT_TRUE(ui.reports.empty());

    // n = 1: a copy.
    d = 0;
    convolveLineFastDim1(copy, 1, morphology::ByteMinimum{}, d);
    expectEqualArrays(d, copy, "n 1");
}

TEST(LineConvolution, ProgressOnMultiplesOf128Only) {
    blitz::Array<unsigned char, 2> s(blitz::Range(0, 3), blitz::Range(1, 100));
    s = 1;
    zvtest::ProgressRecorder ui;
    convolveLineFast(s, 2, morphology::ByteMaximum{}, s, {&ui, 0.0f, 1.0f});
    // Reports depend on the column index itself, not on how many columns are done, so even the
    // first column gives none here.
    EXPECT_TRUE(ui.reports.empty()) << "columns 1..100 hold no multiple of 128";

    blitz::Array<unsigned char, 2> t(blitz::Range(0, 3), blitz::Range(0, 299));
    t = 1;
    convolveLineFast(t, 2, morphology::ByteMaximum{}, t, {&ui, 0.5f, 1.0f});
    ASSERT_EQ(ui.reports.size(), 3u); // j = 0, 128, 256
    // A report counts the current column as done: (j + 1) / 300 of the span, which starts at 0.5
    // and is 0.5 long. Column 128 therefore reports 129 / 300.
    EXPECT_FLOAT_EQ(ui.reports[0], 0.5f + 0.5f * (1.0f / 300));
    EXPECT_FLOAT_EQ(ui.reports[1], 0.5f + 0.5f * (129.0f / 300));
    EXPECT_EQ(ui.texts[0], "zorvec/include/morphology/convolve: 312:\n(before [convolve line fast]): ");
}

TEST(LineConvolution, HistogramMergeMatchesNaiveMerges) {
    using classification::Histogram1D;
    using classification::HistogramStore;
    std::mt19937 rng(9);
    const int rows = 7, cols = 5;
    // Two slots for each cell, one for the input and one for the result, 70 in all. Without
    // separate storage, writing a result could overwrite the bins of an input that later windows
    // read.
    HistogramStore store(rows * cols * 2, 256);
    blitz::Array<Histogram1D, 2> grid(blitz::Range(2, 2 + rows - 1), blitz::Range(-1, cols - 2));
    blitz::Array<Histogram1D, 2> out = over<Histogram1D>(grid);
    std::size_t slot = 0;
    for (int i = grid.lbound(0); i <= grid.ubound(0); ++i)
        for (int j = grid.lbound(1); j <= grid.ubound(1); ++j) {
            grid(i, j).bind(store.slot(slot++), 256);
            out(i, j).bind(store.slot(slot++), 256);
            int lo = static_cast<int>(rng() % 256), hi = static_cast<int>(rng() % 256);
            if (lo > hi) std::swap(lo, hi);
            classification::computeLevelShift(grid(i, j), lo, hi, 4, 0);
            for (int b = 0; b < grid(i, j).binCount(); ++b) grid(i, j).counts[b] = static_cast<int>(rng() % 100);
        }
    // The same bits and minimum shift as were used for the inputs, so the shift of a merged
    // histogram is not below that of its parts.
    const classification::HistogramMerge merge{4, 0};
    for (int dim = 0; dim < 2; ++dim)
        for (int n = 1; n <= 4; ++n) {
            // The results are reused from round to round and cells outside the box may hold older
            // merges, so the checks stay within the returned box. The longest window, 4, still
            // fits the 7 rows and the 5 columns, so the box is not empty.
            const IntBox r =
                dim == 0 ? convolveLineFast(grid, n, merge, out) : convolveLineFastDim1(grid, n, merge, out);
            for (int i = r.lower[0]; i <= r.upper[0]; ++i)
                for (int j = r.lower[1]; j <= r.upper[1]; ++j) {
                    // Sum of the window per value, rebinned to the result's shift.
                    const Histogram1D& h = out(i, j);
                    std::vector<int> expect(static_cast<std::size_t>(h.binCount()), 0);
                    // Start values that any input range replaces, so after the loop they hold the
                    // joint range of the window.
                    int lo = 255, hi = 0;
                    // Walks back from the result's own index, since the window trails it. Each bin
                    // number is shifted by the difference between the two shifts and then counted
                    // from the result's first bin: bin 9 at shift 1 becomes bin 2 at shift 3.
                    for (int k = 0; k < n; ++k) {
                        const Histogram1D& in = dim == 0 ? grid(i - k, j) : grid(i, j - k);
                        lo = std::min(lo, in.low);
                        hi = std::max(hi, in.high);
                        for (int b = in.firstBin(); b <= in.lastBin(); ++b)
                            expect[static_cast<std::size_t>((b >> (h.shift - in.shift)) - h.firstBin())] += in.at(b);
                    }
                    EXPECT_EQ(h.low, lo);
                    EXPECT_EQ(h.high, hi);
                    EXPECT_EQ(std::vector<int>(h.counts, h.counts + h.binCount()), expect)
                        << "dim " << dim << " n " << n << " at " << i << "," << j;
                }
        }
}
