/*
 * Checks how a forced edge, a polyline with a width in image pixels, becomes strokes for the
 * engine, a raster in working pixels, and a saved map that can be read back. Image coordinates and
 * widths are divided by a divisor to reach working coordinates. The raster tests need a shape host
 * in place first, because the divisor comes from it, while the strokes take theirs as an argument.
 * The engine tests compare the alpha of a cut-out made with strokes against one made without, and
 * the last test stands a recording host in for the model.
 */
#include "EngineSceneForTests.h"
#include "ShapeHostForTests.h"
#include "shapes/PixelState.h"
#include "state/ForcedEdge.h"
#include "state/ForcedEdgeStrokes.h"

#include <QImage>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

TEST(ForcedEdgeStroke, IsTheEdgeInWorkingCoordinates)
{
    ForcedEdge edge(QPolygonF{{10, 10}, {30, 20}}, 6);
    // Points and width are divided alike: (30, 20) becomes (15, 10) and width 6 becomes 3. n
    // counts points, so the flat x, y array holds 2 * n floats.
    const ZvEdgeStroke stroke = edgeStroke(edge, 2);
    ASSERT_EQ(stroke.n, 2);
    EXPECT_EQ(stroke.width, 3.0f);
    const std::vector<float> points(stroke.points, stroke.points + 4);
    EXPECT_EQ(points, (std::vector<float>{5, 5, 15, 10}));

    // rebuilt on demand for another divisor
    const ZvEdgeStroke again = edgeStroke(edge, 4);
    ASSERT_EQ(again.n, 2);
    EXPECT_EQ(std::vector<float>(again.points, again.points + 4), (std::vector<float>{2.5f, 2.5f, 7.5f, 5}));
    EXPECT_EQ(again.width, 1.5f);
    ForcedEdge three(QPolygonF{{0, 0}, {8, 4}, {16, 0}}, 1);
    const ZvEdgeStroke s3 = edgeStroke(three, 4);
    ASSERT_EQ(s3.n, 3);
    EXPECT_EQ(std::vector<float>(s3.points, s3.points + 6), (std::vector<float>{0, 0, 2, 1, 4, 0}));
}

TEST(ForcedEdgeStroke, OnePerEdgeInListOrder)
{
    ForcedEdge a(QPolygonF{{0, 0}, {4, 4}}, 1);
    ForcedEdge b(QPolygonF{{8, 8}, {12, 8}, {12, 16}}, 3);
    const std::vector<ZvEdgeStroke> strokes = edgeStrokes({&a, &b}, 1);
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[0].n, 2);
    EXPECT_EQ(strokes[1].n, 3);
    EXPECT_EQ(strokes[1].width, 3.0f);
    // Index 4 is the x of the third point, undivided because the divisor is 1.
    EXPECT_EQ(strokes[1].points[4], 12.0f);
}

TEST(ForcedEdgeRaster, SetsPixelsAllAlongTheEdge)
{
    for (int d : {1, 2, 4}) {
        SCOPED_TRACE(d);
        ShapeHostForTests host({400, 300}, d);
        ForcedEdge edge(QPolygonF{{10, 10}, {30, 20}, {200, 20}}, 6);
        QImage* raster = forcedEdgeRaster(edge);
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(raster->format(), QImage::Format_Indexed8);
        // every working column the edge passes holds a pixel of it
        for (double x = 10; x <= 200; x += 1) {
            // The y of the edge at x grows by half a pixel per column up to (30, 20) and is level
            // after that, so x 20 gives 15.
            const double y = x < 30 ? 10 + (x - 10) / 2 : 20;
            // The raster has its own origin at offset(), so the offset is taken off a working
            // column here and added back to the row below.
            const int wx = int(x / d) - raster->offset().x();
            bool found = false;
            for (int wy = 0; wy < raster->height() && !found; ++wy)
                found = raster->pixelIndex(wx, wy) == 1 && std::abs(wy + raster->offset().y() - y / d) <= 1.5;
            ASSERT_TRUE(found) << "x " << x;
        }
        // and nothing far from it
        EXPECT_EQ(raster->pixelIndex(int(100 / d) - raster->offset().x(), 0), 0);
    }
}

TEST(ForcedEdgeRaster, EndingTheSessionMakesTheNextSelectionRasteriseAfresh)
{
    ShapeHostForTests host({400, 300}, 1);
    ForcedEdge edge(QPolygonF{{10, 10}, {30, 20}}, 6);
    QImage* first = forcedEdgeRaster(edge);
    ASSERT_NE(first, nullptr);
    // An equal cacheKey on the second call shows that the same raster was handed back rather than
    // a new one drawn.
    const qint64 firstKey = first->cacheKey();
    EXPECT_EQ(forcedEdgeRaster(edge)->cacheKey(), firstKey);
    edge.endSession();
    EXPECT_FALSE(edge.polygon().pixelState().hasImage());
    host.setDivisor(2);
    QImage* second = forcedEdgeRaster(edge);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->cacheKey(), firstKey);
    // The edge starts at 10 / 2 = 5 in working pixels and the raster one pixel before it, which
    // shows that the new divisor was used.
    EXPECT_EQ(second->offset(), QPoint(4, 4));
}

TEST(ForcedEdgeState, SavesAndRestoresThroughTheFactory)
{
    ForcedEdge edge(QPolygonF{{1.5, 2}, {30, 20.25}, {7, 8}}, 9);
    const QVariantMap saved = edge.save().toMap();
    // regionFromState chooses what to build from this number, so 3 has to keep meaning a forced
    // edge; a number it does not know, such as 7 below, gives null.
    EXPECT_EQ(saved.value("type").toInt(), 3);
    EXPECT_EQ(saved.value("width_").toInt(), 9);
    std::unique_ptr<ArrowTarget> back(regionFromState(saved));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->isForcedEdge());
    ForcedEdge* restored = back->asForcedEdge();
    EXPECT_EQ(restored->polygon().points(), edge.polygon().points());
    // The edge must stay an open line: closing it would join (7, 8) back to (1.5, 2).
    EXPECT_FALSE(restored->polygon().isClosed());
    EXPECT_EQ(restored->width(), 9);
    EXPECT_EQ(restored->asRegion(), nullptr);
    EXPECT_EQ(back->shape(), &restored->polygon());

    QVariantMap unknown = saved;
    unknown.insert("type", 7);
    EXPECT_EQ(regionFromState(unknown), nullptr);
}

TEST(ForcedEdgeInTheEngine, ARestoredEdgeIsDrawnIntoTheCutOut)
{
    EngineSceneForTests scene;
    ASSERT_EQ(scene.analysed, ZvOk);
    ASSERT_EQ(scene.setStatus, ZvOk);
    const std::vector<unsigned char> plain = scene.alpha({});
    ASSERT_EQ(scene.result, ZvOk);

    // the edge travels through its saved form first, at divisor 1
    ForcedEdge saved(QPolygonF{{4, 24}, {40, 24}}, 2);
    std::unique_ptr<ArrowTarget> restored(regionFromState(saved.save().toMap()));
    ASSERT_NE(restored, nullptr);
    const std::vector<unsigned char> withEdge = scene.alpha(edgeStrokes({restored->asForcedEdge()}, 1));
    ASSERT_EQ(scene.result, ZvOk);

    int changedOnEdge = 0;
    // The columns stop two short of the ends at 4 and 40, which leaves 33, and more than 20 of
    // them must lose alpha.
    for (int x = 6; x <= 38; ++x)
        changedOnEdge += withEdge[size_t(24) * scene.width + x] < plain[size_t(24) * scene.width + x];
    EXPECT_GT(changedOnEdge, 20);
    // away from the edge, in the kept area, the cut-out is unchanged
    EXPECT_EQ(withEdge[size_t(5) * scene.width + 10], plain[size_t(5) * scene.width + 10]);
}

// A forced edge's width is in image pixels: the band it draws across the
// cut-out is as wide on the photograph whatever the working resolution.
TEST(ForcedEdgeInTheEngine, ItsBandIsAsWideOnThePhotographAtEveryDivisor)
{
    const int edgeWidth = 4;
    for (int d : {1, 2, 4, 8}) {
        SCOPED_TRACE("divisor " + std::to_string(d));
        // The photograph grows with the divisor, so the working picture stays 64 by 48 and only
        // the stroke's width changes: 4 at divisor 1, 0.5 at divisor 8.
        ShapeHostForTests host({64 * d, 48 * d}, d);
        EngineSceneForTests scene(d);
        ASSERT_EQ(scene.analysed, ZvOk);
        ASSERT_EQ(scene.setStatus, ZvOk);
        const std::vector<unsigned char> plain = scene.alpha({});
        ASSERT_EQ(scene.result, ZvOk);
        // Level, across the kept part, in the photograph's pixels.
        ForcedEdge edge(QPolygonF{{4.0 * d, 24.0 * d}, {40.0 * d, 24.0 * d}}, edgeWidth);
        const std::vector<unsigned char> withEdge = scene.alpha(edgeStrokes({&edge}, d));
        ASSERT_EQ(scene.result, ZvOk);
        // The rows the edge changes, down the column through its middle.
        const int x = 22 * d;
        int first = -1, last = -1;
        for (int y = 0; y < scene.photoHeight; ++y) {
            const size_t i = size_t(y) * size_t(scene.photoWidth) + size_t(x);
            if (withEdge[i] == plain[i]) continue;
            if (first < 0) first = y;
            last = y;
        }
        ASSERT_GE(first, 0) << "the edge changed nothing";
        const int band = last - first + 1;
        // At divisor 8 the limit is 24 rows, so a width left undivided, covering 4 * 8 = 32, would
        // fail. The 2 * d leaves room for working pixels, each d rows high.
        EXPECT_LE(band, 2 * edgeWidth + 2 * d) << "rows " << first << " to " << last;
        EXPECT_GE(band, edgeWidth) << "rows " << first << " to " << last;
    }
}

namespace {

// The model's side of arrow targets, recording what the edge asked of it.
struct ArrowTargetHostForTests : ArrowTargetHost {
    ArrowTargetHostForTests() { ArrowTargetHost::install(this); }
    // Edges reach the host through the installed pointer, so it is cleared before this object goes
    // away.
    ~ArrowTargetHostForTests() override { ArrowTargetHost::install(nullptr); }
    GmRegion* activeRegion() const override { return region; }
    ForcedEdge* activeForcedEdge() const override { return edge; }
    void setActiveRegion(GmRegion* r, int permanence) override
    {
        calls << QStringLiteral("region %1").arg(permanence);
        region = r;
    }
    void setActiveForcedEdge(ForcedEdge* e) override
    {
        calls << QStringLiteral("edge");
        edge = e;
    }
    void applyForcedEdge(ForcedEdge* e) override
    {
        calls << QStringLiteral("apply");
        applied = e;
    }
    QColor targetColour(bool active) const override { return active ? Qt::red : Qt::blue; }

    // The address is only a non-null marker to compare against and must not be dereferenced.
    GmRegion* region = reinterpret_cast<GmRegion*>(0x10);  // a patch is active
    ForcedEdge* edge = nullptr;
    ForcedEdge* applied = nullptr;
    QStringList calls;
};

}  // namespace

TEST(ForcedEdgeTarget, ActivationColourAndSession)
{
    ArrowTargetHostForTests host;
    ForcedEdge edge(QPolygonF{{1, 1}, {5, 5}}, 2);
    EXPECT_FALSE(edge.isActive());
    EXPECT_EQ(edge.outlineColour(), QColor(Qt::blue));
    // the active forced edge has the active colour, even while a patch is active too
    host.edge = &edge;
    EXPECT_TRUE(edge.isActive());
    EXPECT_EQ(edge.outlineColour(), QColor(Qt::red));
    host.edge = nullptr;

    edge.makeActive();
    // setActiveForcedEdge above leaves region alone, so the null region checked next can only come
    // from makeActive passing null to setActiveRegion first.
    EXPECT_EQ(host.calls, (QStringList{"region 1", "edge"}));
    EXPECT_EQ(host.region, nullptr);
    EXPECT_EQ(host.edge, &edge);

    edge.beginSession();
    EXPECT_EQ(host.applied, &edge);
    edge.restartSession();
    // makeActive logged two calls and beginSession the third, so restartSession must not apply the
    // edge again.
    EXPECT_EQ(host.calls.size(), 3);
}
