#pragma once
// An open polyline with a width that the segmentation must respect: the
// engine marks its pixels as forced edge, and the cut-out keeps its boundary
// along it.

#include "shapes/Polygon.h"
#include "state/ArrowTarget.h"

#include <QImage>
#include <vector>

class ForcedEdge : public ArrowTarget {
    Q_OBJECT
public:
    ForcedEdge(const QPolygonF& points, int width, QObject* parent = nullptr);
    // The widest edge a saved entry may give: the engine grows its boxes by
    // the width, in ints.
    static constexpr int kMaxSavedWidth = 65535;
    // From a saved entry: "poly_" and "width_" (held to 0..kMaxSavedWidth).
    explicit ForcedEdge(const QVariantMap& saved, QObject* parent = nullptr);

    Shape* shape() override { return &m_polygon; }
    GmRegion* asRegion() override { return nullptr; }
    ForcedEdge* asForcedEdge() override { return this; }
    bool isForcedEdge() const override { return true; }
    void makeActive() override;
    void restartSession() override {}
    bool isActive() const override;
    void beginSession() override;
    QVariant save() const override;
    // Drops the cached raster, so that the next selection rasterises afresh.
    virtual void endSession();

    sn::Polygon& polygon() { return m_polygon; }
    const sn::Polygon& polygon() const { return m_polygon; }
    int width() const { return m_width; }

    // The edge in working coordinates as the engine takes it: (x, y) float
    // pairs, their count and the width, all in working pixels (the engine
    // scales them to the cut-out). Rebuilt for divisor d.
    void updateEdgeStroke(int divisor);
    const float* strokePoints() const { return m_strokePoints.data(); }
    int strokePointCount() const { return m_strokeCount; }
    float strokeWidth() const { return m_strokeWidth; }

private:
    sn::Polygon m_polygon;
    int m_width = 0;
    std::vector<float> m_strokePoints;
    int m_strokeCount = 0;
    float m_strokeWidth = 0.0f;
};

// The edge's pixels for its engine selection: a one-working-pixel line along
// the polyline, cached in the polygon's pixel state. Null when the edge lies
// off the photograph.
QImage* forcedEdgeRaster(ForcedEdge& edge);
