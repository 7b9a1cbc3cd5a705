/*
 * Presses, drags, paints, saves and rasterises Rectangle and sn::Polygon and compares the outcome
 * with numbers worked out by hand. A ShapeHostForTests is built first in each test: the shapes are
 * never handed it, yet they take the picture size and the divisor from it and report repaint areas
 * into its dirty list. A drag runs as beginDrag, drag, endDrag on one ShapeHandle, which carries
 * state between the calls. Hit tests first need a paint with handles, because that sets the grab
 * distance.
 */
#include "ShapeHostForTests.h"
#include "shapes/PixelState.h"
#include "shapes/Polygon.h"
#include "shapes/Rectangle.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// The index is compared for vertices and edges only, so the 0 in None and Body rows is a filler.
// The cursor is a Qt::CursorShape held as an int.
struct HitCase {
    double x, y;
    int kind, index, cursor;
};

void expectHit(Shape& shape, const HitCase& c)
{
    // The result depends on the handle radius left by the last paint, so setHandleRadius() has to
    // run on the shape before this.
    const ShapeHandle h = shape.hitTest(c.x, c.y);
    EXPECT_EQ(h.kind, c.kind) << "at " << c.x << "," << c.y;
    if (c.kind == ShapeHandle::Vertex || c.kind == ShapeHandle::Edge) {
        EXPECT_EQ(h.index, c.index) << "at " << c.x << "," << c.y;
    }
    EXPECT_EQ(h.cursor, c.cursor) << "at " << c.x << "," << c.y;
}

// Paints once with the canvas's handle size so that the grab distance is 2.5.
void setHandleRadius(Shape& shape)
{
    // One pixel is enough, since the picture is thrown away and only the handle size passed to
    // paint() matters.
    QImage scratch(1, 1, QImage::Format_ARGB32);
    QPainter painter(&scratch);
    shape.paint(painter, QRectF(0, 0, 1, 1), Shape::WithHandles, 5.0);
}

// Counts the pixels that are not fully transparent. QRect's bottom() and right() are the last row
// and column inside it, hence the <= in both loops: QRect(29, 29, 3, 3) covers 29 to 31. The area
// must lie within the image.
int paintedPixels(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) ++n;
    return n;
}

}  // namespace

TEST(RectangleShape, HitTestTable)
{
    ShapeHostForTests host;
    Rectangle r(false, 10, 10);
    r.dragOutTo(110, 60);
    setHandleRadius(r);
    ASSERT_DOUBLE_EQ(r.handleRadius(), 2.5);
    // Corners are numbered clockwise from the top left, while the top and right edges both report
    // index 0. A corner wins over the edges that meet there: (109, 61) is within 2.5 of the right
    // and bottom edges, yet it is vertex 2. The point (108.5, 30) is inside the rectangle but 1.5
    // from its right side, so it counts as edge and not as body.
    const HitCase cases[] = {
        {5, 5, ShapeHandle::None, 0, Qt::BlankCursor},         {200, 30, ShapeHandle::None, 0, Qt::BlankCursor},
        {50, 30, ShapeHandle::Body, 0, Qt::OpenHandCursor},    {10, 10, ShapeHandle::Vertex, 0, Qt::SizeFDiagCursor},
        {111, 9, ShapeHandle::Vertex, 1, Qt::SizeBDiagCursor}, {109, 61, ShapeHandle::Vertex, 2, Qt::SizeFDiagCursor},
        {8, 62, ShapeHandle::Vertex, 3, Qt::SizeBDiagCursor},  {50, 11, ShapeHandle::Edge, 0, Qt::OpenHandCursor},
        {108.5, 30, ShapeHandle::Edge, 0, Qt::OpenHandCursor},
    };
    for (const HitCase& c : cases) expectHit(r, c);
}

TEST(RectangleShape, DragTable)
{
    struct DragCase {
        int kind, index;
        QPointF grab, to;
        QRectF expected;
    };
    // The distance between the grab point and the corner is kept during the drag. In the first row
    // the corner (10, 10) is grabbed at (11, 9), an offset of (1, -1), so dropping at (1, 4) puts
    // the corner at (0, 5) and the rectangle spans (0, 5) to (110, 60). An edge moves the whole
    // rectangle just as the body does: from (50, 10) to (40, 0) shifts it by (-10, -10) and leaves
    // its size alone.
    const DragCase cases[] = {
        {ShapeHandle::Vertex, 0, {11, 9}, {1, 4}, QRectF(0, 5, 110, 55)},
        {ShapeHandle::Vertex, 1, {110, 10}, {130, 0}, QRectF(10, 0, 120, 60)},
        {ShapeHandle::Vertex, 2, {110, 60}, {90, 80}, QRectF(10, 10, 80, 70)},
        {ShapeHandle::Vertex, 3, {10, 60}, {0, 40}, QRectF(0, 10, 110, 30)},
        {ShapeHandle::Body, 0, {50, 30}, {60, 50}, QRectF(20, 30, 100, 50)},
        {ShapeHandle::Edge, 0, {50, 10}, {40, 0}, QRectF(0, 0, 100, 50)},
        // a corner dragged past the opposite one comes out normalized
        {ShapeHandle::Vertex, 2, {110, 60}, {0, 0}, QRectF(0, 0, 10, 10)},
    };
    for (const DragCase& c : cases) {
        ShapeHostForTests host;
        Rectangle r(false, 10, 10);
        r.dragOutTo(110, 60);
        // dragOutTo() reports repaint areas too; without clearing them the count of one below
        // would not be that of the drag alone.
        host.dirty.clear();
        ShapeHandle h;
        h.kind = c.kind;
        h.index = c.index;
        r.beginDrag(h, c.grab.x(), c.grab.y());
        // Pressing alone changes nothing; the shape counts as modified only once drag() has run.
        EXPECT_EQ(r.modified(), 0);
        r.drag(h, c.to.x(), c.to.y());
        EXPECT_TRUE(r.endDrag());
        EXPECT_EQ(r.rect(), c.expected) << "kind " << c.kind << " index " << c.index;
        ASSERT_EQ(host.dirty.size(), 1);
        EXPECT_EQ(host.dirty[0].hint, 2);
        // The repaint area has to cover the old place as well as the new one, or the old outline
        // would stay on screen.
        EXPECT_TRUE(host.dirty[0].rect.contains(QRectF(10, 10, 100, 50)));
        EXPECT_TRUE(host.dirty[0].rect.contains(c.expected));
    }
}

TEST(RectangleShape, SnapsToTheWorkingGrid)
{
    // With divisor 4 the grid points are multiples of 4 in image coordinates, and each coordinate
    // goes to the nearest: 1 becomes 0, 3 becomes 4, 13 becomes 12. The halfway value 10 goes up
    // to 12.
    ShapeHostForTests host({400, 300}, 4);
    Rectangle r(true, 1, 3);
    EXPECT_EQ(r.corner1(), QPointF(0, 4));
    r.dragOutTo(10, 13);
    EXPECT_EQ(r.rect(), QRectF(QPointF(0, 4), QPointF(12, 12)));
    // a corner drag snaps as well
    ShapeHandle h;
    h.kind = ShapeHandle::Vertex;
    h.index = 2;
    r.beginDrag(h, 12, 12);
    // The corner was grabbed exactly, so there is no offset to take away: 21 snaps to 20 and 17.9
    // to 16.
    r.drag(h, 21, 17.9);
    r.endDrag();
    EXPECT_EQ(r.rect().bottomRight(), QPointF(20, 16));

    // Without snapping the same points stay as given, although the host still has divisor 4.
    Rectangle free(false, 1, 3);
    free.dragOutTo(10, 13);
    EXPECT_EQ(free.rect(), QRectF(QPointF(1, 3), QPointF(10, 13)));
}

TEST(RectangleShape, DragOutIsClippedToThePhotograph)
{
    ShapeHostForTests host({100, 80});
    Rectangle r(false, 50, 40);
    // The end point (-20, 200) is pulled back to (0, 80), the nearest point of the 100 x 80
    // picture. Together with the start (50, 40) that gives the normalized rectangle from (0, 40)
    // to (50, 80).
    r.dragOutTo(-20, 200);
    EXPECT_EQ(r.rect(), QRectF(0, 40, 50, 40));
    ASSERT_FALSE(host.dirty.isEmpty());
    EXPECT_EQ(host.dirty.last().hint, 2);
}

TEST(RectangleShape, SaveAndRestore)
{
    ShapeHostForTests host({400, 300}, 2);
    // Odd coordinates are off the grid of divisor 2, so snapping moves them; the restored shape is
    // therefore compared with r and not with the numbers passed in.
    Rectangle r(true, 11, 21);
    r.dragOutTo(51, 71);
    const QVariantMap saved = r.save();
    // Keys and value types are part of the saved form. The snap flag is stored as an int, not as a
    // bool.
    EXPECT_EQ(saved.value("rect_").typeId(), QMetaType::QRectF);
    EXPECT_EQ(saved.value("corner1_").typeId(), QMetaType::QPointF);
    EXPECT_EQ(saved.value("snap_").typeId(), QMetaType::Int);
    Rectangle back(saved);
    EXPECT_EQ(back.rect(), r.rect());
    EXPECT_EQ(back.corner1(), r.corner1());
    EXPECT_TRUE(back.snaps());
}

TEST(PolygonShape, HitTestTableClosedAndOpen)
{
    ShapeHostForTests host;
    const QPolygonF triangle{{10, 10}, {110, 10}, {60, 90}};
    sn::Polygon closed(triangle, sn::Polygon::Closed);
    sn::Polygon open(triangle, sn::Polygon::Open);
    setHandleRadius(closed);
    setHandleRadius(open);
    // Edge i runs from vertex i to the next one, so edge 2 is the closing edge from (60, 90) to
    // (10, 10), and (35, 50) is its midpoint. The point (20, 80) lies in the bounding box but
    // outside the triangle, so a test of the box alone would fail here.
    const HitCase closedCases[] = {
        {0, 0, ShapeHandle::None, 0, Qt::BlankCursor},       {11, 11, ShapeHandle::Vertex, 0, Qt::SizeAllCursor},
        {60, 88, ShapeHandle::Vertex, 2, Qt::SizeAllCursor}, {60, 11, ShapeHandle::Edge, 0, Qt::OpenHandCursor},
        {85, 50, ShapeHandle::Edge, 1, Qt::OpenHandCursor},  {35, 50, ShapeHandle::Edge, 2, Qt::OpenHandCursor},
        {60, 40, ShapeHandle::Body, 0, Qt::OpenHandCursor},  {20, 80, ShapeHandle::None, 0, Qt::BlankCursor},
    };
    for (const HitCase& c : closedCases) expectHit(closed, c);
    // open: no closing edge from the last vertex to the first, and no body
    const HitCase openCases[] = {
        {60, 11, ShapeHandle::Edge, 0, Qt::OpenHandCursor},
        {85, 50, ShapeHandle::Edge, 1, Qt::OpenHandCursor},
        {35, 50, ShapeHandle::None, 0, Qt::BlankCursor},
        {60, 40, ShapeHandle::None, 0, Qt::BlankCursor},
    };
    for (const HitCase& c : openCases) expectHit(open, c);
    // contains ignores openness
    EXPECT_TRUE(open.contains(60, 40));
    EXPECT_FALSE(open.contains(20, 80));
}

TEST(PolygonShape, VertexAndBodyDrags)
{
    ShapeHostForTests host;
    sn::Polygon p(QPolygonF{{10, 10}, {110, 10}, {60, 90}}, sn::Polygon::Closed);
    ShapeHandle vertex;
    vertex.kind = ShapeHandle::Vertex;
    vertex.index = 0;
    p.beginDrag(vertex, 12, 11);
    // beginDrag() writes the grab offset into the handle: (12, 11) minus the vertex (10, 10).
    // drag() subtracts it again, so a pointer at (2, 1) puts the vertex at (0, 0).
    EXPECT_EQ(vertex.offset, QPointF(2, 1));
    p.drag(vertex, 2, 1);
    EXPECT_EQ(p.points()[0], QPointF(0, 0));
    ASSERT_EQ(host.dirty.size(), 1);
    // both neighbouring segments before and after the move (the last vertex wraps round)
    EXPECT_EQ(host.dirty[0].rect, QRectF(QPointF(0, 0), QPointF(110, 90)));
    EXPECT_EQ(host.dirty[0].hint, 2);
    EXPECT_TRUE(p.endDrag());

    ShapeHandle body;
    body.kind = ShapeHandle::Body;
    p.beginDrag(body, 60, 40);
    // A press and release without a move in between reports that nothing changed.
    EXPECT_FALSE(p.endDrag());
    p.beginDrag(body, 60, 40);
    p.drag(body, 65, 40);
    p.drag(body, 70, 45);
    // Each step moves the body by the distance from the handle's stored point, then stores the new
    // one. The steps (5, 0) and (5, 5) add up to (10, 5); if the point stayed at the press, the
    // first step would be counted twice.
    EXPECT_EQ(body.point, QPointF(70, 45));
    EXPECT_EQ(p.points(), (QPolygonF{{10, 5}, {120, 15}, {70, 95}}));
    // The last area joins only the positions before and after the second step: (5, 0)-(115, 90)
    // and (10, 5)-(120, 95).
    EXPECT_EQ(host.dirty.last().rect, QRectF(QPointF(5, 0), QPointF(120, 95)));
}

TEST(PolygonShape, OutlineStyleDrawsTheClosingSegmentOnlyWhenClosed)
{
    ShapeHostForTests host;
    const QPolygonF points{{10, 10}, {90, 10}, {90, 90}};
    auto closingPixels = [&](int openness) {
        sn::Polygon p(points, openness);
        QImage image(100, 100, QImage::Format_ARGB32);
        image.fill(0);
        QPainter painter(&image);
        painter.setPen(QPen(Qt::black, 1));
        p.paint(painter, QRectF(0, 0, 100, 100), Shape::Outline, 0.0);
        // The painter has to let go of the image before its pixels are read.
        painter.end();
        // the diagonal from (90, 90) back to (10, 10), away from the other two edges
        int n = 0;
        // Counts the places along the diagonal where something is painted, at most 41, not the
        // pixels. The 3 x 3 window allows for a line drawn one pixel off.
        for (int i = 30; i <= 70; ++i) n += paintedPixels(image, QRect(i - 1, i - 1, 3, 3)) > 0;
        return n;
    };
    EXPECT_EQ(closingPixels(sn::Polygon::Open), 0);
    EXPECT_GT(closingPixels(sn::Polygon::Closed), 10);
}

TEST(PolygonShape, SaveAndRestoreKeepsPointsAndOpenness)
{
    ShapeHostForTests host;
    // The fractions show that points are saved unrounded, and two points are enough for an open
    // polygon.
    sn::Polygon p(QPolygonF{{1.5, 2.25}, {3, 4}}, sn::Polygon::Open);
    const QVariantMap saved = p.save();
    EXPECT_EQ(saved.value("openness_").toInt(), 0);
    sn::Polygon back(saved);
    EXPECT_EQ(back.points(), p.points());
    EXPECT_FALSE(back.isClosed());
}

TEST(ShapeRaster, RectangleAtDivisorTwoIsOneBitWithItsOffset)
{
    ShapeHostForTests host({400, 300}, 2);
    Rectangle r(false, 20, 40);
    r.dragOutTo(60, 80);
    const QImage raster = r.rasterise(QPen(Qt::black), QBrush(Qt::black));
    ASSERT_FALSE(raster.isNull());
    EXPECT_EQ(raster.depth(), 1);
    // working bounds (10, 20)-(30, 40) grown by one pixel
    EXPECT_EQ(raster.offset(), QPoint(9, 19));
    // The 20 x 20 working pixels plus one pixel of margin on each side.
    EXPECT_EQ(raster.size(), QSize(22, 22));
    EXPECT_EQ(raster.pixelIndex(10, 10), 1);  // working (19, 29): inside
    EXPECT_EQ(raster.pixelIndex(0, 0), 0);

    PixelState state;
    // The one-bit raster becomes an indexed image with room for at least nine colours, while its
    // offset and the 0 and 1 of its pixels carry over.
    ASSERT_TRUE(state.buildFromShape(r, QPen(Qt::color1), QBrush(Qt::color1)));
    EXPECT_EQ(state.regionImage.format(), QImage::Format_Indexed8);
    EXPECT_GE(state.regionImage.colorCount(), 9);
    EXPECT_EQ(state.regionImage.offset(), QPoint(9, 19));
    EXPECT_EQ(state.regionImage.pixelIndex(10, 10), 1);
    EXPECT_EQ(state.regionImage.pixelIndex(0, 0), 0);
}

TEST(ShapeRaster, OffThePhotographGivesNothingAndTheCacheRetries)
{
    ShapeHostForTests host({100, 100});
    // The triangle begins at (300, 300), wholly outside the 100 x 100 picture.
    sn::Polygon p(QPolygonF{{300, 300}, {400, 300}, {350, 400}});
    EXPECT_TRUE(p.rasterise(QPen(Qt::black), QBrush(Qt::black)).isNull());
    EXPECT_EQ(cachedShapeImage(p, QPen(Qt::black), QBrush(Qt::black)), nullptr);

    sn::Polygon inside(QPolygonF{{10, 10}, {40, 10}, {25, 40}});
    QImage* first = cachedShapeImage(inside, QPen(Qt::black), QBrush(Qt::black));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cachedShapeImage(inside, QPen(Qt::white), QBrush(Qt::white)), first);  // kept, not rebuilt
    // Ownership of the cached state passes to the caller, image included, and the shape is left
    // with an empty state.
    const std::unique_ptr<PixelState> old = inside.takePixelState();
    EXPECT_TRUE(old->hasImage());
    EXPECT_FALSE(inside.pixelState().hasImage());
}

TEST(ShapeOutlines, TakenAtImageScaleAndHitAlongTheirSegments)
{
    ShapeHostForTests host({400, 300}, 2);
    Rectangle r(false, 0, 0);
    r.dragOutTo(200, 200);
    // Outlines arrive in working pixels and are multiplied by the divisor: (50, 10) becomes (100,
    // 20). The second line ends at (40, 120), which sets the bottom of the bounding rectangle.
    r.setOutlines({QPolygonF{{10, 10}, {50, 10}}, QPolygonF{{20, 30}, {20, 60}}});
    ASSERT_EQ(r.outlines().size(), 2);
    EXPECT_EQ(r.outlines()[0], (QPolygonF{{20, 20}, {100, 20}}));
    EXPECT_EQ(r.outlinesBoundingRect(), QRectF(QPointF(20, 20), QPointF(100, 120)));
    r.setOutlines({});
    // No outlines give a rectangle of width and height -1, which differs from a default QRectF
    // with its zero size.
    EXPECT_EQ(r.outlinesBoundingRect(), QRectF(0, 0, -1, -1));
}
