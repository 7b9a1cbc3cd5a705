#pragma once
// A rectangle in image coordinates whose corners may snap to the
// working-resolution grid.

#include "shapes/Shape.h"

#include <QVariantMap>

class Rectangle : public Shape {
public:
    // The first corner at (x, y), snapped first when asked.
    Rectangle(bool snap, double x, double y);
    // From its saved map.
    explicit Rectangle(const QVariantMap& saved);

    QVariantMap save() const;

    QRectF boundingRect() const override { return m_rect; }
    bool contains(double x, double y) const override;
    void paint(QPainter& painter, const QRectF& exposed, int style, double handleSize) override;
    ShapeHandle hitTest(double x, double y) override;
    void beginDrag(ShapeHandle& handle, double x, double y) override;
    void drag(ShapeHandle& handle, double x, double y) override;
    bool endDrag() override;

    // Moves the second corner while the rectangle is dragged out.
    void dragOutTo(double x, double y);

    QRectF rect() const { return m_rect; }
    QPointF corner1() const { return m_corner1; }
    bool snaps() const { return m_snap != 0; }

    // (x, y) on the working-resolution grid, in image coordinates.
    static QPointF snapped(const QPointF& p);

private:
    QPointF corner(int index) const;

    QRectF m_rect;
    QPointF m_corner1;
    int m_snap = 0;
};
