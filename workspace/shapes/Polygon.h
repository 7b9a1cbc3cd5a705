#pragma once
// A polygon in image coordinates: closed for a patch outline, open for the
// polyline of a forced edge.

#include "shapes/Shape.h"

#include <QVariantMap>

namespace sn {

class Polygon : public Shape {
public:
    enum Openness { Open = 0, Closed = 1 };

    Polygon(const QPolygonF& points = {}, int openness = Closed);
    // From its saved map.
    explicit Polygon(const QVariantMap& saved);

    QVariantMap save() const;

    QRectF boundingRect() const override { return m_points.boundingRect(); }
    // Even-odd rule; the test ignores whether the polygon is open.
    bool contains(double x, double y) const override;
    void paint(QPainter& painter, const QRectF& exposed, int style, double handleSize) override;
    ShapeHandle hitTest(double x, double y) override;
    void beginDrag(ShapeHandle& handle, double x, double y) override;
    void drag(ShapeHandle& handle, double x, double y) override;
    bool endDrag() override;

    const QPolygonF& points() const { return m_points; }
    int openness() const { return m_openness; }
    bool isClosed() const { return m_openness != Open; }

private:
    void drawShape(QPainter& painter) const;

    QPolygonF m_points;
    int m_openness = Closed;
};

}  // namespace sn
