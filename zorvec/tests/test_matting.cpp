/*
 * Checks the matting code from its smallest step up to a whole run: the score of one colour pair,
 * the choice of a pair from two palettes, the search through pyramid levels, the helpers of the
 * driver, and matteRegion in three pixel formats. Expected results are hand-worked numbers or come
 * from plain searches written out in the tests. PaletteScene turns a few marked pixels into
 * pyramids; MatScene holds the source, status grid and output of a driver run, and stripes and
 * Composite fill it. A cell takes part in a run when it has the pass mark without the done mark,
 * so scenes set the pass mark beside the class bit.
 */
#include "core/StatusBits.h"
#include "matting/ForegroundEstimation.h"
#include "matting/MattingDriver.h"
#include "matting/PalettePyramid.h"

#include "analysis/TextureFilter.h"
#include "core/ProcessorCount.h"
#include "zvtest/MattingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

namespace tm = tamrel::matting;
using tamrel::IntBox;
using Point = IntBox::Point;
using tm::Colour3f;
using tm::Vector3;

using zorvec::status::passMark;
// The class bit alone is not enough for a cell to count in a run: a delete cell with the bare
// value 4 adds nothing to the delete palette, as the test of the missing palette shows.
constexpr unsigned char kKeep = passMark | ZvStatusKeep, kDelete = passMark | ZvStatusDelete,
                        kComplex = passMark | ZvStatusComplex;

// Compares channel by channel, because == on two Blitz++ vectors works element by element and does
// not give a single bool.
template <typename T>
bool samePixel(const blitz::TinyVector<T, 4>& a, const blitz::TinyVector<T, 4>& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

/** Records the fractions a range reports; can ask to cancel from a fraction on. */
struct CancellingRecorder : tamrel::utility::IiUI {
    std::vector<float> fractions;
    // The default lies above the largest fraction of 1, so a recorder cancels only when a test
    // lowers this value.
    float cancelFrom = 2.0f;
    void setProgress(float f, const std::string&) override {
        // The fraction is stored before the throw, so the report that triggers the cancel is on
        // record too.
        fractions.push_back(f);
        if (f >= cancelFrom) throw ZvExCancel();
    }
};

using ThreadCount = zorvec::platform::ScopedProcessorCount;

// Returns the thrown text as a string, so that callers compare characters and not pointers. Only
// const char* is caught; an exception of another type passes through and fails the test.
std::string thrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* s) {
        return s;
    }
    return "(nothing thrown)";
}

// ------------------------------------------------------------ pair scores

TEST(MattingPairScore, ScoresAlphasAndReconstructions) {
    struct Case {
        Vector3 F, B, C;
        float score, alpha;
        Vector3 reconstruction;
    };
    // The score is minus the distance from C to the nearest point of the segment from B to F, and
    // alpha is the place of that point, held to 0..1. In the last row C = (130, 40, 0) projects
    // beyond F, so alpha is 1 and the distance from (100, 0, 0) is sqrt(30^2 + 40^2) = 50.
    const Case cases[] = {
        {{200, 0, 0}, {0, 0, 200}, {100, 0, 100}, 0.0f, 0.5f, {100, 0, 100}}, // on the segment
        {{100, 0, 0}, {0, 0, 0}, {50, 30, 0}, -30.0f, 0.5f, {50, 0, 0}},      // beside its middle
        {{100, 0, 0}, {0, 0, 0}, {150, 0, 0}, -50.0f, 1.0f, {100, 0, 0}},     // beyond F
        {{20, 0, 0}, {10, 0, 0}, {0, 0, 0}, -10.0f, 0.0f, {10, 0, 0}},        // before B
        {{100, 0, 0}, {0, 0, 0}, {130, 40, 0}, -50.0f, 1.0f, {100, 0, 0}},    // beyond F, off the line
    };
    for (const Case& c : cases) {
        const tm::PairScore s = tm::scoreColourPair(c.F, c.B, c.C);
        EXPECT_FLOAT_EQ(s.score, c.score) << c.C[0] << "," << c.C[1];
        EXPECT_FLOAT_EQ(s.alpha, c.alpha) << c.C[0] << "," << c.C[1];
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(s.reconstruction[k], c.reconstruction[k]);
    }
    // Coinciding colours give an undefined score that never wins.
    const tm::PairScore same = tm::scoreColourPair({5, 5, 5}, {5, 5, 5}, {9, 9, 9});
    // F - B has no length here, so the projection divides 0 by 0. A greater-than test with NaN is
    // false, so a search that takes a pair on score > best passes over it.
    EXPECT_TRUE(std::isnan(same.score));
    EXPECT_FALSE(same.score > -3.4e38f);
}

TEST(MattingPairScore, AlphaFromColoursIsClamped) {
    struct Case {
        Colour3f B, C, F;
        float alpha;
    };
    // The arguments run B, C, F, unlike the F, B, C of scoreColourPair. In the third row C
    // projects to 180 / 100 = 1.8 of the way and is clamped to 1; its green part of 9 is at right
    // angles to the segment and has no effect.
    const Case cases[] = {{{0, 0, 0}, {25, 0, 0}, {100, 0, 0}, 0.25f},
                          {{0, 0, 0}, {-25, 0, 0}, {100, 0, 0}, 0.0f},
                          {{0, 0, 0}, {180, 9, 0}, {100, 0, 0}, 1.0f},
                          {{0, 0, 200}, {100, 0, 100}, {200, 0, 0}, 0.5f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(tm::alphaFromColours(c.B, c.C, c.F), c.alpha);
    // Both ends hold the colour that stands for no chosen pair, so an estimate without a pair ends
    // up with a NaN alpha.
    EXPECT_TRUE(std::isnan(tm::alphaFromColours({-1, -1, -1}, {3, 4, 5}, {-1, -1, -1})));
}

// ------------------------------------------------------------ best pair

using zvtest::clusterOf;

using T8 = tm::cbbTypes8;

TEST(MattingBestPair, ChoosesClustersByRepresentativeThenMembersWithFit) {
    tm::PaletteStore<T8> fgStore, bgStore;
    const auto red = clusterOf<T8>({{200, 0, 0}, {210, 10, 0}, {205, 0, 10}, {190, 5, 5}, {199, 2, 1}});
    const auto green = clusterOf<T8>({{0, 200, 0}, {10, 190, 5}});
    const auto blue = clusterOf<T8>({{0, 0, 200}, {5, 10, 190}, {10, 0, 205}, {0, 4, 199}});
    // Green goes in first, so the right foreground cluster has index 1 and a search that stays at
    // its first entry fails. C lies close to the middle between red and blue, which makes those
    // two the best representatives.
    fgStore.append(green);
    fgStore.append(red);
    bgStore.append(blue);
    tm::PairScratch scratch;
    const Colour3f C{100, 2, 100};
    const tm::ColourPair pair = tm::bestColourPair(fgStore.palette(0, 2), bgStore.palette(0, 1), C, scratch);

    // Brute force over the members of the red and blue clusters.
    const auto invR = tm::invertScatter(tm::scatterMatrix(red));
    const auto invB = tm::invertScatter(tm::scatterMatrix(blue));
    // This is the lowest finite float, so the first pair with a finite total replaces it.
    float best = -3.4028235e38f;
    Colour3f bestF{}, bestB{};
    const Vector3 c{C[0], C[1], C[2]};
    for (const auto& f : red.members)
        for (const auto& b : blue.members) {
            const Vector3 fv{(double)f[0], (double)f[1], (double)f[2]}, bv{(double)b[0], (double)b[1], (double)b[2]};
            // The three terms are added as doubles in this order, blue fit, pair score, red fit,
            // and rounded to float once. The score is compared for equality below, so another
            // order or an earlier rounding could differ in the last bit.
            const float total =
                (float)(tm::clusterFitScore(blue, bv, invB) + (double)tm::scoreColourPair(fv, bv, c).score +
                        tm::clusterFitScore(red, fv, invR));
            if (total > best) {
                best = total;
                bestF = {(float)f[0], (float)f[1], (float)f[2]};
                bestB = {(float)b[0], (float)b[1], (float)b[2]};
            }
        }
    EXPECT_EQ(pair.F, bestF);
    EXPECT_EQ(pair.B, bestB);
    EXPECT_EQ(pair.score, best);
    EXPECT_LT(pair.score, 0.0f); // the fit penalties count
}

TEST(MattingBestPair, MatchesAPlainSearchOnRandomPalettes) {
    // Palettes of odd and even sizes, with ties from repeated colours.
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> v(0, 255), count(1, 14), members(1, 11);
    // Members lie 0 to 31 above a random centre, cut off at 255. The third, sixth and ninth take
    // the third channel of the first member, which makes equal channel values and tied scores more
    // likely. A cluster can also have a single member.
    auto randomCluster = [&] {
        std::vector<std::array<int, 3>> colours;
        const int n = members(rng);
        const std::array<int, 3> centre{v(rng), v(rng), v(rng)};
        for (int m = 0; m < n; ++m)
            colours.push_back({std::clamp(centre[0] + v(rng) / 8, 0, 255), std::clamp(centre[1] + v(rng) / 8, 0, 255),
                               m % 3 == 2 ? colours[0][2] : std::clamp(centre[2] + v(rng) / 8, 0, 255)});
        return clusterOf<T8>(colours);
    };
    tm::PairScratch scratch;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<tm::ColourCluster<T8>> fgc, bgc;
        const int nf = count(rng), nb = count(rng);
        tm::PaletteStore<T8> fs, bs;
        // The clusters are kept beside the store in the same order, so the plain search below
        // works on the same candidates under the same indices.
        for (int k = 0; k < nf; ++k) fs.append(fgc.emplace_back(randomCluster()));
        for (int k = 0; k < nb; ++k) bs.append(bgc.emplace_back(randomCluster()));
        const Colour3f C{(float)v(rng), (float)v(rng), (float)v(rng)};
        const Vector3 c{C[0], C[1], C[2]};
        auto vec = [](const auto& m) { return Vector3{(double)m[0], (double)m[1], (double)m[2]}; };
        // Phase 1 and 2 written out with the scalar pieces.
        float best = -3.4028235e38f;
        int ci = -1, cj = -1;
        for (int i = 0; i < nf; ++i)
            for (int j = 0; j < nb; ++j) {
                const float s = tm::scoreColourPair(vec(tm::representativeColour(fgc[(std::size_t)i])),
                                                    vec(tm::representativeColour(bgc[(std::size_t)j])), c)
                                    .score;
                // The strict comparison lets the first of several equal scores win, with the
                // foreground index in the outer loop. The search under test has to break ties in
                // the same order, or the colours compared at the end differ.
                if (s > best) {
                    best = s;
                    ci = i;
                    cj = j;
                }
            }
        // Stays -1 if no pair had a score other than NaN; the next lines use both values as
        // indices, so the trial has to stop here in that case.
        ASSERT_GE(ci, 0);
        const auto& cf = fgc[(std::size_t)ci];
        const auto& cb = bgc[(std::size_t)cj];
        const auto invF = tm::invertScatter(tm::scatterMatrix(cf)), invB = tm::invertScatter(tm::scatterMatrix(cb));
        best = -3.4028235e38f;
        Colour3f F{-1, -1, -1}, B{-1, -1, -1};
        for (const auto& f : cf.members)
            for (const auto& b : cb.members) {
                // A single colour has no spread to measure a fit against, so its term is 0 and the
                // score of the pair alone decides. The same holds for the background side.
                const double fitF = cf.size() > 1 ? tm::clusterFitScore(cf, vec(f), invF) : 0.0;
                const double fitB = cb.size() > 1 ? tm::clusterFitScore(cb, vec(b), invB) : 0.0;
                const float total = (float)(fitB + (double)tm::scoreColourPair(vec(f), vec(b), c).score + fitF);
                // Here too the first of equal totals wins, foreground members before background
                // members.
                if (total > best) {
                    best = total;
                    F = {(float)f[0], (float)f[1], (float)f[2]};
                    B = {(float)b[0], (float)b[1], (float)b[2]};
                }
            }
        const tm::ColourPair pair =
            tm::bestColourPair(fs.palette(0, (std::size_t)nf), bs.palette(0, (std::size_t)nb), C, scratch);
        ASSERT_EQ(pair.F, F) << "trial " << trial;
        ASSERT_EQ(pair.B, B) << "trial " << trial;
        ASSERT_EQ(pair.score, best) << "trial " << trial;
    }
}

TEST(MattingBestPair, CoincidingColoursChooseNothing) {
    tm::PaletteStore<T8> store;
    // One cluster of one colour serves as both palettes. The sole candidate pair has F = B and a
    // NaN score, so the result keeps the start values of the search: -1 in each channel and the
    // lowest float.
    store.append(clusterOf<T8>({{50, 60, 70}}));
    tm::PairScratch scratch;
    const tm::ColourPair pair = tm::bestColourPair(store.palette(0, 1), store.palette(0, 1), {1, 2, 3}, scratch);
    EXPECT_EQ(pair.F, (Colour3f{-1, -1, -1}));
    EXPECT_EQ(pair.B, (Colour3f{-1, -1, -1}));
    EXPECT_EQ(pair.score, -3.4028235e38f);
}

// ------------------------------------------------------------ estimation

/** A scene at one pixel per cell for building pyramids. */
template <class Types>
struct PaletteScene {
    using Channel = typename Types::Channel;
    tm::PaletteSource<Types> source;
    tamrel::StatusArray status;
    PaletteScene(int rows, int cols) : source(rows, cols), status(rows, cols) {
        // Pixels start as opaque black with status 0, so none belongs to a class until set() marks
        // it, and the black does not enter a palette.
        source = blitz::TinyVector<Channel, 4>(0, 0, 0, 255);
        status = 0;
    }
    // x is the row and y the column, as in the arrays; set(0, 1, ...) writes the second pixel of
    // the first row.
    void set(int x, int y, int r, int g, int b, unsigned char st) {
        source(x, y) = blitz::TinyVector<Channel, 4>((Channel)r, (Channel)g, (Channel)b, 255);
        status(x, y) = st;
    }
    tm::PalettePyramid<Types> pyramid(int bit) const {
        tm::PixelClassSource c;
        // The array is attached by reference(), because plain assignment between Blitz++ arrays
        // copies elements into an array that must already have the right shape.
        c.status.reference(status);
        c.classBit = bit;
        // The threshold is the foreground value for a setting of 0.5, and these scenes use it for
        // the delete pyramid too. Bit 2 selects the keep cells and bit 4 the delete cells.
        return tm::buildPalettePyramid<Types>(source, c, 11.71875, ProgressRange());
    }
};

TEST(MattingEstimation, OneColourEachSideGivesHalfAlphaAtLevelZero) {
    PaletteScene<T8> scene(8, 8);
    scene.set(0, 0, 200, 0, 0, kKeep);
    scene.set(0, 1, 0, 0, 200, kDelete);
    for (int x = 4; x < 8; ++x)
        for (int y = 0; y < 8; ++y) scene.set(x, y, 0, 30, 60, kDelete); // other delete colours further away
    const auto fg = scene.pyramid(2), bg = scene.pyramid(4);
    tm::PairScratch scratch;
    const Colour3f C{100, 0, 100};
    // The second value of the pair is the level the palette was taken from. 0 on both sides means
    // that the finest level has colours of both classes near (0, 0), so the other delete colours
    // in rows 4..7 stay out.
    const auto [pf, usedF] = tm::paletteAt(fg, Point(0, 0), 0);
    const auto [pb, usedB] = tm::paletteAt(bg, Point(0, 0), 0);
    EXPECT_EQ(usedF, 0);
    EXPECT_EQ(usedB, 0);
    EXPECT_EQ(tm::bestColourPair(pf, pb, C, scratch).score, 0.0f);
    // C is the exact middle of red and blue, so the level 0 pair scores 0. That is above the stop
    // score of -0.01 and the search goes no further.
    const tm::Estimate e = tm::estimateForegroundBackground(Point(0, 0), fg, bg, C, 0, 0, -0.01f, scratch);
    EXPECT_EQ(e.F, (Colour3f{200, 0, 0}));
    EXPECT_EQ(e.B, (Colour3f{0, 0, 200}));
    EXPECT_FLOAT_EQ(e.alpha, 0.5f);
}

TEST(MattingEstimation, SearchClimbsUntilThePairExplainsTheColour) {
    // Level 0 around (0, 0) offers red and blue; a grey keep colour joins at
    // level 1 (pixels 0..3), which explains a grey pixel exactly.
    PaletteScene<T8> scene(8, 8);
    scene.set(0, 0, 200, 0, 0, kKeep);
    scene.set(0, 1, 0, 0, 200, kDelete);
    // This pixel lies outside the finest cell around (0, 0), so its grey reaches the search only
    // after a climb to level 1.
    scene.set(3, 3, 120, 120, 120, kKeep);
    tm::PairScratch scratch;
    const auto fg = scene.pyramid(2), bg = scene.pyramid(4);
    const Colour3f grey{120, 120, 120};
    struct Case {
        float stop;
        Colour3f F;
    };
    // A stop score that the poor level-0 pair already passes ends the search there.
    for (const Case& c : {Case{-0.01f, {120, 120, 120}}, Case{-1e30f, {200, 0, 0}}}) {
        // At level 0 the best point between red and blue is (100, 0, 100), which is about 123 away
        // from the grey. A score of -123 is below -0.01, so the search climbs and finds grey
        // itself; it is above -1e30, so the second case stops with red.
        const tm::Estimate e = tm::estimateForegroundBackground(Point(0, 0), fg, bg, grey, 0, 0, c.stop, scratch);
        EXPECT_EQ(e.F, c.F) << "stop " << c.stop;
        EXPECT_EQ(e.B, (Colour3f{0, 0, 200}));
    }
}

TEST(MattingEstimation, BestPairOfAllLevelsWinsWhenNoneIsGoodEnough) {
    // Keep colours get worse at coarser levels: the level-0 pair stays best.
    PaletteScene<T8> scene(8, 8);
    scene.set(0, 0, 150, 10, 10, kKeep);
    scene.set(0, 1, 0, 0, 200, kDelete);
    scene.set(3, 3, 0, 250, 0, kKeep);
    scene.set(7, 7, 250, 250, 0, kKeep);
    tm::PairScratch scratch;
    const auto fg = scene.pyramid(2), bg = scene.pyramid(4);
    const Colour3f C{100, 80, 60};
    const tm::Estimate e = tm::estimateForegroundBackground(Point(0, 0), fg, bg, C, 0, 0, -0.01f, scratch);
    // Expected: the best over every level of the pair each level offers.
    float best = -3.4028235e38f;
    Colour3f bestF{}, bestB{};
    // Pairs are taken level by level, the finest first, and with the strict comparison below a
    // coarser level has to be better, not just equal, to replace a finer one.
    for (int L = 0; L <= tm::topLevelIndex(fg); ++L) {
        const tm::ColourPair p = tm::bestColourPair(tm::paletteAt(fg, Point(0, 0), L).first,
                                                    tm::paletteAt(bg, Point(0, 0), L).first, C, scratch);
        // Guards the setup: a level whose pair scored above the stop value would end the search
        // early, and the best over the whole pyramid would no longer be the expected answer.
        EXPECT_LE(p.score, -0.01f);
        if (p.score > best) {
            best = p.score;
            bestF = p.F;
            bestB = p.B;
        }
    }
    EXPECT_EQ(e.F, bestF);
    EXPECT_EQ(e.B, bestB);
}

TEST(MattingEstimation, EmptyPalettesRaiseTheirExactTexts) {
    PaletteScene<T8> scene(4, 4);
    // The scene has one delete and one complex pixel but no keep pixel. A complex pixel adds its
    // colour to neither class, so the keep pyramid is empty at each level.
    scene.set(1, 1, 10, 10, 10, kDelete);
    scene.set(2, 2, 10, 10, 10, ZvStatusComplex | passMark);
    const auto keepless = scene.pyramid(2), del = scene.pyramid(4);
    tm::PairScratch scratch;
    EXPECT_EQ(thrownText([&] {
                  tm::estimateForegroundBackground(Point(1, 1), keepless, del, {1, 1, 1}, 0, 0, -0.01f, scratch);
              }),
              "Empty foreground palette");
    // The same pyramids with their roles swapped, so that now the background side is the empty
    // one.
    EXPECT_EQ(thrownText([&] {
                  tm::estimateForegroundBackground(Point(1, 1), del, keepless, {1, 1, 1}, 0, 0, -0.01f, scratch);
              }),
              "Empty background palette");
    // With both sides empty the foreground is the one reported, which fixes the order of the two
    // checks.
    EXPECT_EQ(thrownText([&] {
                  tm::estimateForegroundBackground(Point(1, 1), keepless, keepless, {1, 1, 1}, 0, 0, -0.01f, scratch);
              }),
              "Empty foreground palette");
}

TEST(MattingEstimation, SameSingleColourOnBothSidesChoosesNoPair) {
    PaletteScene<T8> scene(4, 4);
    scene.set(0, 0, 70, 80, 90, kKeep);
    scene.set(3, 3, 70, 80, 90, kDelete);
    tm::PairScratch scratch;
    // Both classes hold the same colour and nothing else, so climbing to coarser levels brings no
    // new candidate. The search ends without an error: the colours stay at -1 and alpha is NaN,
    // which the driver has to handle.
    const tm::Estimate e = tm::estimateForegroundBackground(Point(1, 1), scene.pyramid(2), scene.pyramid(4),
                                                            {10, 20, 30}, 0, 0, -0.01f, scratch);
    EXPECT_EQ(e.F, (Colour3f{-1, -1, -1}));
    EXPECT_EQ(e.B, (Colour3f{-1, -1, -1}));
    EXPECT_TRUE(std::isnan(e.alpha));
}

// ------------------------------------------------------------ driver pieces

TEST(MattingDriverPieces, PaletteThresholds) {
    struct Case {
        float setting, foreground, background;
    };
    // Both thresholds fall from 220 to 5 as the setting rises. At 0.5 the foreground value equals
    // 5 + 215 / 32 and the background value 5 + 215 / 8. These numbers have exact float forms, so
    // they are compared without a tolerance.
    for (const Case& c : {Case{0.5f, 11.71875f, 31.875f}, Case{1.0f, 5.0f, 5.0f}, Case{0.0f, 220.0f, 220.0f}}) {
        EXPECT_EQ(tm::foregroundPaletteThreshold(c.setting), c.foreground) << c.setting;
        EXPECT_EQ(tm::backgroundPaletteThreshold(c.setting), c.background) << c.setting;
    }
}

template <typename T>
void expectMedianMatchesHistogramFilter(int maxValue, int fullScale, unsigned seed) {
    // The ranges start at 3 and -2, so code that assumes indices from 0 gives wrong elements here.
    blitz::Array<T, 2> in(blitz::Range(3, 40), blitz::Range(-2, 30));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> v(0, maxValue), small(0, 3);
    for (int i = in.lbound(0); i <= in.ubound(0); ++i)
        for (int j = in.lbound(1); j <= in.ubound(1); ++j)
            in(i, j) = (T)((i + j) % 5 == 0 ? small(rng) : v(rng)); // some ties
    ::classification::WindowMask mask(blitz::Range(-1, 1), blitz::Range(-1, 1));
    mask = 1;
    blitz::Array<T, 2> out(in.lbound(), in.extent());
    out = 0;
    // The filter writes where the whole 3 x 3 window fits, which takes one element off each side:
    // rows 3..40 become 4..39 and columns -2..30 become -1..29.
    const IntBox written = ::classification::slidingWindowFilter<T>(mask, out, in, 0.5f, 0, fullScale, ProgressRange());
    ASSERT_EQ(written, IntBox::fromBounds(4, -1, 39, 29));
    int compared = 0;
    for (int i = written.lower[0]; i <= written.upper[0]; ++i)
        for (int j = written.lower[1]; j <= written.upper[1]; ++j) {
            // median3x3 gets a pointer to the centre element and reaches the eight neighbours
            // through the strides, so the centre must not lie on the border of the array.
            ASSERT_EQ(tm::median3x3(&in(i, j), in.stride(0), in.stride(1), fullScale), out(i, j)) << i << "," << j;
            ++compared;
        }
    // Makes sure that the loops did run: 36 rows by 31 columns.
    EXPECT_EQ(compared, 36 * 31);
}

TEST(MattingDriverPieces, DirectMedianEqualsTheHistogramFilter) {
    expectMedianMatchesHistogramFilter<unsigned char>(255, 255, 1);
    expectMedianMatchesHistogramFilter<unsigned short>(65535, 65535, 2);
    // Full scale 0x8000: values beyond it count as full scale in both.
    expectMedianMatchesHistogramFilter<unsigned short>(40000, 32768, 3);
    // Values up to 12 in a range of 32768 give many equal elements in a window, all at the low end
    // of the scale.
    expectMedianMatchesHistogramFilter<unsigned short>(12, 32768, 4);
}

TEST(MattingDriverPieces, MedianNetworkHoldsForEveryZeroOneInput) {
    // A comparator network selects the k-th smallest of all inputs when it
    // does so for every input of zeros and ones.
    for (int bits = 0; bits < 512; ++bits) {
        unsigned char cells[3][3];
        int ones = 0;
        for (int k = 0; k < 9; ++k) {
            cells[k / 3][k % 3] = (unsigned char)((bits >> k) & 1);
            ones += (bits >> k) & 1;
        }
        // The median of nine is the fifth smallest, so it is 1 when at least five inputs are 1.
        // The centre pointer goes with the strides 3 and 1 of the small array, and 512 patterns
        // cover the 2^9 inputs.
        EXPECT_EQ(tm::median3x3(&cells[1][1], 3, 1, 255), ones >= 5 ? 1 : 0) << bits;
    }
}

TEST(MattingDriverPieces, ReplicateBorderCopiesTheNearestInnerElement) {
    blitz::Array<int, 2> a(blitz::Range(0, 3), blitz::Range(0, 4));
    a = -1;
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j) a(i, j) = 10 * i + j;
    // Rows 1..2 and columns 1..3 hold the values; the ring around them is filled. A corner takes
    // the diagonal neighbour, so (0, 0) gets 11 and (3, 4) gets 23.
    tm::replicateBorder(a, IntBox::fromBounds(1, 1, 2, 3));
    const int expected[4][5] = {{11, 11, 12, 13, 13}, {11, 11, 12, 13, 13}, {21, 21, 22, 23, 23}, {21, 21, 22, 23, 23}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(a(i, j), expected[i][j]) << i << "," << j;
}

TEST(MattingDriverPieces, KeepPixelsTakeTheBackgroundOfTheirFirstNeighbourOffKeep) {
    // Against the fill written out cell by cell, on random grids with keep
    // blocks, at several scales and with a grid box smaller than the grid.
    for (int scale : {1, 2, 4}) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            std::mt19937 rng(seed * 31 + (unsigned)scale);
            tamrel::StatusArray status(blitz::Range(2, 13), blitz::Range(1, 16));
            std::uniform_int_distribution<int> coin(0, 2);
            for (int i = 2; i <= 13; ++i)
                for (int j = 1; j <= 16; ++j) status(i, j) = (unsigned char)(coin(rng) ? 2 : 4);
            const IntBox grid = IntBox::fromBounds(3, 2, 11, 14);
            // The region is the pixel area of the grid box. At scale 2 the rows 3..11 of the grid
            // become the pixel rows 6..23, with both ends included.
            const IntBox region = IntBox::fromBounds(3 * scale, 2 * scale, 12 * scale - 1, 15 * scale - 1);
            const float s = (float)scale;
            blitz::Array<unsigned short, 2> planes[3], expected[3];
            std::uniform_int_distribution<int> value(0, 65535);
            for (int k = 0; k < 3; ++k) {
                // The planes reach one pixel beyond the region on each side. The comparison at the
                // end includes that ring, so a write outside the region shows up as a difference.
                planes[k].resize(blitz::Range(region.lower[0] - 1, region.upper[0] + 1),
                                 blitz::Range(region.lower[1] - 1, region.upper[1] + 1));
                for (int i = planes[k].lbound(0); i <= planes[k].ubound(0); ++i)
                    for (int j = planes[k].lbound(1); j <= planes[k].ubound(1); ++j)
                        planes[k](i, j) = (unsigned short)value(rng);
                expected[k].resize(planes[k].shape());
                expected[k].reindexSelf(planes[k].lbound());
                expected[k] = planes[k];
            }
            auto clampTo = [](int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); };
            const int offsets[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
            for (int x = region.lower[0]; x <= region.upper[0]; ++x)
                for (int y = region.lower[1]; y <= region.upper[1]; ++y) {
                    // A pixel finds its own cell with a shift of half a cell, but a neighbour is
                    // looked up below without that shift. At scale 2, pixel 8 falls in cell 3 as
                    // itself (3.75 rounded down) and in cell 4 as a neighbour (4.25). At scale 1
                    // the two agree.
                    const int c0 = clampTo((int)std::floor(((float)x + 0.5f) / s - 0.5f), grid.lower[0], grid.upper[0]);
                    const int c1 = clampTo((int)std::floor(((float)y + 0.5f) / s - 0.5f), grid.lower[1], grid.upper[1]);
                    if (!(status(c0, c1) & 2)) continue;
                    for (const auto& o : offsets) {
                        // Neighbours beyond the region are moved to its nearest edge pixel, so at
                        // a border the pixel can meet itself as a neighbour.
                        const int nx = clampTo(x + o[0], region.lower[0], region.upper[0]);
                        const int ny = clampTo(y + o[1], region.lower[1], region.upper[1]);
                        const int n0 = clampTo((int)(((float)nx + 0.5f) / s), grid.lower[0], grid.upper[0]);
                        const int n1 = clampTo((int)(((float)ny + 0.5f) / s), grid.lower[1], grid.upper[1]);
                        if (status(n0, n1) & 2) continue;
                        // The fill works in place, row by row. Since the two cell lookups differ
                        // above scale 1, the neighbour may itself have been filled earlier, and
                        // then its new value is passed on; another order of pixels would give
                        // other results.
                        for (int k = 0; k < 3; ++k) expected[k](x, y) = expected[k](nx, ny);
                        break;
                    }
                }
            tm::fillKeepBackground(planes, status, region, grid, s, s);
            int differing = 0, keepPixels = 0;
            for (int k = 0; k < 3; ++k)
                for (int i = planes[k].lbound(0); i <= planes[k].ubound(0); ++i)
                    for (int j = planes[k].lbound(1); j <= planes[k].ubound(1); ++j) {
                        differing += planes[k](i, j) != expected[k](i, j);
                        keepPixels +=
                            region.contains(i, j) &&
                            (status(
                                 clampTo((int)std::floor(((float)i + 0.5f) / s - 0.5f), grid.lower[0], grid.upper[0]),
                                 clampTo((int)std::floor(((float)j + 0.5f) / s - 0.5f), grid.lower[1], grid.upper[1])) &
                             2);
                    }
            EXPECT_EQ(differing, 0) << "scale " << scale << " seed " << seed;
            // Without keep pixels the fill would have nothing to do and the comparison above would
            // pass without testing it.
            EXPECT_GT(keepPixels, 0);
        }
    }
}

// ------------------------------------------------------------ driver

/** Source, status grid and output of one format at scale s. */
template <class Format>
struct MatScene {
    using Channel = typename Format::Channel;
    using Pixel = tm::FormatPixel<Format>;
    tm::FormatImage<Format> source, output;
    tamrel::StatusArray status;
    int scale;

    // Scales an 8-bit value to the format and drops the remainder: 200 becomes 51400 at a full
    // scale of 65535 and 25700 at 32768.
    static int v(int value8) { return value8 * Format::fullScale / 255; }

    MatScene(int rows, int cols, int s = 1)
        : source(rows, cols), output(rows, cols), status(rows / s, cols / s), scale(s) {
        source = Pixel(0, 0, 0, (Channel)Format::fullScale);
        // A pattern that serves as a marker: pixels a run leaves alone still read 1, 2, 3, 4, and
        // several tests recognise them by the alpha of 4.
        output = Pixel(1, 2, 3, 4);
        status = 0;
    }
    void colour(int x, int y, int r, int g, int b) {
        source(x, y) = Pixel((Channel)v(r), (Channel)v(g), (Channel)v(b), (Channel)Format::fullScale);
    }
    // An empty grid box stands for the whole status grid. The result is that of matteRegion: 0 for
    // a finished region, also when there was nothing to do, and 1 when a palette is missing.
    int run(CancellingRecorder* rec = nullptr, IntBox grid = IntBox()) {
        if (grid.empty()) grid = IntBox::domainOf(status);
        ProgressRange range(rec);
        return tm::matteRegion<Format>(output, source, status, blitz::TinyVector<float, 2>((float)scale, (float)scale),
                                       grid, 0.5f, 0.5f, range);
    }
    bool outputEquals(const tm::FormatImage<Format>& other) const {
        for (int i = 0; i < output.rows(); ++i)
            for (int j = 0; j < output.cols(); ++j)
                for (int k = 0; k < 4; ++k)
                    if (output(i, j)[k] != other(i, j)[k]) return false;
        return true;
    }
};

/** Red keep on the left, a mixed band, blue delete on the right. */
template <class Format>
MatScene<Format> stripes(int rows = 8) {
    MatScene<Format> s(rows, 12);
    for (int x = 0; x < rows; ++x)
        for (int y = 0; y < 12; ++y) {
            if (y <= 4) {
                s.colour(x, y, 200, 0, 0);
                s.status(x, y) = kKeep;
            } else if (y <= 6) {
                // The exact middle between the red and blue stripes, so the expected alpha of the
                // band is one half without a rounding tolerance.
                s.colour(x, y, 100, 0, 100);
                s.status(x, y) = kComplex;
            } else {
                s.colour(x, y, 0, 0, 200);
                s.status(x, y) = kDelete;
            }
        }
    return s;
}

/** trunc(0.5 x alpha scale): 127, 32767 and 16384. */
template <class Format>
int halfAlpha() {
    return Format::fullScale == 255 ? 127 : (Format::fullScale == 65535 ? 32767 : 16384);
}

template <class Format>
class MattingDriverTyped : public ::testing::Test {};
using Formats = ::testing::Types<tm::PixelFormat8, tm::PixelFormat16, tm::PixelFormat16Half>;
TYPED_TEST_SUITE(MattingDriverTyped, Formats);

TYPED_TEST(MattingDriverTyped, MixedBandUnmixesToTheForegroundWithHalfAlpha) {
    using Format = TypeParam;
    auto s = stripes<Format>();
    EXPECT_EQ(s.run(), 0);
    const int half = halfAlpha<Format>();
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 12; ++y) {
            const auto& o = s.output(x, y);
            if (y <= 4) { // keep: source colour, opaque
                EXPECT_TRUE(samePixel(o, s.source(x, y))) << x << "," << y;
            } else if (y <= 6) { // the band: foreground colour, half alpha
                // The colour is the full foreground red and is not multiplied by alpha.
                EXPECT_EQ((int)o[0], s.v(200)) << x << "," << y;
                EXPECT_EQ((int)o[1], 0);
                EXPECT_EQ((int)o[2], 0);
                EXPECT_EQ((int)o[3], half);
            } else { // delete: transparent black
                // The channels are unsigned, so a sum of 0 means that each of the four is 0.
                EXPECT_EQ((int)o[0] + o[1] + o[2] + o[3], 0) << x << "," << y;
            }
        }
}

TYPED_TEST(MattingDriverTyped, NoMarkedCellLeavesTheOutputAlone) {
    auto s = stripes<TypeParam>();
    // The cells still carry the pass mark here. The added done mark is what takes them out of the
    // run.
    s.status = blitz::where(s.status > 0, s.status | zorvec::status::doneMark, s.status); // everything done earlier
    const auto before = s.output.copy();
    CancellingRecorder rec;
    EXPECT_EQ(s.run(&rec), 0);
    EXPECT_TRUE(s.outputEquals(before));
    ASSERT_FALSE(rec.fractions.empty());
    // The run ends after its first share of the progress, 0.05, because no cell is left to work
    // on.
    EXPECT_FLOAT_EQ(rec.fractions.back(), 0.05f);
}

TYPED_TEST(MattingDriverTyped, MissingDeletePaletteAbandonsTheRegion) {
    auto s = stripes<TypeParam>();
    // The blue pixels and their class bit are still there, but without the pass mark they give no
    // delete palette. The run then returns 1 and must not have written a single pixel, not even in
    // the keep stripe.
    for (int x = 0; x < 8; ++x)
        for (int y = 7; y < 12; ++y) s.status(x, y) = 4; // delete, but not marked for this pass
    const auto before = s.output.copy();
    EXPECT_EQ(s.run(), 1);
    EXPECT_TRUE(s.outputEquals(before));
}

TYPED_TEST(MattingDriverTyped, UnmarkedCellsKeepTheirOutput) {
    auto s = stripes<TypeParam>();
    for (int y = 0; y < 12; ++y) s.status(2, y) |= zorvec::status::doneMark; // row 2 was done by an earlier pass
    s.run();
    for (int y = 0; y < 12; ++y) {
        EXPECT_EQ((int)s.output(2, y)[0], 1);
        EXPECT_EQ((int)s.output(2, y)[3], 4);
    }
    // The row next to the finished one is still matted as usual.
    EXPECT_EQ((int)s.output(3, 5)[3], halfAlpha<TypeParam>());
}

TYPED_TEST(MattingDriverTyped, PixelWithoutChosenPairKeepsItsOwnColour) {
    // Keep and delete share their only colour: no pair is ever chosen, and
    // the band keeps its own colour, fully opaque (F = B = C).
    using Format = TypeParam;
    MatScene<Format> s(6, 9);
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 9; ++y) {
            s.colour(x, y, 90, 90, 90);
            s.status(x, y) = y < 3 ? kKeep : (y < 6 ? kComplex : kDelete);
        }
    // This row of the band gets a colour that differs from the shared grey, so the test can tell a
    // pixel that keeps its own colour from one that takes the palette colour.
    for (int y = 3; y < 6; ++y) s.colour(2, y, 30, 140, 250);
    EXPECT_EQ(s.run(), 0);
    for (int x = 0; x < 6; ++x)
        for (int y = 3; y < 6; ++y) {
            const auto& o = s.output(x, y);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(o[k], s.source(x, y)[k]) << x << "," << y;
            EXPECT_EQ((int)o[3], Format::fullScale) << x << "," << y;
        }
}

TYPED_TEST(MattingDriverTyped, TwoPixelsPerCellCoverTheRegionBox) {
    using Format = TypeParam;
    MatScene<Format> s(16, 24, 2);
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 24; ++y) {
            const int cy = y / 2;
            if (cy <= 4)
                s.colour(x, y, 200, 30, 0);
            else if (cy <= 6)
                s.colour(x, y, 100, 15, 100);
            else
                s.colour(x, y, 0, 0, 200);
        }
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 12; ++j) s.status(i, j) = j <= 4 ? kKeep : (j <= 6 ? kComplex : kDelete);
    // Only cells rows 1..6 of the grid are the region.
    EXPECT_EQ(s.run(nullptr, IntBox::fromBounds(1, 0, 6, 11)), 0);
    // Grid rows 1..6 at two pixels per cell are the pixel rows 2..13, so the first and the last
    // image row must still show the start pattern.
    for (int y = 0; y < 24; ++y) {
        EXPECT_EQ((int)s.output(0, y)[3], 4) << "row 0 lies outside the region box";
        EXPECT_EQ((int)s.output(15, y)[3], 4);
    }
    EXPECT_TRUE(samePixel(s.output(5, 2), s.source(5, 2))); // keep
    EXPECT_EQ((int)s.output(5, 20)[3], 0);                  // delete
    // Pixel (5, 12) belongs to cell (2, 6), the band column beside the delete cells. The test asks
    // only for a partial alpha here, not for an exact half.
    const int a = (int)s.output(5, 12)[3];                  // in the band
    EXPECT_GT(a, 0);
    EXPECT_LT(a, Format::fullScale);
}

TEST(MattingDriver, ViewsKeepAbsoluteCoordinates) {
    // The same marked cells matted over whole images and over views of a part
    // of them (indexed by the image's coordinates, as mask generation passes
    // them) give the same pixels.
    using Format = tm::PixelFormat8;
    MatScene<Format> whole(16, 24);
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> n(-20, 20);
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 24; ++y) {
            const int edge = 14 + (x % 3);
            if (y < edge - 1)
                whole.colour(x, y, 200 + n(rng) / 2, 60 + n(rng), 30);
            else if (y <= edge)
                whole.colour(x, y, 110 + n(rng), 90, 120);
            else
                whole.colour(x, y, 20, 110 + n(rng), 210 + n(rng) / 2);
            unsigned char st = y < edge - 1 ? 2 : (y <= edge ? 8 : 4);
            // The marked block has 8 rows and 14 columns and keeps two pixels of distance from the
            // edges of the view used below, so the view cuts off none of the marked cells.
            if (x >= 6 && x <= 13 && y >= 8 && y <= 21) st |= passMark;
            whole.status(x, y) = st;
        }
    // Separate copies of the images (Blitz++ arrays share memory when copied).
    tm::FormatImage<Format> partSource(whole.source.copy()), partOutput(whole.output.copy());
    ASSERT_NE(partOutput.data(), whole.output.data());
    ASSERT_EQ(whole.run(), 0);
    auto source = tamrel::subview(partSource, 4, 6, 15, 23);
    auto output = tamrel::subview(partOutput, 4, 6, 15, 23);
    // The status grid is passed whole while the images are views. The three fit together only
    // because the views keep the image coordinates and the grid box names the same rows and
    // columns.
    ASSERT_EQ(tm::matteRegion<Format>(output, source, whole.status, blitz::TinyVector<float, 2>(1.0f, 1.0f),
                                      IntBox::fromBounds(4, 6, 15, 23), 0.5f, 0.5f, ProgressRange()),
              0);
    int differing = 0, written = 0;
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 24; ++y) {
            differing += !samePixel(whole.output(x, y), partOutput(x, y));
            // Counts the pixels whose alpha is no longer the start value 4, which should be the 8
            // x 14 marked ones.
            written += (int)whole.output(x, y)[3] != 4;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(written, 8 * 14);
}

TEST(MattingDriver, CancelFromProgressPropagates) {
    auto s = stripes<tm::PixelFormat8>(64);
    CancellingRecorder rec;
    rec.cancelFrom = 0.3f; // during the estimation
    // The estimation may be spread over several workers here, so the test also covers that a
    // cancel raised during parallel work comes out of run() as the same exception type.
    ThreadCount threads(4);
    EXPECT_THROW(s.run(&rec), ZvExCancel);
}

TEST(MattingDriver, ProgressRisesToTheEnd) {
    auto s = stripes<tm::PixelFormat8>(64);
    CancellingRecorder rec;
    EXPECT_EQ(s.run(&rec), 0);
    ASSERT_GE(rec.fractions.size(), 10u);
    // A complete run reports up to 0.98 and leaves the rest of the range unused, whereas a run
    // without marked cells ends at 0.05.
    EXPECT_FLOAT_EQ(rec.fractions.back(), 0.98f);
    for (float f : rec.fractions) {
        EXPECT_GE(f, 0.0f);
        EXPECT_LE(f, 0.98f);
    }
}

// ------------------------------------------------------------ synthetic compositing

/** A foreground and a background of distinct textured colours composited
 *  through a known soft alpha: a ramp and a few thin strands. */
template <class Format>
struct Composite {
    static constexpr int kSize = 160;
    MatScene<Format> scene{kSize, kSize};
    blitz::Array<float, 2> alpha{kSize, kSize};
    blitz::Array<blitz::TinyVector<float, 3>, 2> fore{kSize, kSize};
    blitz::Array<bool, 2> unknown{kSize, kSize};

    Composite() {
        // The fixed seed makes each Composite of a format identical, which the comparison of
        // thread counts relies on: it builds the scene anew for each run.
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> n(-1.0f, 1.0f);
        const float scale = (float)Format::fullScale / 255.0f;
        alpha = 0.0f;
        for (int x = 0; x < kSize; ++x)
            for (int y = 0; y < kSize; ++y) {
                // Ramp from 1 to 0 over columns 60 .. 76, bending with the row.
                const float edge = 60.0f + 6.0f * std::sin((float)x * 0.07f);
                // In row 0 the edge is at column 60, so column 68 has an alpha of 1 - 8 / 16 =
                // 0.5. The clamp gives pure foreground to the left of the ramp and pure background
                // to the right.
                alpha(x, y) = std::clamp(1.0f - ((float)y - edge) / 16.0f, 0.0f, 1.0f);
            }
        // Thin strands into the background.
        for (int k = 0; k < 5; ++k) {
            const int row = 15 + 30 * k;
            for (int y = 70; y < 140; ++y) {
                // The strands start from rows 15, 45, 75, 105 and 135 and swing by less than 5
                // rows, so x + 1 below stays inside the 160 rows.
                const int x = row + (int)(4.0f * std::sin((float)y * 0.1f + (float)k));
                // Taking the larger value keeps a strand from thinning the ramp where the two
                // overlap.
                alpha(x, y) = std::max(alpha(x, y), 0.7f);
                if (k % 2 == 0) alpha(x + 1, y) = std::max(alpha(x + 1, y), 0.35f);
            }
        }
        for (int x = 0; x < kSize; ++x)
            for (int y = 0; y < kSize; ++y) {
                const float f[3] = {
                    190.0f + 25.0f * std::sin(0.3f * (float)x) * std::cos(0.2f * (float)y) + 10.0f * n(rng),
                    120.0f + 20.0f * std::sin(0.15f * (float)(x + y)) + 8.0f * n(rng), 60.0f + 15.0f * n(rng)};
                const float b[3] = {40.0f + 15.0f * n(rng), 110.0f + 30.0f * std::sin(0.1f * (float)x) + 8.0f * n(rng),
                                    190.0f + 20.0f * std::cos(0.25f * (float)y) + 8.0f * n(rng)};
                const float a = alpha(x, y);
                tm::FormatPixel<Format> p;
                for (int k = 0; k < 3; ++k) {
                    fore(x, y)[k] = f[k] * scale;
                    // The mix is computed in 8-bit units and scaled to the format afterwards.
                    // Adding 0.5 before the cast rounds to the nearest value, and the clamp keeps
                    // noise from leaving the range of the channel.
                    p[k] = (typename Format::Channel)std::clamp((a * f[k] + (1.0f - a) * b[k]) * scale + 0.5f, 0.0f,
                                                                (float)Format::fullScale);
                }
                p[3] = (typename Format::Channel)Format::fullScale;
                scene.source(x, y) = p;
            }
        // The trimap: mixed pixels grown by two are unknown.
        for (int x = 0; x < kSize; ++x)
            for (int y = 0; y < kSize; ++y) {
                bool mixed = false;
                for (int dx = -2; dx <= 2; ++dx)
                    for (int dy = -2; dy <= 2; ++dy) {
                        const int i = std::clamp(x + dx, 0, kSize - 1), j = std::clamp(y + dy, 0, kSize - 1);
                        mixed |= alpha(i, j) > 0.0f && alpha(i, j) < 1.0f;
                    }
                unknown(x, y) = mixed;
                // A pixel that is not unknown has an alpha of exactly 0 or 1, since its own value
                // is part of the 5 x 5 neighbourhood. The comparison with 1 therefore only
                // separates pure foreground from pure background.
                scene.status(x, y) = mixed ? kComplex : (alpha(x, y) >= 1.0f ? kKeep : kDelete);
            }
    }
};

template <class Format>
void checkComposite(const char* name) {
    Composite<Format> c;
    ASSERT_EQ(c.scene.run(), 0);
    const float full = (float)Format::fullScale;
    double alphaError = 0.0, unmixed = 0.0, composite = 0.0, constantGuess = 0.0;
    int band = 0, coloured = 0;
    for (int x = 0; x < c.kSize; ++x)
        for (int y = 0; y < c.kSize; ++y) {
            if (!c.unknown(x, y)) continue;
            const float truth = c.alpha(x, y);
            const auto& o = c.scene.output(x, y);
            alphaError += std::fabs((float)o[3] / full - truth);
            // The error of an answer of 0.5 everywhere in the band serves as the yardstick for the
            // alpha result.
            constantGuess += std::fabs(0.5f - truth);
            ++band;
            // Below this alpha the foreground adds little to the pixel, so its colour can hardly
            // be recovered and is left out of the colour measure.
            if (truth >= 0.3f) {
                double du = 0.0, dc = 0.0;
                for (int k = 0; k < 3; ++k) {
                    du += std::pow((double)o[k] - c.fore(x, y)[k], 2.0);
                    // The distance of the untouched source colour from the true foreground shows
                    // what would remain without any un-mixing.
                    dc += std::pow((double)c.scene.source(x, y)[k] - c.fore(x, y)[k], 2.0);
                }
                // Dividing by the full scale and multiplying by 255 puts the distances of the
                // three formats in the same units.
                unmixed += std::sqrt(du) / full * 255.0;
                composite += std::sqrt(dc) / full * 255.0;
                ++coloured;
            }
        }
    alphaError /= band;
    unmixed /= coloured;
    composite /= coloured;
    constantGuess /= band;
    std::printf("[%s] unknown band %d px: mean |alpha error| %.4f (constant 0.5 guess: %.4f); "
                "colour distance to true foreground %.2f un-mixed vs %.2f composite (8-bit units, %d px)\n",
                name, band, alphaError, constantGuess, unmixed, composite, coloured);
    ::testing::Test::RecordProperty(std::string(name) + "_alpha_mae", std::to_string(alphaError));
    // The limits are relative to the two baselines, so they hold for each format without numbers
    // of their own: less than half the error of the constant guess, and a colour closer to the
    // truth than the source.
    EXPECT_LT(alphaError, 0.5 * constantGuess);
    EXPECT_LT(unmixed, composite);
}

TEST(MattingComposite, RecoversAlphaAndForegroundOfASyntheticComposite) {
    checkComposite<tm::PixelFormat8>("8-bit");
    checkComposite<tm::PixelFormat16>("16-bit");
    checkComposite<tm::PixelFormat16Half>("16-bit half");
}

template <class Format>
int differingChannelsBetweenOneAndEightThreads() {
    auto runWith = [](int n) {
        // Set before the scene is built and run, and in force until the lambda returns.
        ThreadCount threads(n);
        Composite<Format> c;
        // An ASSERT cannot stand here, because it leaves the function with a plain return and this
        // lambda returns an image.
        EXPECT_EQ(c.scene.run(), 0);
        return c.scene.output.copy();
    };
    const auto one = runWith(1), eight = runWith(8);
    int differing = 0;
    for (int i = 0; i < one.rows(); ++i)
        for (int j = 0; j < one.cols(); ++j)
            for (int k = 0; k < 4; ++k) differing += one(i, j)[k] != eight(i, j)[k];
    return differing;
}

TEST(MattingComposite, ResultDoesNotDependOnTheThreadCount) {
    EXPECT_EQ(differingChannelsBetweenOneAndEightThreads<tm::PixelFormat8>(), 0);
    EXPECT_EQ(differingChannelsBetweenOneAndEightThreads<tm::PixelFormat16>(), 0);
}

} // namespace
