// Colour pre-passes of the blend modes: membrane colours and octave colour sums.
#include "core/IntBox.h"
#include "core/ProcessorCount.h"
#include "core/StatusBits.h"
#include "matting/MaskGeneration.h"
#include "matting/MembraneColours.h"
#include "matting/OctaveColours.h"
#include "session/ClassificationState.h"
#include "zvtest/ProgressRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

using classification::ClassificationState;
using tamrel::ColourImage;
using tamrel::ColourPixel;
using tamrel::IntBox;
using tamrel::StatusArray;
using tamrel::subview;
using namespace tamrel::matting;

namespace {

using namespace zorvec::status;

// Widening the channels to int in a std::array gives one bool for a whole-colour comparison, which
// EXPECT_EQ and the mismatch counters need, and makes failures print numbers instead of
// characters.
std::array<int, 3> rgb(const MembraneColour& c) { return {c[0], c[1], c[2]}; }
std::array<int, 3> rgb(int r, int g, int b) { return {r, g, b}; }
std::array<float, 4> sums(const ColourSums& s) { return {s[0], s[1], s[2], s[3]}; }

/** An array indexed over box d. */
template <typename T>
blitz::Array<T, 2> arrayOver(const IntBox& d) {
    // The elements start uninitialised, so a caller has to write every cell of d before reading. A
    // box from (3, 5) to (102, 164) gives 100 x 160 elements, the first at (3, 5).
    blitz::Array<T, 2> a(static_cast<int>(d.rows()), static_cast<int>(d.cols()));
    a.reindexSelf(blitz::TinyVector<int, 2>(d.lower[0], d.lower[1]));
    return a;
}

StatusArray statusGrid(int rows, int cols, unsigned char v) {
    StatusArray s(rows, cols);
    s = v;
    return s;
}

// ---- membrane ---------------------------------------------------------------

TEST(MembraneColours, IterationCount) {
    // The counts fit 1 + 99 * setting, cut to a whole number: 0.5 gives 50.5 and so 50, 0.0102
    // gives 2.0098 and so 2. The 0.999 case tells cutting from rounding, since 99.9 must stay 99.
    const struct {
        float setting;
        int iterations;
    } cases[] = {{0.0f, 1}, {1.0f, 100}, {0.999f, 99}, {0.5f, 50}, {0.0102f, 2}};
    for (const auto& c : cases) EXPECT_EQ(membraneIterations(c.setting), c.iterations) << c.setting;
}

/** A photograph and state; the status array has the photograph's extent. */
struct MembraneFixture {
    // The comma expression fills photo with opaque black before state is built from it. Tests
    // paint pixels afterwards and expect to find them through state, so both must go on referring
    // to the same pixels.
    MembraneFixture(int rows, int cols)
        : photo(rows, cols), state(nullptr, 1, (photo = ColourPixel(0, 0, 0, 255), photo)) {}
    // Must stay declared before state: members are initialised in declaration order, and the
    // initialiser of state uses photo.
    ColourImage photo;
    ClassificationState state;
};

TEST(MembraneColours, RowBetweenKeep100AndKeep200) {
    // [keep 100 | pass | keep 200] in row 5, columns 7..9 of a larger grid.
    const struct {
        // These settings mean 1, 2 and 3 iterations. The pass cell starts from 100, its nearest
        // source on a tie, and its neighbours' mean is 150. The steps are trunc(225 - 50 + 0.5) =
        // 175, trunc(225 - 87.5 + 0.5) = 138 and trunc(225 - 69 + 0.5) = 156. Starting from its
        // own 37 would give 207 first.
        float setting;
        int expected;
    } cases[] = {{0.0f, 175}, {0.0102f, 138}, {0.0203f, 156}};
    for (const auto& c : cases) {
        MembraneFixture f(10, 12);
        f.photo(5, 7) = ColourPixel(100, 100, 100, 255);
        f.photo(5, 8) = ColourPixel(37, 37, 37, 255);
        f.photo(5, 9) = ColourPixel(200, 200, 200, 255);
        StatusArray status = statusGrid(10, 12, 1);
        status(5, 7) = 2;
        status(5, 8) = ZvStatusUndecided | passMark;
        status(5, 9) = 2;
        MaskRegion region;
        region.membraneSetting = c.setting;
        MembraneColourArray colours;
        membraneColours(colours, region, mattingInputsOf(f.state), subview(status, 5, 7, 5, 9), 2);
        // The result is indexed with the view's absolute coordinates, so the reads below depend on
        // this domain and the test stops here if it differs.
        ASSERT_EQ(IntBox::domainOf(colours), IntBox::fromBounds(5, 7, 5, 9));
        EXPECT_EQ(colours(5, 8)[0], c.expected) << c.setting;
        EXPECT_EQ(colours(5, 7)[1], 100) << "sources stay";
        EXPECT_EQ(colours(5, 9)[2], 200);
    }
}

TEST(MembraneColours, ClassCellWithPassMarkIsAFixedSource) {
    MembraneFixture f(3, 3);
    f.photo(1, 0) = ColourPixel(10, 20, 30, 255);
    f.photo(1, 1) = ColourPixel(90, 90, 90, 255);
    f.photo(1, 2) = ColourPixel(250, 250, 250, 255);
    // The delete cells around row 1 are ignored by the smoothing, which leaves the free cell (1,
    // 2) a single usable neighbour, (1, 1).
    StatusArray status = statusGrid(3, 3, 4);
    status(1, 0) = ZvStatusKeep | passMark;
    status(1, 1) = ZvStatusKeep | passMark;
    status(1, 2) = ZvStatusUndecided | passMark;
    MembraneColourArray colours;
    membraneColours(colours, MaskRegion(), mattingInputsOf(f.state), status, 2);
    // The two keep cells have different colours, so if the pass mark made (1, 1) free, it would be
    // pulled away from 90. The free cell then rests at trunc(135 - 45 + 0.5) = 90, whatever the
    // number of iterations.
    EXPECT_EQ(rgb(colours(1, 1)), rgb(90, 90, 90));
    EXPECT_EQ(rgb(colours(1, 0)), rgb(10, 20, 30));
    // The free cell took its nearest source's colour and was smoothed against it alone.
    EXPECT_EQ(rgb(colours(1, 2)), rgb(90, 90, 90));
}

TEST(MembraneColours, NearestFillTiesGoToTheForwardPass) {
    // Sources at both ends of a row; the middle cell is equally far from both.
    const IntBox d = IntBox::fromBounds(4, 6, 4, 10);
    // The distance array is two cells larger than d on every side, here rows 2..6 and columns
    // 4..12, as far as a knight's move can reach. The starting distance is larger than any real
    // one and still leaves room to add a step in 32 bits.
    blitz::Array<std::int32_t, 2> dist(5, 9);
    dist.reindexSelf(blitz::TinyVector<int, 2>(2, 4));
    dist = 0x3FFFFFFF;
    dist(4, 6) = 0;
    dist(4, 10) = 0;
    MembraneColourArray colours(1, 5);
    colours.reindexSelf(blitz::TinyVector<int, 2>(4, 6));
    colours = MembraneColour(0, 0, 0);
    colours(4, 6) = MembraneColour(1, 1, 1);
    colours(4, 10) = MembraneColour(2, 2, 2);
    nearestColourFill(dist, colours, d);
    // The middle cell gets distance 68 from the left first, and an equal 68 from the right does
    // not replace it. The cell after it is at 102 from the left but 34 from the right, so it
    // changes to colour 2.
    const int expected[] = {1, 1, 1, 2, 2};
    for (int j = 0; j < 5; ++j) EXPECT_EQ(colours(4, 6 + j)[0], expected[j]) << j;
    EXPECT_EQ(dist(4, 8), 68);
}

TEST(MembraneColours, KnightMoveBeatsTwoSteps) {
    const IntBox d = IntBox::fromBounds(0, 0, 2, 4);
    blitz::Array<std::int32_t, 2> dist(7, 9);
    // Rows -2..4 and columns -2..6 surround d with the same two-cell border, while colours covers
    // d alone.
    dist.reindexSelf(blitz::TinyVector<int, 2>(-2, -2));
    dist = 0x3FFFFFFF;
    dist(0, 0) = 0;
    MembraneColourArray colours(3, 5);
    colours = MembraneColour(0, 0, 0);
    colours(0, 0) = MembraneColour(5, 5, 5);
    nearestColourFill(dist, colours, d);
    // A straight step costs 34 and a diagonal one 48, so reaching (1, 2) by both would cost 82.
    // The direct knight's move costs 76 and must win.
    EXPECT_EQ(dist(1, 2), 76);
    EXPECT_EQ(dist(2, 1), 76);
    EXPECT_EQ(dist(1, 1), 48);
    // Two knight's moves cost 152, against 2 * 48 + 2 * 34 = 164 for diagonal and straight steps.
    // The colour has to travel along the same chain.
    EXPECT_EQ(dist(2, 4), 2 * 76);
    EXPECT_EQ(rgb(colours(2, 4)), rgb(5, 5, 5));
}

TEST(MembraneColours, WithoutClassCellsPassCellsSmoothTheirOwnColours) {
    MembraneFixture f(1, 4);
    const unsigned char v[] = {10, 50, 90, 200};
    for (int j = 0; j < 4; ++j) f.photo(0, j) = ColourPixel(v[j], v[j], v[j], 255);
    StatusArray status = statusGrid(1, 4, 4);
    // No cell carries the requested class, so there is no source to fill from, and the two pass
    // cells enter the smoothing with their photograph colours 50 and 90.
    status(0, 1) = status(0, 2) = ZvStatusUndecided | passMark;
    MembraneColourArray colours;
    membraneColours(colours, MaskRegion(), mattingInputsOf(f.state), status, 2);
    // One iteration: cell 1 sees only cell 2 (cells 0 and 3 are delete, ignored):
    // trunc(1.5·90 − 0.5·50 + 0.5) = 110; then cell 2 sees the new cell 1: trunc(165 − 45 + 0.5) = 120.
    EXPECT_EQ(colours(0, 1)[0], 110);
    // This value pins the in-place update: with the old 50 of cell 1 instead of the new 110, the
    // result would be trunc(75 - 45 + 0.5) = 30.
    EXPECT_EQ(colours(0, 2)[0], 120);
    EXPECT_EQ(colours(0, 0)[0], 10);
    EXPECT_EQ(colours(0, 3)[0], 200);
}

TEST(MembraneColours, IsolatedFreeCellKeepsItsColour) {
    MembraneFixture f(3, 3);
    f.photo(1, 1) = ColourPixel(77, 66, 55, 255);
    // Undecided cells with the done mark are neither sources nor free, so the centre has no usable
    // neighbour at all. The step must skip it, because a mean over zero cells does not exist.
    StatusArray status = statusGrid(3, 3, ZvStatusUndecided | doneMark);
    status(1, 1) = ZvStatusUndecided | passMark;
    MembraneColourArray colours;
    membraneColours(colours, MaskRegion(), mattingInputsOf(f.state), status, 2);
    EXPECT_EQ(rgb(colours(1, 1)), rgb(77, 66, 55));
}

/** One smoothing step as written, in float: over-relaxation towards the mean
 *  of n usable neighbours, truncated and clamped to a byte. */
int formulaStep(int sum, int n, int old) {
    // Multiplying before dividing keeps every quotient exact in float, even for three neighbours:
    // 1.5 * 100 / 3 = 50. Over-relaxation can leave the byte range at both ends: sum 0 with old
    // 255 gives -127, clamped to 0, and sum 255 with old 0 gives 383, clamped to 255.
    const float v = 1.5f * static_cast<float>(sum) / static_cast<float>(n) - 0.5f * static_cast<float>(old) + 0.5f;
    return std::clamp(static_cast<int>(v), 0, 255);
}

/** The smoothing as written: raster order, in place. */
void diffuseByTheFormula(int iterations, MembraneColourArray& colours, const StatusArray& mask, const IntBox& d) {
    const int steps[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    // Each cell sees the new colours of its left and upper neighbours and the old ones of its
    // right and lower neighbours. Another visiting order would give other results, so any parallel
    // version has to preserve these dependencies.
    for (int it = 0; it < iterations; ++it)
        for (int y = d.lower[0]; y <= d.upper[0]; ++y)
            for (int x = d.lower[1]; x <= d.upper[1]; ++x) {
                if (mask(y, x) != membraneFree) continue;
                int sum[3] = {0, 0, 0}, n = 0;
                // The lookup goes one cell beyond d, so mask needs a border of ignored cells.
                // Testing mask first also keeps colours, which covers d alone, from being read
                // outside its bounds.
                for (const auto& st : steps)
                    if (mask(y + st[0], x + st[1]) != membraneIgnored) {
                        ++n;
                        for (int ch = 0; ch < 3; ++ch) sum[ch] += colours(y + st[0], x + st[1])[ch];
                    }
                // Without usable neighbours the cell keeps its colour, and the division by n is
                // avoided.
                if (n == 0) continue;
                for (int ch = 0; ch < 3; ++ch)
                    colours(y, x)[ch] = static_cast<unsigned char>(formulaStep(sum[ch], n, colours(y, x)[ch]));
            }
}

TEST(MembraneColours, OneStepMatchesTheFormulaForEverySumCountAndColour) {
    // Every (usable neighbours n, neighbour sum, own colour) a step can meet,
    // three to a free cell (one per channel). Each free cell sits in a 3 x 3
    // block of its own: n source arms carry the sum, the other arms and the
    // corners are ignored, so one sweep computes every step independently.
    struct Step {
        int n, sum, old;
    };
    std::vector<std::array<Step, 3>> cells;
    // Steps are grouped by n because the three channels of a cell share its neighbours and so must
    // have the same count.
    for (int n = 1; n <= 4; ++n) {
        std::vector<Step> steps;
        for (int sum = 0; sum <= 255 * n; ++sum)
            for (int old = 0; old <= 255; ++old) steps.push_back({n, sum, old});
        // The number of steps for a given n need not divide by three, so the last cell repeats the
        // final step. For n = 1 there are 256 * 256 = 65536 steps, which leaves one over and makes
        // 21846 cells.
        for (std::size_t i = 0; i < steps.size(); i += 3)
            cells.push_back(
                {steps[i], steps[std::min(i + 1, steps.size() - 1)], steps[std::min(i + 2, steps.size() - 1)]});
    }
    // The smallest square of blocks that holds all cells. The four groups make 217944 cells, so
    // side is 467 and the box has 1401 rows and columns.
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(cells.size()))));
    const IntBox d = IntBox::fromBounds(0, 0, 3 * side - 1, 3 * side - 1);
    StatusArray mask(3 * side + 4, 3 * side + 4);
    mask.reindexSelf(blitz::TinyVector<int, 2>(-2, -2));
    mask = membraneIgnored;
    MembraneColourArray colours(3 * side, 3 * side);
    colours = MembraneColour(0, 0, 0);
    const int arms[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    // Cell i goes to block row i / side and block column i % side, and the + 1 picks the middle of
    // the block. With side 467, cell 468 lies in block (1, 1), centred at (4, 4).
    const auto centre = [side](std::size_t i) {
        return blitz::TinyVector<int, 2>(3 * static_cast<int>(i / side) + 1, 3 * static_cast<int>(i % side) + 1);
    };
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int y = centre(i)[0], x = centre(i)[1];
        const int n = cells[i][0].n;
        mask(y, x) = membraneFree;
        for (int ch = 0; ch < 3; ++ch) colours(y, x)[ch] = static_cast<unsigned char>(cells[i][ch].old);
        for (int a = 0; a < n; ++a) {
            mask(y + arms[a][0], x + arms[a][1]) = membraneSource;
            for (int ch = 0; ch < 3; ++ch) {
                const int sum = cells[i][ch].sum;
                // The first sum % n arms take one more than the rest, so the arms add up to sum
                // exactly: 10 over four arms is 3, 3, 2, 2. As sum is at most 255 * n, no arm
                // exceeds a byte.
                colours(y + arms[a][0], x + arms[a][1])[ch] = static_cast<unsigned char>(sum / n + (a < sum % n));
            }
        }
    }
    diffuseColours(1, colours, mask, d);
    int wrong = 0;
    for (std::size_t i = 0; i < cells.size(); ++i)
        for (int ch = 0; ch < 3; ++ch) {
            const Step& st = cells[i][ch];
            const int expected = formulaStep(st.sum, st.n, st.old);
            const int got = colours(centre(i))[ch];
            // Every mismatch is counted, but just the first five are printed, so a broken formula
            // does not flood the log with hundreds of thousands of lines.
            if (got != expected && ++wrong <= 5)
                ADD_FAILURE() << "n " << st.n << " sum " << st.sum << " old " << st.old << ": " << got << " not "
                              << expected;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(MembraneColours, SmoothingMatchesTheFormulaOnAnyNumberOfThreads) {
    // A box away from the origin, free cells with every neighbour pattern,
    // scattered sources and ignored cells, extreme colours; enough work for
    // the sweeps to run on several threads at once.
    const IntBox d = IntBox::fromBounds(3, 5, 102, 164);
    StatusArray mask(static_cast<int>(d.rows()) + 4, static_cast<int>(d.cols()) + 4);
    mask.reindexSelf(blitz::TinyVector<int, 2>(d.lower[0] - 2, d.lower[1] - 2));
    mask = membraneIgnored;
    MembraneColourArray start = arrayOver<MembraneColour>(d);
    // The fixed seed and plain remainders give the same pattern with every standard library,
    // because the engine's output is specified by the standard while that of the distributions is
    // not.
    std::mt19937 random(7);
    for (int y = d.lower[0]; y <= d.upper[0]; ++y)
        for (int x = d.lower[1]; x <= d.upper[1]; ++x) {
            const unsigned roll = random() % 20;
            // Of twenty rolls, fifteen make a free cell, three a source and two an ignored cell,
            // so free cells mostly touch each other and depend on the sweep order.
            mask(y, x) = roll < 15 ? membraneFree : roll < 18 ? membraneSource : membraneIgnored;
            for (int ch = 0; ch < 3; ++ch) {
                const unsigned v = random() % 8;
                // A quarter of the channels is forced to 0 or 255, which makes the steps overshoot
                // and exercises both clamps.
                start(y, x)[ch] = static_cast<unsigned char>(v == 0 ? 0 : v == 1 ? 255 : random() % 256);
            }
        }
    // Copying a blitz array shares its elements, so copy() is needed here and in the loop below.
    // Otherwise the first smoothing would change the start colours of the later ones.
    MembraneColourArray expected(start.copy());
    diffuseByTheFormula(100, expected, mask, d);
    for (int threads : {1, 8}) {
        // The count must be in force while diffuseColours runs, so the object lives until the end
        // of the loop body.
        zorvec::platform::ScopedProcessorCount count(threads);
        MembraneColourArray colours(start.copy());
        diffuseColours(100, colours, mask, d);
        int differing = 0;
        for (int y = d.lower[0]; y <= d.upper[0]; ++y)
            for (int x = d.lower[1]; x <= d.upper[1]; ++x) differing += rgb(colours(y, x)) != rgb(expected(y, x));
        EXPECT_EQ(differing, 0) << threads << " threads";
    }
}

// ---- octaves ----------------------------------------------------------------

using Pixel8 = blitz::TinyVector<unsigned char, 4>;

TEST(OctaveColours, SingleBoundaryCellSample) {
    // 8 x 8 work box, one keep cell at (2, 2) among delete cells.
    blitz::Array<Pixel8, 2> grid(8, 8);
    grid = Pixel8(9, 9, 9, 255);
    // The sample colour differs from the 9s around it in every channel, so a delete cell that
    // slipped into the sums would show.
    grid(2, 2) = Pixel8(40, 80, 120, 255);
    StatusArray status = statusGrid(8, 8, 4);
    status(2, 2) = 2;
    ColourSumPyramid levels;
    zvtest::QuietProgressRecorder rec;
    ProgressRange root(&rec);
    // Cleared after root is constructed, so the list holds just the reports made from here on.
    rec.reports.clear();
    octaveColours<unsigned char>(grid, status, 2, levels, root);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(sums(levels[0](1, 1)), (std::array<float, 4>{40, 80, 120, 1}));
    EXPECT_EQ(levels[2].extent(0), 1);
    // After 0.25 the steps halve, 0.125 and then 0.0625, before the jump to 1. All four values are
    // exact in binary, so the vectors can be compared without a tolerance.
    const std::vector<float> reports = {0.25f, 0.375f, 0.4375f, 1.0f};
    EXPECT_EQ(rec.reports, reports);

    // Level 0 gives a quarter of the cell / 16, level 1 the whole cell / 256,
    // level 2 the whole cell / 4096; the sample then has enough weight.
    ColourSums s;
    sampleColourSums(s, 2.0f, 2.0f, levels);
    // The shares follow from placing position p at p / 2^(l + 1) - 0.5 on level l. For p = 2 that
    // is 0.5 on level 0, a share of 0.5 * 0.5; 0 on level 1, the whole cell; and -0.25 on level 2,
    // held at the edge cell.
    const float weight = 0.25f / 16.0f + 1.0f / 256.0f + 1.0f / 4096.0f;
    EXPECT_EQ(s[3], weight);
    EXPECT_EQ(s[0] / s[3], 40.0f);
    EXPECT_EQ(s[1] / s[3], 80.0f);
    EXPECT_EQ(s[2] / s[3], 120.0f);
}

TEST(OctaveColours, SampleWithAnOffsetWorkBox) {
    // Work box rows 9..16, columns 17..24; the boundary cell (11, 19) sits in
    // level-0 cell (5, 9) and level-1 cell (2, 4).
    blitz::Array<Pixel8, 2> grid(20, 30);
    grid = Pixel8(0, 0, 0, 255);
    grid(11, 19) = Pixel8(30, 60, 90, 255);
    StatusArray status = statusGrid(20, 30, 1);
    status(11, 19) = 2;
    ColourSumPyramid levels;
    octaveColours<unsigned char>(grid, subview(status, 9, 17, 16, 24), 2, levels, ProgressRange());
    ASSERT_FALSE(levels.empty());
    // Level cells are absolute coordinates halved, not offsets into the view: 9 / 2 = 4 to 16 / 2
    // = 8 and 17 / 2 = 8 to 24 / 2 = 12.
    EXPECT_EQ(IntBox::domainOf(levels[0]), IntBox::fromBounds(4, 8, 8, 12));
    EXPECT_EQ(levels[0](5, 9)[3], 1.0f);
    EXPECT_EQ(levels[1](2, 4)[3], 1.0f);
    ColourSums s;
    sampleColourSums(s, 11.0f, 19.0f, levels);
    // Level 0: weight 1 at (5, 9) / 16 → f³·w = 0.5; level 1: weight 0.75·0.75 / 256 → stop.
    EXPECT_EQ(s[3], 1.0f / 16.0f + 0.5625f / 256.0f);
    EXPECT_EQ(s[1] / s[3], 60.0f);
}

TEST(OctaveColours, BoundaryCellsCountOnceAndOnlyInsideTheView) {
    blitz::Array<Pixel8, 2> grid(6, 6);
    grid = Pixel8(10, 10, 10, 255);
    StatusArray status = statusGrid(6, 6, 2);
    status(0, 0) = 4; // makes (0, 1) and (1, 0) boundary cells of keep
    status(5, 5) = 4; // outside the view: (4, 4) and (5, 4) are not boundary cells
    ColourSumPyramid levels;
    octaveColours<unsigned char>(grid, subview(status, 0, 0, 4, 4), 2, levels, ProgressRange());
    ASSERT_FALSE(levels.empty());
    // Both cells halve to level cell (0, 0), so its fourth component, the number of cells added,
    // is 2.
    EXPECT_EQ(levels[0](0, 0)[3], 2.0f) << "(0,1) and (1,0), each once";
    float total = 0.0f;
    for (int r = levels[0].lbound(0); r <= levels[0].ubound(0); ++r)
        for (int c = levels[0].lbound(1); c <= levels[0].ubound(1); ++c) total += levels[0](r, c)[3];
    // The total also rules out (1, 1), which touches the delete cell diagonally, and the cells
    // along the view's border, whose neighbours outside the view do not count as lacking the
    // class.
    EXPECT_EQ(total, 2.0f);
}

TEST(OctaveColours, NoBoundaryAndTinyBoxes) {
    blitz::Array<Pixel8, 2> grid(4, 4);
    grid = Pixel8(10, 10, 10, 255);
    StatusArray status = statusGrid(4, 4, 2);
    ColourSumPyramid levels;
    zvtest::QuietProgressRecorder rec;
    ProgressRange root(&rec);
    rec.reports.clear();
    octaveColours<unsigned char>(grid, status, 2, levels, root);
    EXPECT_TRUE(levels.empty());
    // With no boundary cell the pass ends before any coarsening, so the reports stop at 0.25.
    EXPECT_EQ(rec.reports, std::vector<float>{0.25f});
    ColourSums s;
    // The sums are not set beforehand, so the zeros must come from the call. Code that divides by
    // s[3] has to expect a zero count.
    EXPECT_EQ(sums(sampleColourSums(s, 1.0f, 1.0f, levels)), (std::array<float, 4>{0, 0, 0, 0}));

    status(0, 0) = 4;
    octaveColours<unsigned char>(grid, subview(status, 0, 0, 1, 1), 2, levels, ProgressRange());
    EXPECT_EQ(levels.size(), 1u) << "a 2 x 2 work box has one level";
}

TEST(OctaveColours, SixteenBitChannels) {
    using Pixel16 = blitz::TinyVector<unsigned short, 4>;
    blitz::Array<Pixel16, 2> grid(4, 4);
    // These channels need the full sixteen bits: cut to eight, 60000 would come back as 96 and
    // 1000 as 232.
    grid = Pixel16(60000, 30000, 1000, 65535);
    StatusArray status = statusGrid(4, 4, 2);
    status(3, 3) = 4;
    ColourSumPyramid levels;
    octaveColours<unsigned short>(grid, status, 2, levels, ProgressRange());
    ColourSums s;
    sampleColourSums(s, 3.0f, 2.0f, levels);
    // Both boundary cells, (2, 3) and (3, 2), have the same colour, so the quotient must return it
    // whatever weights the levels get.
    EXPECT_EQ(s[0] / s[3], 60000.0f);
    EXPECT_EQ(s[2] / s[3], 1000.0f);
}

TEST(OctaveColours, RowBandsGiveThePlainPassesSumsBitForBit) {
    // Sixteen-bit colours on a large box whose first row is odd: the coarse
    // levels add more than 2^24 and round, so they hold only when the cells
    // are met and added in the plain pass's order.
    const IntBox d = IntBox::fromBounds(7, 3, 290, 233);
    using Pixel16 = blitz::TinyVector<unsigned short, 4>;
    // Because halving pairs even rows with the odd rows after them, row 7 fills level row 3 alone,
    // and rows 8 and 9 share level row 4. Bands cut at other places would split a level row.
    blitz::Array<Pixel16, 2> grid = arrayOver<Pixel16>(d);
    StatusArray status = arrayOver<unsigned char>(d);
    std::mt19937 random(11);
    for (int y = d.lower[0]; y <= d.upper[0]; ++y)
        for (int x = d.lower[1]; x <= d.upper[1]; ++x) {
            const unsigned roll = random() % 10;
            status(y, x) = roll < 4 ? ZvStatusKeep : roll < 8 ? ZvStatusDelete : ZvStatusUndecided;
            for (int ch = 0; ch < 3; ++ch) grid(y, x)[ch] = static_cast<unsigned short>(40000 + random() % 25536);
            grid(y, x)[3] = 65535;
        }
    for (unsigned char cls : {ZvStatusKeep, ZvStatusDelete}) {
        // The plain pass: cells in row order, each cell's seed where it is first met.
        ColourSumLevel level0(static_cast<int>(d.rows()) / 2 + 1, static_cast<int>(d.cols()) / 2 + 1);
        // The level starts at (7 / 2, 3 / 2) = (3, 1). Its 284 / 2 + 1 = 143 rows end at 145 = 290
        // / 2; the extra row is needed because the box starts on an odd row.
        level0.reindexSelf(blitz::TinyVector<int, 2>(d.lower[0] / 2, d.lower[1] / 2));
        // The zero count marks a cell that has not been met yet, which the seed test below relies
        // on.
        level0 = ColourSums(0.0f);
        std::vector<OctaveCell> seeds;
        for (int y = d.lower[0]; y <= d.upper[0]; ++y)
            for (int x = d.lower[1]; x <= d.upper[1]; ++x) {
                // The bounds test comes first because status covers d alone. A neighbour outside
                // the box does not make a cell a boundary cell.
                auto lacks = [&](int v, int u) { return d.contains(v, u) && (status(v, u) & cls) == 0; };
                if ((status(y, x) & cls) == 0 ||
                    !(lacks(y - 1, x) || lacks(y + 1, x) || lacks(y, x - 1) || lacks(y, x + 1)))
                    continue;
                ColourSums& q = level0(y / 2, x / 2);
                // Must run before the count is raised: the count is zero just at the first visit,
                // so each level cell enters seeds once, in row order.
                if (q[3] == 0.0f) seeds.push_back(OctaveCell(y / 2, x / 2));
                for (int ch = 0; ch < 3; ++ch) q[ch] += static_cast<float>(grid(y, x)[ch]);
                q[3] += 1.0f;
            }
        ColourSumPyramid expected{level0};
        while (std::max(expected.back().extent(0), expected.back().extent(1)) >= 2) {
            ColourSumLevel next;
            std::vector<OctaveCell> nextSeeds;
            // Level 0 is summed independently here, but the coarser levels come from the library's
            // own coarsening, run over one ordered seed list. The test therefore compares the
            // order of addition, not the coarsening rule.
            coarsenColourSums(expected.back(), seeds, next, nextSeeds);
            expected.push_back(next);
            // The seeds of the level just made drive the next round, so they must stay paired with
            // expected.back().
            seeds.swap(nextSeeds);
        }
        // Guards the test itself: floats above 2^24 cannot hold every whole number, and without
        // such sums a wrong order of addition could go unnoticed. Some 420 cells of at least 40000
        // are enough to get there.
        ASSERT_GT(expected.back()(expected.back().lbound(0), expected.back().lbound(1))[0], float(1 << 24));
        for (int threads : {1, 8}) {
            zorvec::platform::ScopedProcessorCount count(threads);
            ColourSumPyramid levels;
            octaveColours<unsigned short>(grid, status, cls, levels, ProgressRange());
            ASSERT_EQ(levels.size(), expected.size());
            for (std::size_t l = 0; l < levels.size(); ++l) {
                int differing = 0;
                for (int y = levels[l].lbound(0); y <= levels[l].ubound(0); ++y)
                    for (int x = levels[l].lbound(1); x <= levels[l].ubound(1); ++x)
                        differing += sums(levels[l](y, x)) != sums(expected[l](y, x));
                EXPECT_EQ(differing, 0) << "level " << l << ", class " << int(cls) << ", " << threads << " threads";
            }
        }
    }
}

TEST(OctaveColours, NearTheLowerEdgeTheEdgeCellIsUsedTwice) {
    blitz::Array<Pixel8, 2> grid(8, 8);
    grid = Pixel8(100, 0, 0, 255);
    StatusArray status = statusGrid(8, 8, 4);
    status(0, 0) = 2;
    ColourSumPyramid levels;
    octaveColours<unsigned char>(grid, status, 2, levels, ProgressRange());
    ColourSums s;
    // At (0, 0) the cell range of every level is (0, 0)..(0, 0): the edge cell
    // takes all four corner weights, 1 in total; level 0 gives 1/16, level 1 1/256.
    sampleColourSums(s, 0.0f, 0.0f, levels);
    // The exact value also shows that sampling stops after level 1, since level 2 would add
    // another 1/4096.
    EXPECT_EQ(s[3], 1.0f / 16.0f + 1.0f / 256.0f);
}

} // namespace
