#pragma once
// A text field drawn inside a filled, outlined bubble: a rounded rectangle
// around the text joined with a triangular tail whose tip the user places with
// the arrow-tip handle. The fill's alpha is the bubble's opacity; the text
// stays opaque.

#include "items/TextItems.h"

#include <QColor>
#include <QPainterPath>

class ArrowTipItemHandle;

class SpeechBubbleItem : public TextFieldItem {
    Q_OBJECT
public:
    explicit SpeechBubbleItem(QGraphicsScene* scene);

    BlingItem* clone() override;
    QRectF itemRect() const override;
    void canvasChanged(const QRect& newCanvas, const QRect& oldCanvas) override;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    QPainterPath bubblePath() const;
    QColor bubbleColour() const { return m_bubbleColour; }
    void setBubbleColour(const QColor& colour);
    ArrowTipItemHandle* tipHandle() const { return m_tipHandle; }

    static constexpr double cornerRadius = 10.0;
    static constexpr double margin = 7.0;

protected:
    SpeechBubbleItem(const SpeechBubbleItem& other);
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private slots:
    void tipMoved();

private:
    void setUp();

    QColor m_bubbleColour = QColor(255, 255, 255);
    ArrowTipItemHandle* m_tipHandle = nullptr;
};
