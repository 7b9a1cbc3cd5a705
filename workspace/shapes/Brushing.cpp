/*
 * Keeps a brush stroke as painted bits and shows, saves and hit-tests it. startStroke and strokeTo
 * take image coordinates, divide them by the host's resolution, paint into the bits, widen the
 * painted area and report the touched part to ShapeHost as dirty. startStroke has to come first,
 * because strokeTo draws from the last point. previewLineTo moves the current point alone, and
 * paint draws the line from the last point to it without touching the bits. The colour table holds
 * transparent and the stroke colour, except while paintBits runs.
 */
#include "shapes/Brushing.h"

#include "engine/MaskingValues.h"
#include "shapes/ShapeHost.h"
#include "shapes/StateMetaTypes.h"

#include <QBitmap>
#include <QPainter>

using namespace shapegeometry;

namespace {

// The order matters: index 0 is Qt::color0 (white) and index 1 is Qt::color1 (black), so a painted
// pixel gets index 1.
const QList<QRgb> kPaintTable{qRgb(255, 255, 255), qRgb(0, 0, 0)};

}  // namespace

Brushing::Brushing(const QColor& colour)
    : QImage(ShapeHost::instance().workingSize(), QImage::Format_Mono), m_colour(colour)
{
    // An empty working size gives a null picture, which the painting methods then skip.
    if (!isNull()) {
        setColorTable({qRgba(0, 0, 0, 0), m_colour.rgba()});
        // QImage does not initialise its pixels, so the bits are cleared before the first dot.
        fill(0);
    }
}

// The last and current points stay equal at the origin, so a restored stroke shows no preview
// line.
Brushing::Brushing(const QVariantMap& saved)
    : m_boundingReducedRect(saved.value(QStringLiteral("boundingReducedRect_")).toRectF()),
      m_colour(saved.value(QStringLiteral("color_")).value<QColor>())
{
    registerStateMetaTypes();
    m_path = saved.value(QStringLiteral("path_")).value<QPainterPath>();
    const QImage bits = saved.value(QStringLiteral("Bitmap")).value<QBitmap>().toImage();
    if (!bits.isNull()) {
        // A bitmap's table is color0 (white) then color1 (black): the indices
        // are the painted bits.
        QImage::operator=(bits.convertToFormat(QImage::Format_Mono));
        // The assignment brought the bitmap's own table with it, so the stroke's colours are set
        // afterwards.
        setColorTable({qRgba(0, 0, 0, 0), m_colour.rgba()});
    }
}

Brushing::~Brushing()
{
    // The area is reported so that the canvas can redraw what lay under the stroke.
    if (positive(m_boundingReducedRect)) emitDirty(m_boundingReducedRect);
}

QVariantMap Brushing::save() const
{
    registerStateMetaTypes();
    QVariantMap map;
    // The copy shares its pixels until its table is set, which detaches it and leaves the stroke's
    // own table alone.
    QImage bits = *this;
    if (!bits.isNull()) {
        // With black and white entries the conversion to a bitmap keeps the indices, whatever the
        // stroke colour is.
        bits.setColorTable(kPaintTable);
        map.insert(QStringLiteral("Bitmap"), QBitmap::fromImage(bits, Qt::ThresholdDither));
    } else {
        map.insert(QStringLiteral("Bitmap"), QBitmap());
    }
    map.insert(QStringLiteral("path_"), QVariant::fromValue(m_path));
    map.insert(QStringLiteral("boundingReducedRect_"), m_boundingReducedRect);
    map.insert(QStringLiteral("color_"), m_colour);
    return map;
}

double Brushing::penWidth() const
{
    const double size = ShapeHost::instance().brushSize();
    // The lower limit also keeps the width from reaching 0, which Qt treats as a cosmetic pen that
    // ignores scaling.
    return size > 0.5 ? size : 0.5;
}

QPointF Brushing::toWorking(double x, double y) const
{
    // Held as a double so that the division keeps its fraction: with a resolution of 4, x = 10
    // becomes 2.5.
    const double d = ShapeHost::instance().resolution();
    return {x / d, y / d};
}

QRect Brushing::clipped(const QRectF& r) const
{
    // Cutting to the picture gives an empty rectangle for anything wholly off the photograph,
    // which callers test for.
    return roundedOut(r) & rect();
}

QRect Brushing::segmentRect(const QPointF& a, const QPointF& b) const
{
    const double half = penWidth() / 2;
    // The round caps reach half a pen width past both ends. From (10, 10) to (4, 12) with width 4
    // the area runs from (2, 8) to (12, 14), before rounding.
    return clipped(QRectF(a, b).normalized().adjusted(-half, -half, half, half));
}

void Brushing::emitDirty(const QRectF& working) const
{
    ShapeHost& host = ShapeHost::instance();
    host.imageRectDirty(ShapeHost::toImageRect(working, host.resolution()), dirtyHint::Exact, patchPreview::Keep);
}

// Paints onto the bits with Qt::color1. Qt maps a colour to the nearest table
// entry of a one-bit picture, so the table is black-and-white while painting.
// Pixel i covers the working coordinates [i, i + 1): Qt fills the pixels
// whose centres lie under a line or a wide dot as it stands, so that the
// painted pixels, the picture shown and the engine's region all lie centred
// on the pointer, whatever the divisor.
template <typename Draw>
void Brushing::paintBits(Draw draw)
{
    if (isNull()) return;
    setColorTable(kPaintTable);
    {
        // The inner block ends the painter before the colour table is changed back.
        QPainter painter(static_cast<QImage*>(this));
        QPen pen(Qt::color1, penWidth(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        draw(painter);
    }
    setColorTable({qRgba(0, 0, 0, 0), m_colour.rgba()});
}

void Brushing::paintDot(QPainter& painter, const QPointF& p)
{
    // A dot one pixel wide is set on the pixel whose corner lies nearest to
    // it; half a pixel back, that is the pixel that holds p.
    const bool single = painter.pen().widthF() <= 1.0;
    // For example, (2.7, 3.2) moves to (2.2, 2.7), whose nearest corner is (2, 3), the pixel that
    // holds p.
    painter.drawPoint(single ? p - QPointF(0.5, 0.5) : p);
}

void Brushing::startStroke(double x, double y)
{
    m_path = QPainterPath(QPointF(x, y));
    const QPointF p = toWorking(x, y);
    m_lastPoint = m_currentPoint = p;
    paintBits([&](QPainter& painter) { paintDot(painter, p); });
    const double w = penWidth();
    // The area is set to the dot's alone, not united with an earlier one, so a stroke is expected
    // to start on empty bits.
    m_boundingReducedRect = QRectF(clipped(QRectF(p.x() - w / 2, p.y() - w / 2, w, w)));
    if (!m_boundingReducedRect.isEmpty()) emitDirty(m_boundingReducedRect);
}

void Brushing::strokeTo(double x, double y)
{
    m_path.lineTo(x, y);
    const QPointF p = toWorking(x, y);
    const QPointF from = m_lastPoint;
    paintBits([&](QPainter& painter) { painter.drawLine(from, p); });
    const QRect segment = segmentRect(from, p);
    if (!segment.isEmpty()) {
        emitDirty(QRectF(segment));
        // A stroke begun off the photograph has an empty area until a segment reaches the picture,
        // and then takes that segment's.
        m_boundingReducedRect = m_boundingReducedRect.isEmpty() ? QRectF(segment)
                                                                : (m_boundingReducedRect | QRectF(segment));
    }
    // The points advance even when the segment was clipped away, so the next one starts at the
    // right place.
    m_lastPoint = m_currentPoint = p;
}

void Brushing::previewLineTo(double x, double y)
{
    const QPointF old = m_currentPoint;
    m_currentPoint = toWorking(x, y);
    // The old line's area is included so that the previous preview is erased as the new one
    // appears.
    const QRect dirty = segmentRect(m_lastPoint, old) | segmentRect(m_lastPoint, m_currentPoint);
    if (!dirty.isEmpty()) emitDirty(QRectF(dirty));
}

void Brushing::clear()
{
    if (!isNull()) fill(0);
    // The old area is reported before it is reset, or the erased stroke would stay on screen.
    if (positive(m_boundingReducedRect)) emitDirty(m_boundingReducedRect);
    m_boundingReducedRect = QRectF(0, 0, 0, 0);
}

QRectF Brushing::boundingRect() const
{
    return ShapeHost::toImageRect(m_boundingReducedRect, ShapeHost::instance().resolution());
}

bool Brushing::contains(double x, double y) const
{
    const double d = ShapeHost::instance().resolution();
    const int px = qRound(x / d);
    const int py = qRound(y / d);
    // The range check comes first because pixelIndex needs a position inside the picture.
    return valid(px, py) && pixelIndex(px, py) == 1;
}

QImage Brushing::rasterise(const QPen&, const QBrush&)
{
    // Pen and brush are ignored, since the bits already hold the stroke at its painted width.
    const QRect area = clipped(m_boundingReducedRect);
    if (area.isEmpty()) return {};
    QImage part = copy(area).convertToFormat(QImage::Format_Indexed8);
    // The cut-out starts at (0, 0), so its place in the working picture travels in the offset,
    // which PixelState reads.
    part.setOffset(area.topLeft());
    return part;
}

void Brushing::setOutlines(const QList<QPolygonF>& workingPolylines)
{
    Shape::setOutlines(workingPolylines);
    // The painted area now follows the outlines' bounds, converted from image to working
    // coordinates.
    m_boundingReducedRect = ShapeHost::toWorkingRect(m_outlinesBounds, ShapeHost::instance().resolution());
}

void Brushing::paint(QPainter& painter, const QRectF& exposed, int style, double handleSize)
{
    noteHandleSize(handleSize);
    if (style == Outline || style == Filled) {
        QColor penColour = painter.pen().color();
        // A fully transparent stroke colour leaves the painter's pen colour in use. An opaque one
        // takes the pen's alpha, so red with a pen alpha of 128 is drawn at 128, while a partly
        // transparent one keeps its own alpha.
        if (m_colour.alpha() != 0) {
            const int previousAlpha = penColour.alpha();
            penColour = m_colour;
            if (m_colour.alpha() == 255) penColour.setAlpha(previousAlpha);
            QPen pen = painter.pen();
            pen.setColor(penColour);
            painter.setPen(pen);
        }
        const double d = ShapeHost::instance().resolution();
        if (!isNull()) {
            QImage shown = *this;
            shown.setColorTable({qRgba(0, 0, 0, 0), penColour.rgba()});
            // Limiting the source to the exposed part avoids scaling the whole picture on each
            // repaint.
            const QRect source = clipped(ShapeHost::toWorkingRect(exposed, int(d)));
            if (!source.isEmpty()) {
                painter.save();
                painter.scale(d, d);
                painter.drawImage(QRectF(source), shown, QRectF(source));
                painter.restore();
            }
        }
        if (m_currentPoint != m_lastPoint) {
            painter.save();
            painter.scale(d, d);
            painter.setPen(QPen(m_colour, penWidth(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawLine(m_lastPoint, m_currentPoint);
            painter.restore();
        }
    } else if (style == Plain || style == WithOutlines || style == WithHandles) {
        paintOutlines(painter, exposed);
    }
}

ShapeHandle Brushing::hitTest(double x, double y)
{
    const double r = m_handleRadius;
    ShapeHandle hit;
    hit.point = QPointF(x, y);
    // The cheap bounds test comes first, then the outline, so that an outline wins over the body
    // beneath it.
    if (!boundingRect().adjusted(-r, -r, r, r).contains(hit.point)) return hit;
    const ShapeHandle outline = outlineHitTest(x, y);
    if (outline.kind != ShapeHandle::None) return outline;
    if (contains(x, y)) {
        hit.kind = ShapeHandle::Body;
        // The arrow cursor fits a stroke whose drag methods do nothing.
        hit.cursor = Qt::ArrowCursor;
    }
    return hit;
}
