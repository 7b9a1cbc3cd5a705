/*
 * Keeps an axis-aligned rectangle in image coordinates and lets the user pull it out, move it or
 * reshape it by a corner. While it is pulled out, dragOutTo rebuilds m_rect from the fixed
 * m_corner1; later changes run hitTest, beginDrag, drag and endDrag, with the ShapeHandle carrying
 * the grabbed part and grab offset between them. The grab distance comes from the last paint with
 * a positive handle size.
 */
#include "shapes/Rectangle.h"

#include "engine/MaskingValues.h"
#include "shapes/ShapeHost.h"

#include <QPainter>

using namespace shapegeometry;

Rectangle::Rectangle(bool snap, double x, double y) : m_snap(snap ? 1 : 0)
{
    m_corner1 = snap ? snapped(QPointF(x, y)) : QPointF(x, y);
    m_rect = QRectF(m_corner1, QSizeF(0, 0));
}

Rectangle::Rectangle(const QVariantMap& saved)
    : m_rect(saved.value(QStringLiteral("rect_")).toRectF()),
      m_corner1(saved.value(QStringLiteral("corner1_")).toPointF()),
      m_snap(saved.value(QStringLiteral("snap_")).toInt() != 0 ? 1 : 0)
{
}

QVariantMap Rectangle::save() const
{
    QVariantMap map;
    map.insert(QStringLiteral("rect_"), m_rect);
    map.insert(QStringLiteral("corner1_"), m_corner1);
    map.insert(QStringLiteral("snap_"), m_snap);
    return map;
}

QPointF Rectangle::snapped(const QPointF& p)
{
    const int d = ShapeHost::instance().resolution();
    // Rounds to the nearest multiple of the divisor: at d = 4, x = 9 gives 2.25, then 2, then 8,
    // while x = 10 gives 2.5, then 3, then 12.
    return {double(qRound(p.x() / d) * d), double(qRound(p.y() / d) * d)};
}

bool Rectangle::contains(double x, double y) const
{
    return m_rect.contains(QPointF(x, y));
}

QPointF Rectangle::corner(int index) const
{
    switch (index) {
    case 0: return m_rect.topLeft();
    case 1: return m_rect.topRight();
    case 2: return m_rect.bottomRight();
    default: return m_rect.bottomLeft();
    }
}

void Rectangle::paint(QPainter& painter, const QRectF& exposed, int style, double handleSize)
{
    noteHandleSize(handleSize);
    switch (style) {
    case Outline:
    case Filled:
    case Plain: painter.drawRect(m_rect); break;
    case WithOutlines:
        // Until setOutlines has delivered polylines with some area, the bare rectangle stands in
        // for them.
        if (positive(m_outlinesBounds))
            paintOutlines(painter, exposed);
        else
            painter.drawRect(m_rect);
        break;
    case WithHandles:
        painter.drawRect(m_rect);
        for (int i = 0; i < 4; ++i) painter.drawRect(squareAround(corner(i), m_handleRadius));
        break;
    default: break;
    }
}

ShapeHandle Rectangle::hitTest(double x, double y)
{
    const double r = m_handleRadius;
    const QPointF p(x, y);
    ShapeHandle hit;
    hit.point = p;
    if (!m_rect.adjusted(-r, -r, r, r).contains(p)) return hit;
    // Away from the border band the hit is the body. With a rectangle of 100 by 50 at the origin
    // and r = 4, (50, 25) is body, (2, 2) is corner 0 and (50, 2) is edge.
    if (m_rect.adjusted(r, r, -r, -r).contains(p)) {
        hit.kind = ShapeHandle::Body;
        hit.cursor = Qt::OpenHandCursor;
        return hit;
    }
    for (int i = 0; i < 4; ++i) {
        if (squareAround(corner(i), r).contains(p)) {
            hit.kind = ShapeHandle::Vertex;
            hit.index = i;
            hit.cursor = (i == 0 || i == 2) ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
            return hit;
        }
    }
    hit.kind = ShapeHandle::Edge;
    hit.cursor = Qt::OpenHandCursor;
    return hit;
}

void Rectangle::beginDrag(ShapeHandle& handle, double x, double y)
{
    m_modified = 0;
    const QPointF p(x, y);
    if (handle.kind == ShapeHandle::Vertex)
        handle.offset = p - corner(handle.index);
    else
        handle.offset = p - m_rect.topLeft();
}

void Rectangle::drag(ShapeHandle& handle, double x, double y)
{
    m_modified = 1;
    const QRectF old = m_rect.normalized();
    // Taking the offset off before snapping puts the corner on the grid, not the pointer: at d =
    // 4, a corner at 8 grabbed at 9 and pulled to 14 gives 13, which snaps to 12.
    QPointF q = QPointF(x, y) - handle.offset;
    if (m_snap) q = snapped(q);
    if (handle.kind == ShapeHandle::Vertex) {
        switch (handle.index) {
        case 0:
            m_rect.setLeft(q.x());
            m_rect.setTop(q.y());
            break;
        case 1:
            m_rect.setRight(q.x());
            m_rect.setTop(q.y());
            break;
        case 2:
            m_rect.setRight(q.x());
            m_rect.setBottom(q.y());
            break;
        default:
            m_rect.setLeft(q.x());
            m_rect.setBottom(q.y());
            break;
        }
    } else {
        // Body and edge hits both move the whole rectangle; its size is kept and just the top-left
        // corner is snapped.
        m_rect.moveTopLeft(q);
    }
    ShapeHost::instance().imageRectDirty(old | m_rect.normalized(), dirtyHint::Handles, patchPreview::Keep);
}

bool Rectangle::endDrag()
{
    // A corner pulled past its opposite leaves a negative width or height during the drag, so that
    // the handle's index keeps naming the same side; it is put right here.
    m_rect = m_rect.normalized();
    return m_modified != 0;
}

void Rectangle::dragOutTo(double x, double y)
{
    const ShapeHost& host = ShapeHost::instance();
    QPointF q(x, y);
    if (m_snap) q = snapped(q);
    const QRectF old = m_rect;
    const QSize image = host.imageSize();
    // Starting from m_corner1 means that clipping in one call loses nothing for the next. With
    // corner (10, 10), pointer (-5, 30) and a larger photograph, the result is 10 by 20 at (0,
    // 10).
    m_rect = QRectF(m_corner1, q).normalized() & QRectF(0, 0, image.width(), image.height());
    ShapeHost::instance().imageRectDirty(old | m_rect, dirtyHint::Handles, patchPreview::Keep);
}
