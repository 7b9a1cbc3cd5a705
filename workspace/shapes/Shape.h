#pragma once
// The geometry of the masking workspace: rectangles, polygons and brush
// strokes. A shape lives in image coordinates, draws itself in one of several
// styles, answers hit tests with a handle, can be dragged by a handle, and
// renders itself at working resolution for the engine.

#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QVariant>
#include <memory>

class QBrush;
class QImage;
class QPainter;
class QPen;
class PixelState;

// What a hit test found. Cursor values are Qt cursor shapes.
struct ShapeHandle {
    enum Kind { None = 0, Vertex = 1, Edge = 2, Body = 3 };
    int kind = None;
    int index = 0;    // vertex or corner: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left
    QPointF point;    // where it was hit; follows a polygon's body drag
    QPointF offset;   // grab offset, set by beginDrag
    int cursor = 10;  // Qt::BlankCursor for none
};

class Shape {
public:
    // Painting styles.
    enum Style { Hidden = 0, Outline = 1, Filled = 2, Plain = 3, WithOutlines = 4, WithHandles = 5 };

    Shape();
    virtual ~Shape();
    Shape(const Shape&) = delete;
    Shape& operator=(const Shape&) = delete;

    virtual QRectF boundingRect() const = 0;
    virtual bool contains(double x, double y) const = 0;
    // Draws the shape; a positive handle size sets the grab distance to half of it.
    virtual void paint(QPainter& painter, const QRectF& exposed, int style, double handleSize) = 0;
    // The shape at working resolution as a one-bit image whose offset is its
    // position in working pixels; a null image when nothing lies on the photograph.
    virtual QImage rasterise(const QPen& pen, const QBrush& brush);
    // Takes the engine's boundary polylines, given in working coordinates.
    virtual void setOutlines(const QList<QPolygonF>& workingPolylines);
    virtual ShapeHandle hitTest(double x, double y) = 0;
    virtual void beginDrag(ShapeHandle& handle, double x, double y) = 0;
    virtual void drag(ShapeHandle& handle, double x, double y) = 0;
    virtual bool endDrag() = 0;

    const QList<QPolygonF>& outlines() const { return m_outlines; }
    QRectF outlinesBoundingRect() const { return m_outlinesBounds; }
    double handleRadius() const { return m_handleRadius; }
    int modified() const { return m_modified; }

    PixelState& pixelState() { return *m_pixelState; }
    // Hands the pixel state over (to whoever ends the shape's engine session)
    // and starts an empty one.
    std::unique_ptr<PixelState> takePixelState();

protected:
    void noteHandleSize(double handleSize);
    void paintOutlines(QPainter& painter, const QRectF& exposed) const;
    ShapeHandle outlineHitTest(double x, double y) const;

    int m_modified = 0;
    double m_handleRadius = 0.0;
    QList<QPolygonF> m_outlines;
    QRectF m_outlinesBounds{0, 0, -1, -1};

private:
    std::unique_ptr<PixelState> m_pixelState;
};

// The raster of the shape's pixel state, made once with the given pen and
// brush and kept until the pixel state is reset; null while the shape renders
// nothing.
QImage* cachedShapeImage(Shape& shape, const QPen& pen, const QBrush& brush);

namespace shapegeometry {
// Whether two rectangles touch, counting rectangles of zero width or height.
bool meets(const QRectF& a, const QRectF& b);
// The square of half-side m around p.
QRectF squareAround(const QPointF& p, double m);
// A rectangle rounded outward to whole pixels.
QRect roundedOut(const QRectF& r);
// Whether r has a positive width and height.
inline bool positive(const QRectF& r)
{
    return r.width() > 0 && r.height() > 0;
}
}  // namespace shapegeometry
