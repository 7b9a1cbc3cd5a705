#pragma once
// A picture item that manages its own position, rotation and scale through
// three grab handles and keeps itself within given limits. Every geometry
// change restarts a short single-shot timer that notifies the receiver chosen
// at construction, once a burst of changes is over.

#include "items/BlingItem.h"
#include "items/ItemHandle.h"
#include "timing/PauseTimer.h"

#include <QGraphicsPixmapItem>
#include <QImage>
#include <QSizeF>

class BlingImageItem : public QGraphicsPixmapItem, public BlingItem {
public:
    BlingImageItem(QGraphicsScene* scene, QObject* receiver, const char* slot);
    ~BlingImageItem() override;

    virtual void setImage(const QPixmap& pixmap, const QSizeF& fitSize, const QPoint& position);
    virtual void setInteractive(bool on);

    void setRotatable(bool on);
    void setBoundingArea(const QRect& r);
    QRectF boundingArea() const { return m_boundingArea; }
    void setMaximumSize(const QSizeF& size) { m_maximumSize = size; }
    QSizeF maximumSize() const { return m_maximumSize; }
    void resetGeometry(const QSizeF& fitSize);
    void applyScale(bool uniform, double fx, double fy);
    void applyMatrix();
    void renderInto(QPainter* painter);

    void translateGrabbed(const QPointF& p, Qt::KeyboardModifiers modifiers);
    void rotateGrabbed(const QPointF& p, Qt::KeyboardModifiers modifiers);
    void scaleGrabbed(const QPointF& p, Qt::KeyboardModifiers modifiers);

    double rotationAngle() const { return m_rotation; }
    double scaleX() const { return m_scaleX; }
    double scaleY() const { return m_scaleY; }
    bool isInteractive() const { return m_interactive; }
    bool userMoved() const { return m_userMoved; }
    // The drawing cache of a shrunken picture (empty until painted shrunken).
    QImage displayCache() const { return m_displayCache; }
    PauseTimer* manipulationTimer() { return &m_timer; }
    BlingGrabHandle<BlingImageItem>* rotateHandle() const { return m_rotateHandle; }
    BlingGrabHandle<BlingImageItem>* scaleHandle() const { return m_scaleHandle; }
    BlingGrabHandle<BlingImageItem>* translateHandle() const { return m_translateHandle; }
    void setGrabHandlesVisible(bool visible);

    // Cut-out instances are not cloned, and have no item handles.
    BlingItem* clone() override { return nullptr; }
    QRectF itemRect() const override;
    double canvasScaleFactor(const QRect& newCanvas, const QRect& oldCanvas) const override;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void placeGrabHandles(const QPointF& position, const QTransform& transform);

private:
    PauseTimer m_timer{20};
    bool m_hasReceiver = false;
    QRectF m_boundingArea;
    QSizeF m_maximumSize = QSizeF(-1, -1);
    double m_rotation = 0.0;
    double m_scaleX = 1.0;
    double m_scaleY = 1.0;
    BlingGrabHandle<BlingImageItem>* m_rotateHandle = nullptr;
    BlingGrabHandle<BlingImageItem>* m_scaleHandle = nullptr;
    BlingGrabHandle<BlingImageItem>* m_translateHandle = nullptr;
    bool m_interactive = true;
    bool m_userMoved = false;
    QPoint m_lastPosition;
    bool m_cacheDirty = true;
    QImage m_displayCache;
};
