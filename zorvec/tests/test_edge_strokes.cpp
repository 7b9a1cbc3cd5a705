// Forced-edge strokes drawn over the cut-out.
#include "matting/BlendFormat.h"
#include "matting/EdgeStrokes.h"
#include "matting/MaskGeneration.h"
#include "session/ClassificationState.h"
#include "zvtest/BlendTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using classification::ClassificationState;
using tamrel::ColourImage;
using tamrel::ColourPixel;
using tamrel::IntBox;
using tamrel::StatusArray;
using namespace tamrel::matting;

namespace {

using Pixel8 = FormatPixel<PixelFormat8>;

using zvtest::channels;

/** Keep rows above a delete half (or a keep block), a grey opaque source and
 *  an output prefilled with (10, 20, 30, 40), at `scale` pixels per cell. The
 *  views cover outBox (absolute indices), or the whole output. */
struct StrokeScene {
    StrokeScene(int rows, int cols, int s)
        : scale(s),
          photo(rows, cols),
          state(nullptr, 1, photo),
          status(rows, cols),
          source(rows * s, cols * s),
          output(rows * s, cols * s) {
        photo = ColourPixel(100, 100, 100, 255);
        status = 4;
        status(blitz::Range(0, rows / 2 - 1), blitz::Range::all()) = 2;
        source = Pixel8(100, 100, 100, 255);
        output = Pixel8(10, 20, 30, 40);
    }

    /** A stroke given in grid cells, converted to output pixels as the renderer does. */
    EdgeStroke stroke(float width, std::vector<StrokePoint> grid) const {
        EdgeStroke e;
        e.width = width * float(scale);
        for (StrokePoint& p : grid) e.points.push_back(StrokePoint((p[0] + 0.5f) * scale, (p[1] + 0.5f) * scale));
        return e;
    }

    int draw(const std::vector<EdgeStroke>& strokes, IntBox box = IntBox()) {
        if (box.empty()) box = IntBox::domainOf(output);
        FormatImage<PixelFormat8> out = tamrel::subview(output, box.lower[0], box.lower[1], box.upper[0], box.upper[1]);
        const FormatImage<PixelFormat8> src =
            tamrel::subview(source, box.lower[0], box.lower[1], box.upper[0], box.upper[1]);
        return applyEdgeStrokes<PixelFormat8>(mattingInputsOf(state), out, src, status,
                                              BlendScale(float(scale), float(scale)), strokes, ProgressRange());
    }

    int scale;
    ColourImage photo;
    ClassificationState state;
    StatusArray status;
    FormatImage<PixelFormat8> source, output;
};

const std::vector<int> prefill = {10, 20, 30, 40};

TEST(EdgeStrokes, LineAcrossKeepAndDeleteRows) {
    // Rows 0..4 keep, 5..9 delete; a stroke of width 2 along the centre of row 4.
    for (bool offset : {false, true}) {
        SCOPED_TRACE(offset ? "offset output box" : "whole output");
        StrokeScene s(10, 12, 1);
        const IntBox box = offset ? IntBox::fromBounds(1, 2, 8, 10) : IntBox();
        EXPECT_EQ(s.draw({s.stroke(2.0f, {StrokePoint(4, 1), StrokePoint(4, 10)})}, box), 0);
        for (int c = 3; c <= 8; ++c) {
            EXPECT_EQ(channels(s.output(3, c)), (std::vector<int>{100, 100, 100, 215})) << c;
            EXPECT_EQ(channels(s.output(4, c)), (std::vector<int>{100, 100, 100, 127})) << c;
            EXPECT_EQ(channels(s.output(5, c)), (std::vector<int>{100, 100, 100, 39})) << c;
            EXPECT_EQ(channels(s.output(2, c)), prefill) << "distance r: untouched";
            EXPECT_EQ(channels(s.output(6, c)), prefill) << "distance r: untouched";
        }
    }
}

TEST(EdgeStrokes, ProfileAtEveryScale) {
    for (int scale : {1, 2, 4, 8}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        StrokeScene s(10, 12, scale);
        const IntBox box = IntBox::fromBounds(2 * scale, 1 * scale, 8 * scale - 1, 11 * scale - 1);
        EXPECT_EQ(s.draw({s.stroke(2.0f, {StrokePoint(4, 1), StrokePoint(4, 10)})}, box), 0);
        const float w = 2.0f * scale, r = 2.0f * scale, line = 4.5f * scale;
        for (int row = 2 * scale; row < 8 * scale; ++row)
            for (int col = 4 * scale; col < 8 * scale; ++col) {
                const float dist = line - (row + 0.5f);
                if (std::fabs(dist) >= r) {
                    ASSERT_EQ(channels(s.output(row, col)), prefill) << row << "," << col;
                    continue;
                }
                const double a = std::clamp((1.0 + dist / w) * 0.5, 0.0, 1.0);
                ASSERT_NEAR(s.output(row, col)[3], 255.999 * a * a * (3 - 2 * a), 1.0) << row << "," << col;
                ASSERT_EQ(s.output(row, col)[0], 100);
            }
        // Outside the output box nothing is written.
        for (int col = 0; col < s.output.extent(1); ++col) ASSERT_EQ(channels(s.output(2 * scale - 1, col)), prefill);
    }
}

TEST(EdgeStrokes, CapsFadeBeyondOpenEnds) {
    StrokeScene s(10, 12, 1);
    s.draw({s.stroke(2.0f, {StrokePoint(4, 1), StrokePoint(4, 8)})});
    // Half a width beyond the end, one pixel into keep: the cap alpha 215
    // mixed half and half with what the output held.
    EXPECT_EQ(channels(s.output(3, 9)), (std::vector<int>{55, 60, 65, 127}));
    // Likewise beyond the start, one pixel into delete: cap alpha 39.
    EXPECT_EQ(channels(s.output(5, 0)), (std::vector<int>{55, 60, 65, 39}));
}

TEST(EdgeStrokes, ClosedPolylineHasNoCaps) {
    // A keep block in rows 3..6, columns 3..8, traced by a closed polyline.
    std::vector<StrokePoint> ring = {StrokePoint(3, 3), StrokePoint(3, 8), StrokePoint(6, 8), StrokePoint(6, 3),
                                     StrokePoint(3, 3)};
    auto mixedPixels = [&](const std::vector<StrokePoint>& points) {
        StrokeScene s(10, 12, 1);
        s.status = 4;
        s.status(blitz::Range(3, 6), blitz::Range(3, 8)) = 2;
        EXPECT_EQ(s.draw({s.stroke(2.0f, points)}), 0);
        int changed = 0, mixed = 0;
        for (int r = 0; r < 10; ++r)
            for (int c = 0; c < 12; ++c) {
                if (channels(s.output(r, c)) == prefill) continue;
                ++changed;
                mixed += s.output(r, c)[0] != 100; // only a cap mixes colours
            }
        EXPECT_GT(changed, 0);
        return mixed;
    };
    EXPECT_EQ(mixedPixels(ring), 0);
    ring.pop_back();
    EXPECT_GT(mixedPixels(ring), 0) << "the open polyline has caps";
}

TEST(EdgeStrokes, StrokesThatFindNoSideAreSkipped) {
    const struct {
        std::string name;
        unsigned char fill;
        std::vector<std::vector<StrokePoint>> strokes;
    } cases[] = {
        {"no strokes", 2, {}},
        {"probes leave the image before meeting keep or delete", 1, {{StrokePoint(4, 1), StrokePoint(4, 10)}}},
        {"points far beyond any image", 2, {{StrokePoint(1e20f, 1e20f), StrokePoint(1e20f, 3e20f)}}},
        {"points that are not numbers", 2, {{StrokePoint(std::nanf(""), 1), StrokePoint(4, std::nanf(""))}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrokeScene s(10, 12, 1);
        s.status = c.fill;
        std::vector<EdgeStroke> strokes;
        for (const auto& pts : c.strokes) strokes.push_back(s.stroke(2.0f, pts));
        EXPECT_EQ(s.draw(strokes), 1);
        for (int r = 0; r < 10; ++r)
            for (int col = 0; col < 12; ++col) ASSERT_EQ(channels(s.output(r, col)), prefill);
    }
}

TEST(EdgeStrokes, SourceBelowThresholdIsNeverChanged) {
    StrokeScene s(10, 12, 1);
    s.source(4, 5)[3] = 254; // on the line
    s.source(3, 9)[3] = 254; // under the end cap
    s.draw({s.stroke(2.0f, {StrokePoint(4, 1), StrokePoint(4, 8)})});
    EXPECT_EQ(channels(s.output(4, 5)), prefill);
    EXPECT_EQ(channels(s.output(3, 9)), prefill);
    EXPECT_EQ(s.output(4, 4)[3], 127);
}

TEST(EdgeStrokes, CrossingStrokesKeepTheNearerLine) {
    StrokeScene s(12, 12, 1);
    s.status = 4;
    s.status(blitz::Range(0, 5), blitz::Range(0, 5)) = 2;
    // Strokes along the keep block's lower and right edges, crossing at (5, 5).
    s.draw({s.stroke(2.0f, {StrokePoint(5, 0), StrokePoint(5, 8)}),
            s.stroke(2.0f, {StrokePoint(0, 5), StrokePoint(8, 5)})});
    const struct {
        int row, col, alpha;
    } cases[] = {
        {5, 5, 127}, // on both lines
        {5, 2, 127}, // on the horizontal line, beyond the vertical one's reach
        {4, 5, 127}, // one width above the horizontal line, on the vertical one: the nearer wins
        {4, 4, 215}, // one width into keep from both
        {3, 6, 39},  // one width into delete from the vertical line, out of the horizontal one's reach
    };
    for (const auto& c : cases) EXPECT_EQ(s.output(c.row, c.col)[3], c.alpha) << c.row << "," << c.col;
}

TEST(EdgeStrokes, JoinUsesRadialDistanceInTheWedge) {
    StrokeDistanceMap map(20, 20);
    map = noStrokeDistance;
    StrokeTouchedList touched;
    drawStrokeJoin(map, StrokePoint(5.5f, 2.5f), StrokePoint(5.5f, 10.5f), StrokePoint(12.5f, 10.5f), 1, 4.0f, 2.0f,
                   strokeDistanceUnit, noStrokeDistance, touched);
    EXPECT_EQ(map(3, 12), 11585) << "|(-2, 2)| / 2 widths = 1.4142135";
    EXPECT_EQ(map(1, 10), noStrokeDistance) << "radius 4 is not inside";
    EXPECT_EQ(static_cast<long>(touched.size()), blitz::count(map != noStrokeDistance));

    // A collinear vertex draws nothing.
    StrokeDistanceMap flat(20, 20);
    flat = noStrokeDistance;
    StrokeTouchedList none;
    drawStrokeJoin(flat, StrokePoint(5.5f, 2.5f), StrokePoint(5.5f, 10.5f), StrokePoint(5.5f, 12.5f), 1, 4.0f, 2.0f,
                   strokeDistanceUnit, noStrokeDistance, none);
    EXPECT_TRUE(none.empty());
}

TEST(EdgeStrokes, DistancesNextToFourWidthsStayRepresentable) {
    // A pixel 3.99996 widths from the vertex rounds to 32768 units, which a
    // 16-bit map cannot hold (and −32768 means "no value").
    for (int side : {1, -1}) {
        StrokeDistanceMap map(4, 8);
        map = noStrokeDistance;
        StrokeTouchedList touched;
        const StrokePoint v(0.5f, 4.49996f);
        drawStrokeJoin(map, StrokePoint(0.5f, 3.49996f), v, StrokePoint(1.5f, 4.49996f), side, 4.0f, 1.0f,
                       strokeDistanceUnit, noStrokeDistance, touched);
        EXPECT_EQ(map(0, 0), side * 32767) << side;
    }
}

TEST(EdgeStrokes, SegmentDistance) {
    const StrokePoint u(0, 1), n(-1, 0);
    EXPECT_EQ(segmentDistance(u, n, StrokePoint(-2, 3), 5.0f), 2.0f);
    EXPECT_EQ(segmentDistance(u, n, StrokePoint(1, 5), 5.0f), -1.0f);
    EXPECT_EQ(segmentDistance(u, n, StrokePoint(1, 5.5f), 5.0f), std::numeric_limits<float>::max());
    EXPECT_EQ(segmentDistance(u, n, StrokePoint(1, -0.5f), 5.0f), std::numeric_limits<float>::max());
}

template <class Format>
class EdgeStrokeFormats : public ::testing::Test {};
using Formats = ::testing::Types<PixelFormat8, PixelFormat16, PixelFormat16Half>;
TYPED_TEST_SUITE(EdgeStrokeFormats, Formats);

TYPED_TEST(EdgeStrokeFormats, OpaqueAndClearOneWidthIntoEachSide) {
    using Channel = typename TypeParam::Channel;
    using Pixel = FormatPixel<TypeParam>;
    ColourImage photo(10, 12);
    photo = ColourPixel(1, 1, 1, 255);
    ClassificationState state(nullptr, 1, photo);
    StatusArray status(10, 12);
    status = 4;
    status(blitz::Range(0, 4), blitz::Range::all()) = 2;
    const Channel full = static_cast<Channel>(TypeParam::fullScale);
    FormatImage<TypeParam> source(10, 12), output(10, 12);
    source = Pixel(7, 8, 9, full);
    output = Pixel(0, 0, 0, 0);
    EdgeStroke e;
    e.width = 1.0f; // r = max(w, 2 · scale) = 2: rows 3 and 5 lie one width from the line
    e.points = {StrokePoint(4.5f, 1.5f), StrokePoint(4.5f, 10.5f)};
    EXPECT_EQ(applyEdgeStrokes<TypeParam>(mattingInputsOf(state), output, source, status, BlendScale(1, 1), {e},
                                          ProgressRange()),
              0);
    EXPECT_EQ(int(output(3, 5)[3]), TypeParam::fullScale);
    EXPECT_EQ(int(output(5, 5)[3]), 0);
    EXPECT_EQ(int(output(4, 5)[3]), static_cast<int>(BlendConstants<TypeParam>::lineAlphaScale * 0.5f));
    EXPECT_EQ(int(output(4, 5)[0]), 7);
}

} // namespace
