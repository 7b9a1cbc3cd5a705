#include "core/ProcessorCount.h"
#include "core/RegionLabelling.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <random>
#include <vector>

using namespace classification;

namespace {

/** An int image from rows, placed at (row0, col0). */
tamrel::LabelArray grid(int row0, int col0, std::initializer_list<std::vector<int>> rows) {
    const int h = static_cast<int>(rows.size());
    const int w = static_cast<int>(rows.begin()->size());
    tamrel::LabelArray a(blitz::shape(h, w));
    a.reindexSelf(blitz::TinyVector<int, 2>(row0, col0));
    int r = row0;
    for (const auto& row : rows) {
        for (int c = 0; c < w; ++c) a(r, col0 + c) = row[static_cast<std::size_t>(c)];
        ++r;
    }
    return a;
}

TEST(NeighbourMajority, LonePixelTakesTheSurroundingLabel) {
    // The box is the inner 3 x 3; the frame is labelled so no pixel meets an unlabelled one.
    auto L = grid(5, 5, {{3, 3, 3, 3, 3}, {3, 3, 3, 3, 3}, {3, 3, 0, 3, 3}, {3, 3, 3, 3, 3}, {3, 3, 3, 3, 3}});
    fillByNeighbourMajority(L, tamrel::IntBox::fromBounds(6, 6, 8, 8), 4);
    EXPECT_EQ(L(7, 7), 3);
}

TEST(NeighbourMajority, VotesAndTies) {
    // Direct neighbours 1, 2, 2, 1 and diagonals 2, 2, 1, 1: label 2 reaches 4 first.
    auto L = grid(0, 0, {{2, 1, 2}, {2, 0, 2}, {1, 1, 1}});
    fillByNeighbourMajority(L, tamrel::IntBox::fromBounds(1, 1, 1, 1), 3);
    EXPECT_EQ(L(1, 1), 2);
    // A tie of 4 against 4: label 1 leads until the third diagonal brings
    // label 2 to 4 first; the last diagonal only brings label 1 level.
    auto T = grid(0, 0, {{1, 1, 2}, {1, 0, 2}, {2, 2, 1}});
    fillByNeighbourMajority(T, tamrel::IntBox::fromBounds(1, 1, 1, 1), 3);
    EXPECT_EQ(T(1, 1), 2);
}

TEST(NeighbourMajority, UnlabelledNeighbourMakesMinusOne) {
    // Up is 5, left is 0 (outside): p and left become -1, and so does the
    // later unlabelled right neighbour; the lower one is labelled and stays.
    auto L = grid(0, 0, {{9, 5, 9}, {0, 0, 0}, {9, 7, 9}});
    fillByNeighbourMajority(L, tamrel::IntBox::fromBounds(1, 1, 1, 1), 10);
    EXPECT_EQ(L(1, 1), -1);
    EXPECT_EQ(L(1, 0), -1);
    EXPECT_EQ(L(1, 2), -1);
    EXPECT_EQ(L(2, 1), 7);
}

TEST(NeighbourMajority, MatchesOneRasterPassOnAnyNumberOfWorkers) {
    // Many unlabelled pixels, alone and in runs, next to each other and to
    // the outside of the box, over more rows than one band: each fill turns
    // later pixels to -1 or gives them votes, so the raster order shows.
    std::mt19937 rng(11);
    const int rows = 300, cols = 90;
    tamrel::LabelArray start(blitz::shape(rows, cols));
    start.reindexSelf(blitz::TinyVector<int, 2>(-2, 5));
    for (int r = start.lbound(0); r <= start.ubound(0); ++r)
        for (int c = start.lbound(1); c <= start.ubound(1); ++c) {
            const unsigned pick = rng() % 10;
            start(r, c) = pick < 3 ? 0 : (pick == 3 ? -1 : 1 + static_cast<int>(rng() % 6));
        }
    const tamrel::IntBox box =
        tamrel::IntBox::fromBounds(start.lbound(0) + 1, start.lbound(1) + 1, start.ubound(0) - 1, start.ubound(1) - 1);
    // The fill as one raster pass over every box pixel.
    tamrel::LabelArray expected = start.copy();
    const int direct[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
    const int diagonal[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (int r = box.lower[0]; r <= box.upper[0]; ++r)
        for (int c = box.lower[1]; c <= box.upper[1]; ++c) {
            if (expected(r, c) != 0) continue;
            std::map<int, int> votes;
            int best = 0;
            bool unlabelled = false;
            for (int k = 0; k < 4 && !unlabelled; ++k) {
                int& n = expected(r + direct[k][0], c + direct[k][1]);
                if (n < 1) {
                    n = -1;
                    expected(r, c) = -1;
                    for (int later = k + 1; later < 4; ++later) {
                        int& m = expected(r + direct[later][0], c + direct[later][1]);
                        if (m == 0) m = -1;
                    }
                    unlabelled = true;
                } else if (++votes[n] > best) {
                    ++best;
                    expected(r, c) = n;
                }
            }
            if (unlabelled) continue;
            for (const auto& d : diagonal) {
                const int n = expected(r + d[0], c + d[1]);
                if (n >= 1 && ++votes[n] > best) {
                    ++best;
                    expected(r, c) = n;
                }
            }
        }
    for (int threads : {1, 3, 8}) {
        zorvec::platform::ScopedProcessorCount count(threads);
        tamrel::LabelArray L = start.copy();
        fillByNeighbourMajority(L, box, 7);
        EXPECT_TRUE(blitz::all(L == expected)) << threads;
    }
}

TEST(RegionMajority, MostFrequentClassPerRegion) {
    auto regions = grid(10, 20, {{0, 0, 0, 1}, {0, 0, 1, 1}, {2, -1, 1, 1}});
    auto classes = grid(10, 20, {{4, 5, 5, 7}, {4, 3, 7, 6}, {9, 9, 6, 7}});
    // Region 0: 4, 5, 5, 4, 3: 4 and 5 both reach 2; 5 got there first in array order.
    // Region 1: 7, 7, 6, 6, 7: 7 wins. Region 2: one pixel of class 9. Region 3: none.
    EXPECT_EQ(regionMajorityClasses(regions, classes, 4, ProgressRange()), (std::vector<int>{5, 7, 9, 0}));
}

TEST(RegionMajority, BandsOfRowsGiveTheMajoritiesOfOnePassInArrayOrder) {
    // Many small regions with few classes make ties that only the array
    // order decides, often across the bands of the workers. Three large
    // regions are counted in pieces: the first ties classes 1 and 2 to its
    // end (1, 2, 2, 1, ... in array order, so 2 gets there first), the second
    // ties them until its last rows, the third is random.
    const int rows = 517, cols = 131;
    for (const int regionCount : {900, 3}) {
        SCOPED_TRACE(testing::Message() << regionCount << " regions");
        std::mt19937 rng(7);
        tamrel::LabelArray regions(blitz::shape(rows, cols)), classes(blitz::shape(rows, cols));
        regions.reindexSelf(blitz::TinyVector<int, 2>(-3, 4));
        classes.reindexSelf(regions.base());
        int at = 0;
        for (int r = regions.lbound(0); r <= regions.ubound(0); ++r)
            for (int c = regions.lbound(1); c <= regions.ubound(1); ++c, ++at) {
                const bool outside = rng() % 50 == 0;
                if (regionCount == 3) {
                    const int region = at * 3 / (rows * cols);
                    regions(r, c) = outside && region == 2 ? -1 : region;
                    if (region == 0)
                        classes(r, c) = at % 4 == 0 || at % 4 == 3 ? 1 : 2;
                    else if (region == 1)
                        classes(r, c) = r < regions.ubound(0) - 60 ? 1 + at % 2 : 2 - (at % 3 == 0);
                    else
                        classes(r, c) = static_cast<int>(rng() % 4);
                    continue;
                }
                regions(r, c) = static_cast<int>(rng() % (regionCount + 40)) - 20; // some outside 0 .. count - 1
                classes(r, c) = static_cast<int>(rng() % 5) - (outside ? 6 : 0);   // some below 0
            }
        // One pass in array order: the class that first reaches the highest count.
        std::vector<int> expected(regionCount, 0), best(regionCount, 0);
        std::vector<std::map<int, int>> counts(regionCount);
        for (int r = regions.lbound(0); r <= regions.ubound(0); ++r)
            for (int c = regions.lbound(1); c <= regions.ubound(1); ++c) {
                const int region = regions(r, c), cls = classes(r, c);
                if (region < 0 || region >= regionCount || cls < 0) continue;
                const std::size_t k = static_cast<std::size_t>(region);
                if (++counts[k][cls] > best[k]) {
                    best[k] = counts[k][cls];
                    expected[k] = cls;
                }
            }
        if (regionCount == 3) {
            ASSERT_EQ(counts[0][1], counts[0][2]) << "the first region's tie";
        }
        for (int threads : {1, 3, 8}) {
            zorvec::platform::ScopedProcessorCount count(threads);
            EXPECT_EQ(regionMajorityClasses(regions, classes, regionCount, ProgressRange()), expected) << threads;
        }
    }
}

} // namespace
