// Replicating a box's edge over the rest of an array, for every element type
// the texture filter and the matting use it with.
#include "analysis/TextureFilter.h"
#include "core/BorderExtension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

namespace tc = ::classification;
using tamrel::IntBox;
using ByteArray = blitz::Array<unsigned char, 2>;
using PairArray = blitz::Array<tc::BytePair, 2>;
using Key = blitz::TinyVector<unsigned char, 6>;

/** A rows x cols array based at (base0, base1) with uniform values 0..maxValue. */
template <typename T>
blitz::Array<T, 2> randomArray(int rows, int cols, int base0, int base1, int maxValue, unsigned seed) {
    // Blitz ranges include their last index, hence the - 1.
    blitz::Array<T, 2> a(blitz::Range(base0, base0 + rows - 1), blitz::Range(base1, base1 + cols - 1));
    std::mt19937 rng(seed);
    // The distribution draws int because the standard does not allow character types there; the
    // value is cast to T afterwards. The fixed seed keeps the values the same from run to run.
    std::uniform_int_distribution<int> dist(0, maxValue);
    for (int i = a.lbound(0); i <= a.ubound(0); ++i)
        for (int j = a.lbound(1); j <= a.ubound(1); ++j) a(i, j) = (T)dist(rng);
    return a;
}

template <typename T>
void expectReplicated(const blitz::Array<T, 2>& a, const blitz::Array<T, 2>& before, const IntBox& b) {
    for (int i = a.lbound(0); i <= a.ubound(0); ++i)
        for (int j = a.lbound(1); j <= a.ubound(1); ++j) {
            // Clamping gives the nearest cell of the box: with rows 3 to 5, row 1 reads row 3 and
            // row 8 reads row 5. Cells inside map to themselves, so this also checks that the box
            // is unchanged. The box must be non-empty and lie within the array, as std::clamp
            // needs ordered limits.
            const int si = std::clamp(i, b.lower[0], b.upper[0]);
            const int sj = std::clamp(j, b.lower[1], b.upper[1]);
            EXPECT_EQ(a(i, j), before(si, sj)) << i << "," << j;
        }
}

TEST(ExtendBorders, ReplicatesEdgesAndCornersForBothElementTypes) {
    // Rows 3 to 5 and columns -1 to 2 leave a margin on all four sides, and the negative bases
    // catch code that assumes indices from 0.
    const IntBox inner = IntBox::fromBounds(3, -1, 5, 2);
    ByteArray bytes = randomArray<unsigned char>(8, 9, 1, -4, 255, 71u);
    const ByteArray bytesBefore = bytes.copy();
    tc::extendBorders(bytes, inner);
    expectReplicated(bytes, bytesBefore, inner);

    PairArray pairs(blitz::Range(1, 8), blitz::Range(-4, 4));
    for (int i = 1; i <= 8; ++i)
        for (int j = -4; j <= 4; ++j)
            pairs(i, j) = tc::BytePair((unsigned char)(i * 16 + j + 4), (unsigned char)(200 - i));
    const PairArray pairsBefore = pairs.copy();
    tc::extendBorders(pairs, inner);
    for (int i = 1; i <= 8; ++i)
        for (int j = -4; j <= 4; ++j) {
            const tc::BytePair want = pairsBefore(std::clamp(i, 3, 5), std::clamp(j, -1, 2));
            EXPECT_EQ(pairs(i, j)[0], want[0]);
            EXPECT_EQ(pairs(i, j)[1], want[1]);
        }
}

TEST(ExtendBorders, WorksOnStridedViews) {
    blitz::Array<Key, 2> keys(6, 7);
    keys = Key(0, 0, 0, 0, 0, 0);
    // The view shares memory with keys, its elements six bytes apart. Writing as if they were
    // adjacent would spill into the other components, which the last check expects to be zero.
    ByteArray slot = keys.extractComponent((unsigned char)0, 4, 6);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 7; ++j) slot(i, j) = (unsigned char)(10 * i + j);
    const ByteArray before = slot.copy();
    const IntBox inner = IntBox::fromBounds(2, 2, 3, 4);
    tc::extendBorders(slot, inner);
    expectReplicated(slot, before, inner);
    for (int c : {0, 1, 2, 3, 5}) EXPECT_TRUE(blitz::all(keys.extractComponent((unsigned char)0, c, 6) == 0)) << c;
}

TEST(ExtendBorders, BoxIsClippedToTheArrayAndEmptyBoxChangesNothing) {
    ByteArray a = randomArray<unsigned char>(5, 5, 0, 0, 255, 72u);
    const ByteArray before = a.copy();
    tc::extendBorders(a, IntBox());
    EXPECT_TRUE(blitz::all(a == before));
    // This box lies wholly outside the 5 x 5 array, so clipping leaves nothing to replicate.
    tc::extendBorders(a, IntBox::fromBounds(7, 7, 9, 9));
    EXPECT_TRUE(blitz::all(a == before));
    // Clipping cuts rows -3 to 2 down to 0 to 2 and columns 2 to 10 down to 2 to 4.
    tc::extendBorders(a, IntBox::fromBounds(-3, 2, 2, 10));
    expectReplicated(a, before, IntBox::fromBounds(0, 2, 2, 4));
}

} // namespace
