/*
 * Paints strokes through a test shape host and checks the pixels, areas, hits and saved form that
 * result. Pointer positions go in as image pixels, the stroke divides them by the host's divisor
 * and paints in working pixels, and the dirty rectangles come back to the host in image pixels.
 * Each test therefore makes its host before the stroke, which takes its size from it, and the host
 * outlives the stroke. Clearing host.dirty partway through a test leaves just the repaints of the
 * next step to be counted.
 */
#include "ShapeHostForTests.h"
#include "shapes/GmBrushing.h"
#include "shapes/PixelState.h"
#include "shapes/StateMetaTypes.h"

#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

// A single painted pixel shows which working pixel a position falls on; positions outside the
// raster must answer false rather than read beyond it.
TEST(BrushingStroke, ContainsTestsTheRoundedWorkingPixel)
{
    ShapeHostForTests host({400, 300}, 2);
    Brushing b(Qt::red);
    // 400 x 300 at divisor 2 gives a raster of 200 x 150.
    ASSERT_EQ(b.size(), QSize(200, 150));
    b.setPixel(51, 26, 1);
    EXPECT_TRUE(b.contains(101, 51));   // (50.5, 25.5) rounds up to (51, 26)
    EXPECT_FALSE(b.contains(100, 50));  // (50, 25)
    EXPECT_FALSE(b.contains(-3, 5));
    EXPECT_FALSE(b.contains(1000, 5));
}

TEST(BrushingStroke, PaintsIndexOneAndTracksItsArea)
{
    ShapeHostForTests host({400, 300}, 2);
    host.setBrushSize(6);
    Brushing b(Qt::blue);
    b.startStroke(40, 40);
    EXPECT_EQ(b.pixelIndex(20, 20), 1);
    // Image point 40 is working pixel 20, and a brush of 6 reaches 3 to either side: 17 to 23.
    EXPECT_EQ(b.boundingReducedRect(), QRectF(17, 17, 6, 6));
    ASSERT_EQ(host.dirty.size(), 1);
    // The same area in image pixels: 17 * 2 = 34 and 6 * 2 = 12.
    EXPECT_EQ(host.dirty[0].rect, QRectF(34, 34, 12, 12));
    b.strokeTo(140, 40);
    EXPECT_EQ(b.pixelIndex(45, 20), 1);
    // Ten rows below the line, well beyond the brush's reach of 3.
    EXPECT_EQ(b.pixelIndex(45, 30), 0);
    // The stroke now ends at 140 / 2 = 70, so its right side moves to 73 while the top and bottom
    // stay.
    EXPECT_EQ(b.boundingReducedRect(), QRectF(QPointF(17, 17), QPointF(73, 23)));
    EXPECT_EQ(b.path().elementCount(), 2);
    EXPECT_EQ(b.lastPoint(), QPointF(70, 20));
    EXPECT_EQ(b.colorTable(), (QList<QRgb>{qRgba(0, 0, 0, 0), QColor(Qt::blue).rgba()}));

    // the raster covers the painted area only, as 8-bit indices
    const QImage raster = b.rasterise(QPen(), QBrush());
    EXPECT_EQ(raster.format(), QImage::Format_Indexed8);
    EXPECT_EQ(raster.offset(), QPoint(17, 17));
    // From 17 to 73 is 56 columns, from 17 to 23 is 6 rows.
    EXPECT_EQ(raster.size(), QSize(56, 6));
    // Raster pixels count from the offset: (45, 20) less (17, 17) is (28, 3).
    EXPECT_EQ(raster.pixelIndex(28, 3), 1);
    // and that is the engine's region of the stroke, kept until the pixel state goes
    QImage* cached = cachedShapeImage(b, QPen(), QBrush());
    ASSERT_NE(cached, nullptr);
    // The stroke's own table has two entries, whereas the engine's copy must have at least nine.
    EXPECT_GE(cached->colorCount(), 9);
    EXPECT_EQ(cached->offset(), QPoint(17, 17));
    EXPECT_EQ(cached->pixelIndex(28, 3), 1);
    // The same pointer again shows that the second call reuses the image.
    EXPECT_EQ(cachedShapeImage(b, QPen(), QBrush()), cached);

    host.dirty.clear();
    b.clear();
    EXPECT_EQ(b.pixelIndex(45, 20), 0);
    ASSERT_EQ(host.dirty.size(), 1);
    // Clearing repaints the whole former area, 17 to 73 and 17 to 23, doubled into image pixels.
    EXPECT_EQ(host.dirty[0].rect, QRectF(QPointF(34, 34), QPointF(146, 46)));
    EXPECT_EQ(b.boundingReducedRect(), QRectF(0, 0, 0, 0));
}

// The engine selects under a stroke's pixels and the canvas shows them, so
// they must lie centred on the pointer's place in working pixels: a stroke
// half a working pixel off lies beside the pointer by up to four image pixels
// at divisor 8. Each dot and segment is swept over sixteen places between
// two working pixels, so that the mean tells an offset from the rounding.
TEST(BrushingStroke, PixelsLieCentredOnThePointerAtEveryDivisor)
{
    // The mean of the painted pixels' centres less the point, in working pixels.
    auto offset = [](const Brushing& b, QPointF working) {
        QPointF sum;
        int n = 0;
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x)
                if (b.pixelIndex(x, y) == 1) sum += QPointF(x + 0.5, y + 0.5), ++n;
        // A stroke that painted nothing gives a huge offset, which fails the limits below instead
        // of dividing by zero.
        return n == 0 ? QPointF(1e9, 1e9) : sum / n - working;
    };
    for (int d : {1, 2, 4, 8}) {
        ShapeHostForTests host({640, 480}, d);
        for (double size : {1.0, 2.0, 3.0, 8.0, 15.0}) {
            host.setBrushSize(size);
            QPointF dots, segments;
            for (int k = 0; k < 16; ++k) {
                // A step is d / 16 image pixels, which is 1/16 working pixel at every divisor: at
                // d = 8, k = 4 moves the point 2 image pixels, or 0.25 working pixel.
                const QPointF at(200 + k * d / 16.0, 150 + k * d / 16.0);
                Brushing dot(Qt::red);
                dot.startStroke(at.x(), at.y());
                dots += offset(dot, at / d) / 16;
                // A level segment, so that its rows tell where it lies across.
                Brushing segment(Qt::red);
                segment.startStroke(at.x(), at.y());
                segment.strokeTo(at.x() + 40 * d, at.y());
                // Just y is kept, because the mean x lies about halfway along the 40 working
                // pixels, not at the start point.
                segments += QPointF(0, offset(segment, at / d).y()) / 16;
            }
            // Scaled for the failure messages; the limits apply to working pixels, where 0.15 is
            // 1.2 image pixels at divisor 8.
            const QPointF dotsInImage = dots * d, segmentsInImage = segments * d;
            EXPECT_LE(std::abs(dots.x()) + std::abs(dots.y()), 0.15)
                << "dot of size " << size << " at divisor " << d << " lies (" << dotsInImage.x() << ", "
                << dotsInImage.y() << ") image pixels off the pointer";
            EXPECT_LE(std::abs(segments.y()), 0.15) << "segment of size " << size << " at divisor " << d << " lies "
                                                    << segmentsInImage.y() << " image pixels off the pointer";
        }
    }
}

// Two extremes of the brush: size 0 still has a pen half a pixel wide, and a dot on the corner
// must keep its area and repaint inside the picture.
TEST(BrushingStroke, DotWithBrushSizeZeroAndAtTheCorner)
{
    ShapeHostForTests host({100, 100}, 1);
    host.setBrushSize(0);
    Brushing b(Qt::red);
    EXPECT_DOUBLE_EQ(b.penWidth(), 0.5);
    // Set after the stroke object was made, and still used by the dot below.
    host.setBrushSize(8);
    b.startStroke(0, 0);
    const QRectF r = b.boundingReducedRect();
    EXPECT_GE(r.left(), 0);
    EXPECT_GE(r.top(), 0);
    // Size 8 around (0, 0) would span -4 to 4; what remains inside the picture is 0 to 4.
    EXPECT_EQ(r, QRectF(0, 0, 4, 4));
    ASSERT_EQ(host.dirty.size(), 1);
    EXPECT_GE(host.dirty[0].rect.left(), 0);
}

// A preview moves the current point and asks for a repaint, but leaves the pixels alone.
TEST(BrushingStroke, PreviewLinePaintsNothing)
{
    ShapeHostForTests host({100, 100}, 1);
    host.setBrushSize(2);
    Brushing b(Qt::red);
    b.startStroke(10, 10);
    host.dirty.clear();
    b.previewLineTo(50, 10);
    EXPECT_EQ(b.currentPoint(), QPointF(50, 10));
    EXPECT_EQ(b.pixelIndex(30, 10), 0);
    ASSERT_EQ(host.dirty.size(), 1);
    // The tested rectangle is 0.5 high because QRectF::contains answers false for one without
    // area.
    EXPECT_TRUE(host.dirty[0].rect.contains(QRectF(10, 10, 40, 0.5)));
}

TEST(BrushingStroke, HitTestAndDrags)
{
    ShapeHostForTests host({100, 100}, 1);
    host.setBrushSize(4);
    Brushing b(Qt::red);
    b.startStroke(20, 20);
    b.strokeTo(40, 20);
    EXPECT_EQ(b.hitTest(30, 20).kind, ShapeHandle::Body);
    EXPECT_EQ(b.hitTest(30, 20).cursor, Qt::ArrowCursor);
    // Rounds to (30, 20), a painted pixel.
    EXPECT_EQ(b.hitTest(30.4, 20.4).kind, ShapeHandle::Body);
    EXPECT_EQ(b.hitTest(80, 80).cursor, Qt::BlankCursor);
    ShapeHandle h = b.hitTest(30, 20);
    b.beginDrag(h, 30, 20);
    b.drag(h, 60, 60);
    // Dragging the body has no effect: endDrag reports false and the painted pixel stays where it
    // was.
    EXPECT_FALSE(b.endDrag());
    EXPECT_EQ(b.pixelIndex(30, 20), 1);
}

TEST(BrushingStroke, SaveAndRestore)
{
    ShapeHostForTests host({200, 100}, 2);
    host.setBrushSize(3);
    const QColor colour(10, 200, 30, 128);
    Brushing b(colour);
    b.startStroke(10, 10);
    b.strokeTo(150, 90);
    const QVariantMap saved = b.save();
    // The value types belong to the saved form, so they are checked as well as the round trip.
    EXPECT_EQ(saved.value("Bitmap").typeId(), QMetaType::QBitmap);
    EXPECT_EQ(saved.value("path_").typeId(), QMetaType::fromType<QPainterPath>().id());
    Brushing back(saved);
    EXPECT_EQ(back.colour(), colour);
    EXPECT_EQ(back.boundingReducedRect(), b.boundingReducedRect());
    EXPECT_EQ(back.path(), b.path());
    // Sizes must agree first, since the loop reads both rasters within b's bounds.
    ASSERT_EQ(back.size(), b.size());
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) ASSERT_EQ(back.pixelIndex(x, y), b.pixelIndex(x, y)) << x << "," << y;
}

TEST(BrushingStroke, OutlinesSetTheReducedArea)
{
    ShapeHostForTests host({200, 100}, 2);
    Brushing b(Qt::red);
    // Outlines are given in working pixels, so 5 to 25 across becomes 10 to 50 in the image, 40
    // wide.
    b.setOutlines({QPolygonF{{5, 5}, {25, 5}, {25, 15}}});
    EXPECT_EQ(b.boundingReducedRect(), QRectF(5, 5, 20, 10));
    EXPECT_EQ(b.boundingRect(), QRectF(10, 10, 40, 20));
    QImage scratch(1, 1, QImage::Format_ARGB32);
    QPainter painter(&scratch);
    b.paint(painter, QRectF(0, 0, 1, 1), Shape::WithHandles, 4.0);
    // an outline segment's end squares, joined, take the hit
    const ShapeHandle hit = b.hitTest(30, 11);
    // The top segment runs from (10, 10) to (50, 10) in image pixels; the hit is at its middle,
    // one pixel below.
    EXPECT_EQ(hit.kind, ShapeHandle::Edge);
    EXPECT_EQ(hit.cursor, Qt::ArrowCursor);
}

TEST(GmBrushingStroke, ShowsWhileItLives)
{
    ShapeHostForTests host({100, 100}, 1);
    {
        // The constructor puts the stroke on show at the host, and leaving this block takes it off
        // again.
        GmBrushing stroke(Qt::red);
        ASSERT_EQ(host.strokes.size(), 1);
        EXPECT_EQ(host.strokes[0], &stroke);
        stroke.brushing().startStroke(50, 50);
        // Drops the repaint of the painting itself, so that the one counted below comes from the
        // destructor.
        host.dirty.clear();
    }
    EXPECT_TRUE(host.strokes.isEmpty());
    // a painted stroke has its area repainted when it goes
    ASSERT_EQ(host.dirty.size(), 1);
    EXPECT_TRUE(host.dirty[0].rect.contains(QPointF(50, 50)));
}

TEST(BrushingStroke, PaintsInItsColourWithThePaintersAlpha)
{
    ShapeHostForTests host({40, 20}, 2);
    host.setBrushSize(4);
    // The stroke runs along image row 10, which is working row 5; with brush 4 it covers image
    // rows 6 to 14, so row 9 lies on it and row 1 does not.
    auto paintedAt = [&](const QColor& stroke, const QColor& painterPen, QPoint at) {
        Brushing b(stroke);
        b.startStroke(10, 10);
        b.strokeTo(30, 10);
        QImage canvas(40, 20, QImage::Format_ARGB32);
        // A new QImage has undefined contents, and the alpha checks need a transparent start.
        canvas.fill(0);
        QPainter painter(&canvas);
        painter.setPen(painterPen);
        b.paint(painter, QRectF(0, 0, 40, 20), Shape::Filled, 0.0);
        painter.end();
        return canvas.pixelColor(at);
    };
    // an opaque stroke colour takes the alpha of the painter's pen
    const QColor onStroke = paintedAt(Qt::red, QColor(0, 0, 255, 100), {20, 9});
    // The pen is blue, so any of its colour leaking into the stroke would show in the blue
    // channel.
    EXPECT_EQ(onStroke.red(), 255);
    EXPECT_EQ(onStroke.blue(), 0);
    EXPECT_NEAR(onStroke.alpha(), 100, 1);
    // a translucent one keeps its own
    const QColor translucent = paintedAt(QColor(0, 255, 0, 60), QColor(0, 0, 255, 200), {20, 9});
    EXPECT_EQ(translucent.green(), 255);
    EXPECT_NEAR(translucent.alpha(), 60, 1);
    // nothing off the stroke
    EXPECT_EQ(paintedAt(Qt::red, Qt::black, {20, 1}).alpha(), 0);
}
