/*
 * Keeps a forced edge as an open polyline and a width, both in image pixels, and derives two forms
 * for the engine: float points from updateEdgeStroke and a cached raster from forcedEdgeRaster.
 * Selection and submission go through the installed host, and do nothing without one.
 */
#include "state/ForcedEdge.h"

#include "engine/MaskingValues.h"
#include "shapes/PixelState.h"
#include "shapes/ShapeHost.h"

#include <QPen>

#include <algorithm>

ForcedEdge::ForcedEdge(const QPolygonF& points, int width, QObject* parent)
    : ArrowTarget(parent), m_polygon(points, sn::Polygon::Open), m_width(width)
{
}

ForcedEdge::ForcedEdge(const QVariantMap& saved, QObject* parent)
    : ArrowTarget(parent),
      m_polygon(saved.value(QStringLiteral("poly_")).toMap()),
      m_width(std::clamp(saved.value(QStringLiteral("width_")).toInt(), 0, kMaxSavedWidth))
{
}

void ForcedEdge::makeActive()
{
    if (ArrowTargetHost* host = ArrowTargetHost::instance()) {
        host->setActiveRegion(nullptr, patchPermanence::Ordinary);
        host->setActiveForcedEdge(this);
    }
}

bool ForcedEdge::isActive() const
{
    const ArrowTargetHost* host = ArrowTargetHost::instance();
    return host && host->activeForcedEdge() == this;
}

void ForcedEdge::beginSession()
{
    if (ArrowTargetHost* host = ArrowTargetHost::instance()) host->applyForcedEdge(this);
}

QVariant ForcedEdge::save() const
{
    QVariantMap map;
    map.insert(QStringLiteral("type"), int(ForcedEdgeType));
    map.insert(QStringLiteral("poly_"), m_polygon.save());
    map.insert(QStringLiteral("width_"), m_width);
    return map;
}

void ForcedEdge::endSession()
{
    m_polygon.pixelState().reset();
}

void ForcedEdge::updateEdgeStroke(int divisor)
{
    const QPolygonF& points = m_polygon.points();
    const int count = int(points.size());
    // The buffer is reallocated only when the count changes; otherwise the values are overwritten
    // in place.
    if (count != m_strokeCount) {
        m_strokePoints.assign(size_t(count) * 2, 0.0f);
        m_strokeCount = count;
    }
    const double d = divisor;
    for (int i = 0; i < count; ++i) {
        // At divisor 4 the point (10, 6) is stored as 2.5, 1.5, and a width of 6 becomes 1.5.
        m_strokePoints[size_t(i) * 2] = float(points[i].x() / d);
        m_strokePoints[size_t(i) * 2 + 1] = float(points[i].y() / d);
    }
    // The width is kept in image pixels, like the points.
    m_strokeWidth = float(m_width / d);
}

QImage* forcedEdgeRaster(ForcedEdge& edge)
{
    const int d = ShapeHost::instance().resolution();
    // The pen is d image pixels wide, which rasterise scales down to one working pixel; the edge's
    // own width plays no part. A raster already cached keeps its old divisor until endSession.
    const QPen pen(Qt::black, d, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    return cachedShapeImage(edge.polygon(), pen, Qt::NoBrush);
}
