#pragma once
// Picture items of the composition: ImageItem shows a picture with an optional
// colour overlay ("Tint"); CutoutItem is the picture of a finished cut-out and
// keeps the cut-out's saved masking state so it can be reopened for editing.

#include "items/BlingItem.h"

#include <QColor>
#include <QGraphicsPixmapItem>
#include <QPixmap>

class SavedCutoutState;

class ImageItem : public QGraphicsPixmapItem, public BlingItem {
public:
    ImageItem(QGraphicsScene* scene, const QPixmap& pixmap);
    ~ImageItem() override;

    virtual void replacePixmap(const QPixmap& pixmap, SavedCutoutState* state) = 0;

    QRectF itemRect() const override;
    double canvasScaleFactor(const QRect& newCanvas, const QRect& oldCanvas) const override;

    QPixmap sourcePixmap() const { return m_sourcePixmap; }
    QColor overlayColour() const { return m_overlayColour; }
    float overlayOpacity() const { return m_overlayOpacity; }
    void setOverlayColour(const QColor& colour);
    void setOverlayOpacity(float opacity);
    QPixmap overlaidPixmap() const;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    // For clones: one cascade step away from the source, on top.
    explicit ImageItem(const ImageItem& other);
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void showCurrentPixmap();

    QPixmap m_sourcePixmap;
    QColor m_overlayColour = QColor(255, 127, 0);
    float m_overlayOpacity = 0.0f;

private:
    void setUp(const QPixmap& pixmap);
};

class CutoutItem : public ImageItem {
public:
    // Takes ownership of the state.
    CutoutItem(QGraphicsScene* scene, const QPixmap& pixmap, SavedCutoutState* state);
    ~CutoutItem() override;

    BlingItem* clone() override;
    void replacePixmap(const QPixmap& pixmap, SavedCutoutState* state) override;

    SavedCutoutState* savedState() const { return m_savedState; }
    // Where the picture's top-left pixel sits in the cut-out's photograph.
    QPoint offset() const { return m_offset; }

private:
    CutoutItem(const CutoutItem& other, SavedCutoutState* stateCopy);

    SavedCutoutState* m_savedState;
    QPoint m_offset;
};
