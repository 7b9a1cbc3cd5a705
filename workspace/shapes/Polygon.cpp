/*
 * Draws, hit-tests and drags an open or closed polygon whose points are in image coordinates. A
 * drag starts with the handle that hitTest returns: beginDrag notes where it was grabbed, drag
 * moves a vertex or the whole polygon and reports the dirty area to ShapeHost, and endDrag tells
 * whether drag was called. The helpers at the top serve contains, which counts edge crossings, and
 * the edge test in hitTest.
 */
#include "shapes/Polygon.h"

#include "engine/MaskingValues.h"
#include "shapes/ShapeHost.h"
#include "shapes/StateMetaTypes.h"

#include <QLineF>
#include <QPainter>
#include <cmath>

using namespace shapegeometry;

namespace sn {

namespace {

// Sign of the turn from a to b to c.
int orientation(const QPointF& a, const QPointF& b, const QPointF& c)
{
    // This is the cross product of a to b and a to c. For (0, 0), (10, 0) and (5, 5) it is 50, so
    // the result is 1; zero means the points are in line.
    const double v = (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

bool onSegment(const QPointF& a, const QPointF& b, const QPointF& p)
{
    // This tests the bounding box alone, so it is valid only for a p already known to be in line
    // with a and b.
    return std::min(a.x(), b.x()) <= p.x() && p.x() <= std::max(a.x(), b.x()) && std::min(a.y(), b.y()) <= p.y() &&
           p.y() <= std::max(a.y(), b.y());
}

bool segmentsCross(const QPointF& p1, const QPointF& p2, const QPointF& q1, const QPointF& q2)
{
    const int o1 = orientation(p1, p2, q1);
    const int o2 = orientation(p1, p2, q2);
    const int o3 = orientation(q1, q2, p1);
    const int o4 = orientation(q1, q2, p2);
    // Each segment has its ends on different sides of the other's line. The cases below catch an
    // end that lies on the other segment.
    if (o1 != o2 && o3 != o4) return true;
    return (o1 == 0 && onSegment(p1, p2, q1)) || (o2 == 0 && onSegment(p1, p2, q2)) ||
           (o3 == 0 && onSegment(q1, q2, p1)) || (o4 == 0 && onSegment(q1, q2, p2));
}

// Distance from p to the line through a and b (to a itself when they coincide).
double lineDistance(const QPointF& a, const QPointF& b, const QPointF& p)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length = std::hypot(dx, dy);
    if (length == 0) return std::hypot(p.x() - a.x(), p.y() - a.y());
    // The cross product divided by the length gives the height above the line: for (0, 0), (10, 0)
    // and p = (4, 3) it is 30 / 10 = 3. The line has no ends here, so hitTest also checks the
    // segment's bounds.
    return std::abs(dx * (p.y() - a.y()) - dy * (p.x() - a.x())) / length;
}

QRectF segmentBounds(const QPointF& a, const QPointF& b)
{
    return QRectF(a, b).normalized();
}

}  // namespace

// Any non-zero openness counts as Closed.
Polygon::Polygon(const QPolygonF& points, int openness) : m_points(points), m_openness(openness ? Closed : Open) {}

// Missing entries give an open polygon without points.
Polygon::Polygon(const QVariantMap& saved)
    : m_points(saved.value(QStringLiteral("qpoly_")).value<QPolygonF>()),
      m_openness(saved.value(QStringLiteral("openness_")).toInt() != 0 ? Closed : Open)
{
}

QVariantMap Polygon::save() const
{
    registerStateMetaTypes();
    QVariantMap map;
    map.insert(QStringLiteral("qpoly_"), QVariant::fromValue(m_points));
    map.insert(QStringLiteral("openness_"), m_openness);
    return map;
}

bool Polygon::contains(double x, double y) const
{
    const int n = int(m_points.size());
    if (n == 0) return false;
    const QRectF bounds = boundingRect();
    const QPointF p(x, y);
    // One unit beyond the top left of the bounds is surely outside, so an odd number of crossings
    // on the way there means inside. In a square from 0 to 10, (3, 5) crosses one edge and (15, 5)
    // crosses two.
    const QPointF far(bounds.left() - 1, bounds.top() - 1);
    int crossings = 0;
    for (int i = 0; i < n; ++i) {
        // The modulo adds the edge from the last point to the first, even for an open polygon.
        if (segmentsCross(p, far, m_points[i], m_points[(i + 1) % n])) ++crossings;
    }
    return (crossings & 1) != 0;
}

void Polygon::drawShape(QPainter& painter) const
{
    if (isClosed())
        painter.drawPolygon(m_points);
    else
        painter.drawPolyline(m_points);
}

void Polygon::paint(QPainter& painter, const QRectF& exposed, int style, double handleSize)
{
    noteHandleSize(handleSize);
    if (m_points.isEmpty() || !meets(exposed, boundingRect())) return;
    switch (style) {
    case Outline:
        painter.drawPolyline(m_points);
        // The closing edge is dashed to set it apart from the drawn ones. With two points it would
        // only retrace the single line.
        if (isClosed() && m_points.size() >= 3) {
            const QPen pen = painter.pen();
            QPen dashed = pen;
            dashed.setStyle(Qt::DashLine);
            painter.setPen(dashed);
            painter.drawLine(m_points.last(), m_points.first());
            // The caller's pen is put back, since the painter is shared.
            painter.setPen(pen);
        }
        break;
    case Filled:
    case Plain: drawShape(painter); break;
    case WithOutlines:
        // Without usable outlines the polygon itself is drawn, so that something still shows.
        if (isClosed() && positive(m_outlinesBounds))
            paintOutlines(painter, exposed);
        else
            drawShape(painter);
        break;
    case WithHandles:
        drawShape(painter);
        for (const QPointF& p : m_points) {
            const QRectF square = squareAround(p, m_handleRadius);
            if (meets(square, exposed)) painter.drawRect(square);
        }
        break;
    default: break;
    }
}

ShapeHandle Polygon::hitTest(double x, double y)
{
    const double r = m_handleRadius;
    const QPointF p(x, y);
    ShapeHandle hit;
    hit.point = p;
    if (m_points.isEmpty() || !boundingRect().adjusted(-r, -r, r, r).contains(p)) return hit;
    const int n = int(m_points.size());
    for (int i = 0; i < n; ++i) {
        // Vertices are tested before edges and edges before the body, because each larger target
        // covers the smaller ones.
        if (squareAround(m_points[i], r).contains(p)) {
            hit.kind = ShapeHandle::Vertex;
            hit.index = i;
            hit.cursor = Qt::SizeAllCursor;
            return hit;
        }
    }
    // Four points make four edges when closed and three when open.
    const int edges = isClosed() ? n : n - 1;
    for (int i = 0; i < edges; ++i) {
        const QPointF& a = m_points[i];
        const QPointF& b = m_points[(i + 1) % n];
        if (segmentBounds(a, b).adjusted(-r, -r, r, r).contains(p) && lineDistance(a, b, p) <= r) {
            hit.kind = ShapeHandle::Edge;
            // An edge is named by the index of its first point.
            hit.index = i;
            hit.cursor = Qt::OpenHandCursor;
            return hit;
        }
    }
    // The closed test is needed because contains treats an open polygon as if it were closed.
    if (isClosed() && contains(x, y)) {
        hit.kind = ShapeHandle::Body;
        hit.cursor = Qt::OpenHandCursor;
    }
    return hit;
}

void Polygon::beginDrag(ShapeHandle& handle, double x, double y)
{
    m_modified = 0;
    handle.point = QPointF(x, y);
    // The offset keeps the vertex from jumping to the pointer. A vertex at (10, 10) grabbed at
    // (12, 11) has offset (2, 1), so dragging to (20, 20) puts it at (18, 19).
    if (handle.kind == ShapeHandle::Vertex && handle.index >= 0 && handle.index < m_points.size())
        handle.offset = QPointF(x, y) - m_points[handle.index];
}

void Polygon::drag(ShapeHandle& handle, double x, double y)
{
    m_modified = 1;
    const QPointF p(x, y);
    QRectF dirty;
    const int n = int(m_points.size());
    if (n == 0) return;
    if (handle.kind == ShapeHandle::Vertex && handle.index >= 0 && handle.index < n) {
        const int i = handle.index;
        const QPointF& before = m_points[(i + n - 1) % n];
        const QPointF& after = m_points[(i + 1) % n];
        // Moving a vertex changes its two adjoining edges, so their bounds are gathered both
        // before and after the move.
        dirty = segmentBounds(before, m_points[i]) | segmentBounds(m_points[i], after);
        m_points[i] = p - handle.offset;
        dirty |= segmentBounds(before, m_points[i]) | segmentBounds(m_points[i], after);
    } else {
        dirty = boundingRect();
        // An edge or body handle moves the whole polygon by the step since the last call. The
        // handle's point then follows the pointer, or earlier steps would be added again.
        m_points.translate(p - handle.point);
        handle.point = p;
        dirty |= boundingRect();
    }
    ShapeHost::instance().imageRectDirty(dirty, dirtyHint::Handles, patchPreview::Keep);
}

bool Polygon::endDrag()
{
    // A press and release without a drag call between them reports no change.
    return m_modified != 0;
}

}  // namespace sn
