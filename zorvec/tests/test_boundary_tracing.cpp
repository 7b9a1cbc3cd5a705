#include "analysis/BoundaryTracing.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

using namespace classification;

namespace {

/** Labels over box grown by two, filled with a frame value, then rows given
 *  from box.lower on. */
tamrel::LabelArray labelsOver(const tamrel::IntBox& box, std::initializer_list<std::vector<int>> rows, int frame = -1) {
    tamrel::LabelArray a(blitz::shape(box.rows() + 4, box.cols() + 4));
    a.reindexSelf(blitz::TinyVector<int, 2>(box.lower[0] - 2, box.lower[1] - 2));
    a = frame;
    int r = box.lower[0];
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) a(r, box.lower[1] + static_cast<int>(c)) = row[c];
        ++r;
    }
    return a;
}

TEST(BoundaryTracing, SinglePixelIsOneClosedSquare) {
    const auto box = tamrel::IntBox::fromBounds(10, 20, 12, 22);
    auto labels = labelsOver(box, {{7, 7, 7}, {7, 5, 7}, {7, 7, 7}});
    std::vector<RegionBoundary> found;
    traceRegionBoundaries(box, labels, found);
    // The frame boundary comes first (met first by the column scan), then the pixel.
    ASSERT_EQ(found.size(), 2u);
    const RegionBoundary& pixel = found[1];
    EXPECT_EQ(pixel.firstLabel, 5);
    EXPECT_EQ(pixel.secondLabel, 7);
    EXPECT_EQ(pixel.points, (IntPolyline{{11, 21}, {11, 22}, {12, 22}, {12, 21}, {11, 21}}));
    EXPECT_EQ(found[0].points.front(), found[0].points.back()) << "the outline of the box is closed too";
}

TEST(BoundaryTracing, BoundaryEndingAtAThirdRegionIsOpenAndSwapped) {
    const auto box = tamrel::IntBox::fromBounds(0, 0, 3, 3);
    auto labels = labelsOver(box, {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 3, 3}, {3, 3, 3, 3}});
    std::vector<RegionBoundary> found;
    traceRegionBoundaries(box, labels, found);
    const RegionBoundary* between = nullptr;
    for (const auto& b : found)
        if ((b.firstLabel == 1 && b.secondLabel == 2) || (b.firstLabel == 2 && b.secondLabel == 1)) between = &b;
    ASSERT_NE(between, nullptr);
    EXPECT_NE(between->points.front(), between->points.back());
    // Found from pixel (0, 2) looking at (0, 1): traced in two halves, so the labels were swapped.
    EXPECT_EQ(between->firstLabel, 1);
    EXPECT_EQ(between->secondLabel, 2);
    EXPECT_EQ(between->points, (IntPolyline{{0, 2}, {1, 2}, {2, 2}}));
    // Walking from first to last, label 1 lies on the side of smaller second index.
}

TEST(BoundaryTracing, EveryEdgeIsWalkedOnceFromEachSide) {
    // Two regions in a checkerboard corner and a ring: the scan must terminate
    // and give boundaries whose lengths add up to the edges between labels.
    const auto box = tamrel::IntBox::fromBounds(0, 0, 4, 4);
    auto labels =
        labelsOver(box, {{1, 2, 1, 1, 1}, {2, 1, 1, 3, 1}, {1, 1, 3, 3, 1}, {1, 1, 1, 1, 1}, {4, 4, 4, 4, 4}});
    std::vector<RegionBoundary> found;
    traceRegionBoundaries(box, labels, found);
    std::size_t segments = 0;
    for (const auto& b : found) segments += b.points.size() - 1;
    int edges = 0;
    for (int r = -1; r <= 5; ++r)
        for (int c = -1; c <= 5; ++c) {
            if (c + 1 <= 5 && labels(r, c) != labels(r, c + 1)) ++edges;
            if (r + 1 <= 5 && labels(r, c) != labels(r + 1, c)) ++edges;
        }
    EXPECT_EQ(static_cast<int>(segments), edges);
}

TEST(BoundaryConversion, MidpointModes) {
    const IntPolyline square{{0, 0}, {0, 2}, {2, 2}, {2, 0}, {0, 0}};
    EXPECT_EQ(convertBoundary(square, 0), (FloatPolyline{{0, 1}, {1, 2}, {2, 1}, {1, 0}, {0, 1}}));
    const IntPolyline open{{0, 0}, {0, 3}, {3, 3}};
    EXPECT_EQ(convertBoundary(open, 0), (FloatPolyline{{0, 0}, {0, 1.5f}, {1.5f, 3}, {3, 3}}));
    EXPECT_EQ(convertBoundary(open, 9), (FloatPolyline{{0, 0}, {0, 3}, {3, 3}}));
    const FloatPolyline five = convertBoundary(square, 5);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_FLOAT_EQ(five[0][0], (0 + 4 * 0 + 2) * 0.16666667f);
    EXPECT_FLOAT_EQ(five[0][1], (0 + 4 * 2 + 2) * 0.16666667f);
    EXPECT_FLOAT_EQ(five[3][0], static_cast<float>((0 + 2 + 0) / 6.0)) << "closing point around the start";
    EXPECT_EQ(five.front(), five.back());
}

TEST(BoundarySimplification, DouglasPeucker) {
    std::vector<FloatPolyline> lines{
        {{0, 0}, {1, 0.5f}, {2, 0}},      // exactly at the tolerance: dropped
        {{0, 0}, {1, 0.75f}, {2, 0}},     // beyond it: kept
        {{0, 0}, {5, 5}},                 // two points: unchanged
        {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, // collinear: ends only
    };
    simplifyBoundaryPolylines(lines, 0.5);
    EXPECT_EQ(lines[0], (FloatPolyline{{0, 0}, {2, 0}}));
    EXPECT_EQ(lines[1], (FloatPolyline{{0, 0}, {1, 0.75f}, {2, 0}}));
    EXPECT_EQ(lines[2], (FloatPolyline{{0, 0}, {5, 5}}));
    EXPECT_EQ(lines[3], (FloatPolyline{{0, 0}, {0, 3}}));

    std::vector<IntPolyline> square{{{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}, {0, 0}}};
    simplifyBoundaryPolylines(square, 0.1);
    EXPECT_EQ(square[0], (IntPolyline{{0, 0}, {0, 2}, {2, 2}, {2, 0}, {0, 0}}));
}

TEST(BoundaryRefinement, CutsCornersAndKeepsShortLines) {
    FloatPolyline two{{0, 0}, {4, 4}};
    refinePolyline(two, 0.4f);
    EXPECT_EQ(two, (FloatPolyline{{0, 0}, {4, 4}}));

    FloatPolyline corner{{0, 0}, {0, 8}, {8, 8}};
    refinePolyline(corner, 1.0f);
    // A right angle: b = 1, c = sqrt(1/2), cut = D / c = sqrt(2) along each segment.
    ASSERT_EQ(corner.size(), 4u);
    EXPECT_FLOAT_EQ(corner[1][1], 8.0f - std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(corner[2][0], std::sqrt(2.0f));
    EXPECT_EQ(corner.back(), (std::array<float, 2>{8, 8}));

    FloatPolyline back{{0, 0}, {0, 4}, {0, 0}, {0, 4}};
    refinePolyline(back, 1.0f);
    EXPECT_EQ(back[1], (std::array<float, 2>{0, 4})) << "a line that doubles back keeps its vertex";

    FloatPolyline square{{0, 0}, {0, 8}, {8, 8}, {8, 0}, {0, 0}};
    refinePolyline(square, 1.0f);
    EXPECT_EQ(square.size(), 9u);
    EXPECT_EQ(square.front(), square.back());
}

TEST(MaskOutline, TracesEveryBoundaryOfTheMask) {
    tamrel::StatusArray mask(blitz::shape(4, 5));
    mask.reindexSelf(blitz::TinyVector<int, 2>(30, 40));
    mask = 1;
    mask(31, 42) = 0; // a hole
    std::vector<IntPolyline> lines;
    traceMaskOutline(mask, lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (IntPolyline{{30, 40}, {30, 45}, {34, 45}, {34, 40}, {30, 40}}));
    EXPECT_EQ(lines[1], (IntPolyline{{31, 42}, {31, 43}, {32, 43}, {32, 42}, {31, 42}}));
}

} // namespace
