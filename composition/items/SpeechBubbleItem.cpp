/*
 * Draws text inside a bubble whose outline is one path: the padded text rectangle joined with a
 * tail that ends at the arrow-tip handle. Painting, hit testing and bounds all ask bubblePath()
 * for that outline, so they agree. The tip is kept in scene coordinates and the body in its own,
 * so a move of either changes the shape and has to be announced to the scene.
 */
#include "items/SpeechBubbleItem.h"

#include "items/ItemHandle.h"

#include <QPainter>
#include <QPen>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

SpeechBubbleItem::SpeechBubbleItem(QGraphicsScene* scene) : TextFieldItem(scene)
{
    m_ignoreNextRelease = false;
    setUp();
}

SpeechBubbleItem::SpeechBubbleItem(const SpeechBubbleItem& other) : TextFieldItem(other)
{
    // The copy makes an arrow-tip handle of its own here; only the colour is taken over from the
    // other bubble.
    setUp();
    m_bubbleColour = other.m_bubbleColour;
    updateHandles();
}

void SpeechBubbleItem::setUp()
{
    // Above every other item until the next renumbering.
    setZValue(8.0);
    // The bounds depend on the tip, which counts as the item's origin until the handle exists.
    prepareGeometryChange();
    m_tipHandle = addArrowTipHandle();
    connect(m_tipHandle, &ArrowTipItemHandle::tipMoved, this, &SpeechBubbleItem::tipMoved);
    updateHandles();
}

BlingItem* SpeechBubbleItem::clone()
{
    return new SpeechBubbleItem(*this);
}

QRectF SpeechBubbleItem::itemRect() const
{
    // Names the base class on purpose: the overridden boundingRect() goes through bubblePath()
    // back to here and would never end. A text of 160 x 60 gives 174 x 74.
    return QGraphicsTextItem::boundingRect().adjusted(-margin, -margin, margin, margin);
}

QPainterPath SpeechBubbleItem::bubblePath() const
{
    const QRectF r = itemRect();
    const QPointF c = r.center();
    QPainterPath body;
    body.addRoundedRect(r, cornerRadius, cornerRadius, Qt::AbsoluteSize);
    const QPointF t = m_tipHandle ? mapFromScene(m_tipHandle->tip()) : QPointF(0, 0);
    const double dx = t.x() - c.x();
    const double dy = t.y() - c.y();
    // A tip on the centre has no direction: no tail.
    if (dx == 0 && dy == 0) return body;
    // A tip straight above or below divides by zero, and the infinite quotient still gives a right
    // angle. The angle loses which side the tip is on, but that only swaps p1 and p2.
    const double a = std::atan(dy / dx);
    // Half the tail's width at the centre: 18.5 for a body of 174 x 74.
    const double b = 0.25 * std::min(r.width(), r.height());
    const QPointF p1(c.x() + b * std::sin(a), c.y() - b * std::cos(a));
    const QPointF p2(c.x() - b * std::sin(a), c.y() + b * std::cos(a));
    QPolygonF tail;
    tail << t << p1 << p2 << t;
    QPainterPath tailPath;
    tailPath.addPolygon(tail);
    tailPath.closeSubpath();
    // United, so that no outline is drawn where the tail lies inside the body.
    return body.united(tailPath);
}

QRectF SpeechBubbleItem::boundingRect() const
{
    // Room for the outline's half width.
    return bubblePath().boundingRect().adjusted(-1, -1, 1, 1);
}

QPainterPath SpeechBubbleItem::shape() const
{
    return bubblePath();
}

void SpeechBubbleItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    painter->save();
    painter->setOpacity(painter->opacity() * itemOpacity());
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing, true);
    painter->setBrush(QBrush(m_bubbleColour));
    painter->setPen(QPen(QBrush(QColor(128, 128, 128)), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->drawPath(bubblePath());
    QStyleOptionGraphicsItem plain(*option);
    // Without these states the text item draws no selection or focus frame of its own.
    plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    paintText(painter, &plain, widget);
    painter->restore();
}

void SpeechBubbleItem::setBubbleColour(const QColor& colour)
{
    m_bubbleColour = colour;
    update();
}

void SpeechBubbleItem::canvasChanged(const QRect& newCanvas, const QRect& oldCanvas)
{
    TextFieldItem::canvasChanged(newCanvas, oldCanvas);
    if (m_tipHandle) m_tipHandle->setTip(mapToNewCanvas(m_tipHandle->tip(), newCanvas, oldCanvas));
}

void SpeechBubbleItem::tipMoved()
{
    prepareGeometryChange();
    update();
}

QVariant SpeechBubbleItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // The tail's tip stays put in the scene, so the shape changes when the body moves.
    if (change == ItemPositionChange || change == ItemTransformChange) prepareGeometryChange();
    return TextFieldItem::itemChange(change, value);
}
