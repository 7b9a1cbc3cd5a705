#pragma once
// A brush stroke: a one-bit picture at working resolution (index 0
// transparent, index 1 the stroke colour) together with its track in image
// coordinates and the working-pixel area painted so far.

#include "shapes/Shape.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QVariantMap>

class Brushing : public QImage, public Shape {
public:
    // A new, empty stroke over the current photograph.
    explicit Brushing(const QColor& colour);
    // From its saved map.
    explicit Brushing(const QVariantMap& saved);
    ~Brushing() override;

    QVariantMap save() const;

    void startStroke(double x, double y);
    void strokeTo(double x, double y);
    void previewLineTo(double x, double y);
    void clear();

    QRectF boundingRect() const override;
    bool contains(double x, double y) const override;
    void paint(QPainter& painter, const QRectF& exposed, int style, double handleSize) override;
    QImage rasterise(const QPen& pen, const QBrush& brush) override;
    void setOutlines(const QList<QPolygonF>& workingPolylines) override;
    ShapeHandle hitTest(double x, double y) override;
    void beginDrag(ShapeHandle&, double, double) override {}
    void drag(ShapeHandle&, double, double) override {}
    bool endDrag() override { return false; }

    const QPainterPath& path() const { return m_path; }
    QRectF boundingReducedRect() const { return m_boundingReducedRect; }
    QPointF lastPoint() const { return m_lastPoint; }
    QPointF currentPoint() const { return m_currentPoint; }
    QColor colour() const { return m_colour; }
    // The pen width in working pixels: the brush size, at least 0.5.
    double penWidth() const;
    // A round dot of the painter's pen on a one-bit picture at working
    // resolution, covering the pixels whose centres lie under a brush
    // centred at p. The brush cursor shows the same pixels.
    static void paintDot(QPainter& painter, const QPointF& p);

private:
    QPointF toWorking(double x, double y) const;
    QRect clipped(const QRectF& r) const;
    QRect segmentRect(const QPointF& a, const QPointF& b) const;
    void emitDirty(const QRectF& working) const;
    template <typename Draw>
    void paintBits(Draw draw);

    QPainterPath m_path;
    QRectF m_boundingReducedRect;
    QPointF m_lastPoint;
    QPointF m_currentPoint;
    QColor m_colour;
};
