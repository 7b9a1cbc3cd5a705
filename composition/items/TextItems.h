#pragma once
// Text on the composition canvas. BlingTextItem holds what text items share
// (also the base of speech bubbles); TextFieldItem adds when a click starts
// editing: the click that selects a field does not, a second click does, and
// releasing after a drag never does.

#include "items/BlingItem.h"

#include <QGraphicsTextItem>

class BlingTextItem : public QGraphicsTextItem, public BlingItem {
    Q_OBJECT
public:
    explicit BlingTextItem(QGraphicsScene* scene);
    ~BlingTextItem() override;

    // The text item's and its document's setters, overridable by each kind of
    // text. Those that change the text's rectangle re-place the handles.
    virtual void setDefaultTextColor(const QColor& colour);
    virtual void setFont(const QFont& font);
    // Sets the document's default font.
    virtual void setDefaultFont(const QFont& font);
    virtual void setHtml(const QString& html);
    virtual void setOpenExternalLinks(bool open);
    virtual void setPlainText(const QString& text);
    virtual void setTextCursor(const QTextCursor& cursor);
    virtual void setTextInteractionFlags(Qt::TextInteractionFlags flags);
    virtual void setTextWidth(qreal width);

    // The family and style of font at the current font's point size.
    void setFontKeepingSize(QFont font);

    QRectF itemRect() const override;
    double canvasScaleFactor(const QRect& newCanvas, const QRect& oldCanvas) const override;
    void dragWidth(const QPointF& scenePoint, Qt::KeyboardModifiers modifiers) override;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

public slots:
    void updateMyHandles();

protected:
    explicit BlingTextItem(const BlingTextItem& other);
    bool eventFilter(QObject* watched, QEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Draws the text as a text item does.
    void paintText(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget);

private:
    void setUp();
    void finish();
    bool m_filtering = false;
};

class TextFieldItem : public BlingTextItem {
    Q_OBJECT
public:
    explicit TextFieldItem(QGraphicsScene* scene);

    BlingItem* clone() override;
    void startEditing() override;
    bool isEditing() const { return textInteractionFlags() != Qt::NoTextInteraction; }

protected:
    explicit TextFieldItem(const TextFieldItem& other);
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

    bool m_ignoreNextRelease = false;
};
