/*
 * Supplies what the shapes share: a one-bit raster at working resolution, and the boundary
 * polylines that come back in working coordinates. rasterise calls the shape's own paint under a
 * scaled painter, and cachedShapeImage keeps the result in the pixel state. setOutlines scales the
 * polylines to image coordinates once, so painting and hit testing use them directly.
 */
#include "shapes/Shape.h"

#include "shapes/PixelState.h"
#include "shapes/ShapeHost.h"

#include <QImage>
#include <QPainter>
#include <cmath>

namespace shapegeometry {

bool meets(const QRectF& a, const QRectF& b)
{
    const QRectF p = a.normalized();
    const QRectF q = b.normalized();
    // Inclusive comparisons let a horizontal or vertical polyline, whose bounds have no height or
    // width, still count as touching.
    return p.left() <= q.right() && q.left() <= p.right() && p.top() <= q.bottom() && q.top() <= p.bottom();
}

QRectF squareAround(const QPointF& p, double m)
{
    return {p.x() - m, p.y() - m, 2 * m, 2 * m};
}

QRect roundedOut(const QRectF& r)
{
    const QRectF n = r.normalized();
    // Floor and ceil also round outward below zero: -0.5 to 2.2 becomes -1 to 3, where a plain
    // cast would start at 0.
    const int left = int(std::floor(n.left()));
    const int top = int(std::floor(n.top()));
    const int right = int(std::ceil(n.right()));
    const int bottom = int(std::ceil(n.bottom()));
    return {left, top, right - left, bottom - top};
}

}  // namespace shapegeometry

using namespace shapegeometry;

Shape::Shape() : m_pixelState(std::make_unique<PixelState>()) {}

Shape::~Shape() = default;

std::unique_ptr<PixelState> Shape::takePixelState()
{
    auto old = std::move(m_pixelState);
    // A fresh state goes in at once because pixelState() dereferences the pointer without a test.
    m_pixelState = std::make_unique<PixelState>();
    return old;
}

void Shape::noteHandleSize(double handleSize)
{
    // Zero leaves the radius alone, so rasterise, which paints with 0.0, does not disturb hit
    // testing.
    if (handleSize > 0) m_handleRadius = handleSize * 0.5;
}

QImage Shape::rasterise(const QPen& pen, const QBrush& brush)
{
    const ShapeHost& host = ShapeHost::instance();
    const int d = host.resolution();
    // The extra working pixel on each side leaves room for the part of a pen stroke that falls
    // outside the geometry.
    const QRectF working = ShapeHost::toWorkingRect(boundingRect(), d).adjusted(-1.0, -1.0, 1.0, 1.0);
    const QRect area = roundedOut(working) & QRect(QPoint(0, 0), host.workingSize());
    if (area.isEmpty()) return {};

    // One bit per pixel. Qt paints a one-bit image with the nearest entry of
    // its colour table, so index 1 must be black for a black pen (or
    // Qt::color1) to set pixels; the default table has black at index 0.
    QImage image(area.size(), QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    {
        QPainter painter(&image);
        // Qt applies the later scale to the coordinates first, then this shift: at d = 4 with
        // area.left() = 10, image x = 48 becomes 12, then column 2.
        painter.translate(-area.left(), -area.top());
        painter.scale(1.0 / d, 1.0 / d);
        painter.setPen(pen);
        painter.setBrush(brush);
        paint(painter, ShapeHost::toImageRect(QRectF(area), d), Filled, 0.0);
    }
    image.setOffset(area.topLeft());
    return image;
}

void Shape::setOutlines(const QList<QPolygonF>& workingPolylines)
{
    m_outlines.clear();
    m_outlinesBounds = QRectF(0, 0, -1, -1);
    const double d = ShapeHost::instance().resolution();
    for (const QPolygonF& line : workingPolylines) {
        QPolygonF scaled;
        scaled.reserve(line.size());
        for (const QPointF& p : line) scaled.append(p * d);
        if (scaled.isEmpty()) continue;
        const QRectF bounds = scaled.boundingRect();
        // The first bounds replace the placeholder; uniting with it would pull the area around the
        // origin into the result.
        m_outlinesBounds = m_outlines.isEmpty() ? bounds : (m_outlinesBounds | bounds);
        m_outlines.append(scaled);
    }
}

void Shape::paintOutlines(QPainter& painter, const QRectF& exposed) const
{
    const QPainter::RenderHints hints = painter.renderHints();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const QPolygonF& line : m_outlines) {
        if (meets(line.boundingRect(), exposed)) painter.drawPolyline(line);
    }
    painter.setRenderHint(QPainter::Antialiasing, hints.testFlag(QPainter::Antialiasing));
}

ShapeHandle Shape::outlineHitTest(double x, double y) const
{
    const QPointF p(x, y);
    const double r = m_handleRadius;
    ShapeHandle none;
    if (m_outlines.isEmpty() || !m_outlinesBounds.adjusted(-r, -r, r, r).contains(p)) return none;
    for (const QPolygonF& line : m_outlines) {
        if (!line.boundingRect().adjusted(-r, -r, r, r).contains(p)) continue;
        for (int i = 0; i + 1 < line.size(); ++i) {
            // The hit area is the segment's bounding box grown by r, not a distance to the line:
            // for (0, 0) to (10, 10) and r = 2, (9, 1) hits. A polyline of one point has no
            // segment and cannot be hit.
            const QRectF ends = squareAround(line[i], r) | squareAround(line[i + 1], r);
            if (ends.contains(p)) {
                ShapeHandle hit;
                hit.kind = ShapeHandle::Edge;
                hit.index = 0;
                hit.point = p;
                hit.cursor = Qt::ArrowCursor;
                return hit;
            }
        }
    }
    return none;
}

QImage* cachedShapeImage(Shape& shape, const QPen& pen, const QBrush& brush)
{
    PixelState& state = shape.pixelState();
    // Pen and brush count only when an image is built; a later call with others gets the image
    // already kept.
    if (!state.hasImage()) state.buildFromShape(shape, pen, brush);
    return state.hasImage() ? &state.regionImage : nullptr;
}
