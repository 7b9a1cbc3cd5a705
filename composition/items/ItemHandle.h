#pragma once
// The small pictures the user drags to move, rotate, scale or widen a selected
// composition item, and to place the tip of a speech bubble's tail. Handles are
// items of the scene of their own (not children of the item); the view keeps
// them at the same size on screen at every zoom.

#include <QCursor>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QSet>
#include <QTransform>

class BlingItem;
class QGraphicsScene;

namespace handles {
// Every live handle of both families.
const QSet<QGraphicsItem*>& allHandles();
void registerHandle(QGraphicsItem* handle);
void unregisterHandle(QGraphicsItem* handle);
// The scale that keeps handles at their pixel size: 1 / the view's zoom.
double handleScale();
// Sets the scale and rescales every live handle (no compounding).
void setHandleScale(double scale);
// Resets a handle's transformation to the current handle scale.
void applyHandleScale(QGraphicsItem* handle);
// The picture of a handle, made from the compiled-in cursor image.
QPixmap handlePixmap(const QString& resourcePath);
// Centred on the handle's position: -((side - 1) / 2), truncating.
QPointF centredOffset(const QPixmap& pixmap);
}  // namespace handles

class ItemHandle : public QObject, public QGraphicsPixmapItem {
    Q_OBJECT
public:
    ItemHandle(const QPixmap& pixmap, QGraphicsScene* scene, BlingItem* item, double z);
    ~ItemHandle() override;

    virtual void placeOnItem(const QPointF& itemPos, const QTransform& itemTransform);
    virtual QPointF anchorPoint() const { return QPointF(0, 0); }
    virtual void dragTo(const QPointF& scenePoint, Qt::KeyboardModifiers modifiers) = 0;

    BlingItem* item() const { return m_item; }
    QPointF pressOffset() const { return m_pressOffset; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;

    BlingItem* m_item;
    QGraphicsItem* m_itemGraphics;
    QPointF m_pressOffset;
};

class WidthItemHandle : public ItemHandle {
    Q_OBJECT
public:
    WidthItemHandle(QGraphicsScene* scene, BlingItem* item);
    QPointF anchorPoint() const override;
    void dragTo(const QPointF& scenePoint, Qt::KeyboardModifiers modifiers) override;
};

class DragItemHandle : public ItemHandle {
    Q_OBJECT
public:
    DragItemHandle(QGraphicsScene* scene, BlingItem* item);
    QPointF anchorPoint() const override;
    void dragTo(const QPointF& scenePoint, Qt::KeyboardModifiers modifiers) override;
};

class RotateItemHandle : public ItemHandle {
    Q_OBJECT
public:
    RotateItemHandle(QGraphicsScene* scene, BlingItem* item);
    QPointF anchorPoint() const override;
    void dragTo(const QPointF& scenePoint, Qt::KeyboardModifiers modifiers) override;
};

class ScaleItemHandle : public ItemHandle {
    Q_OBJECT
public:
    ScaleItemHandle(QGraphicsScene* scene, BlingItem* item);
    QPointF anchorPoint() const override;
    void dragTo(const QPointF& scenePoint, Qt::KeyboardModifiers modifiers) override;
};

// The tip of a speech bubble's tail: a scene point that stays put when the
// bubble moves; only a drag of this handle (or a canvas change) moves it.
class ArrowTipItemHandle : public ItemHandle {
    Q_OBJECT
public:
    ArrowTipItemHandle(QGraphicsScene* scene, BlingItem* item);
    void placeOnItem(const QPointF& itemPos, const QTransform& itemTransform) override;
    void dragTo(const QPointF& scenePoint, Qt::KeyboardModifiers modifiers) override;
    QPointF tip() const { return m_tip; }
    void setTip(const QPointF& tip);

signals:
    void tipMoved();

private:
    QPointF m_tip;
};

// A handle that calls a member function of its owner instead of a drag
// operation of an item.
template <typename T>
class BlingGrabHandle : public QGraphicsPixmapItem {
public:
    using Callback = void (T::*)(const QPointF& scenePoint, Qt::KeyboardModifiers modifiers);

    BlingGrabHandle(const QPixmap& pixmap, QGraphicsScene* scene, T* owner, Callback callback, const QPoint& offset)
        : QGraphicsPixmapItem(pixmap), m_owner(owner), m_callback(callback)
    {
        setOffset(offset);
        finish(scene);
    }
    BlingGrabHandle(const QPixmap& pixmap, QGraphicsScene* scene, T* owner, Callback callback)
        : QGraphicsPixmapItem(pixmap), m_owner(owner), m_callback(callback)
    {
        setOffset(handles::centredOffset(pixmap));
        finish(scene);
    }
    ~BlingGrabHandle() override { handles::unregisterHandle(this); }

    QPointF pressOffset() const { return m_pressOffset; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override
    {
        m_pressOffset = scenePos() - event->scenePos();
        event->accept();
    }
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override
    {
        (m_owner->*m_callback)(event->scenePos() + m_pressOffset, event->modifiers());
    }

private:
    void finish(QGraphicsScene* scene)
    {
        // The whole picture takes the press, as for the other handles.
        setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
        setFlag(QGraphicsItem::ItemIsMovable);
        setCursor(QCursor(Qt::ArrowCursor));
        if (scene) scene->addItem(this);
        handles::registerHandle(this);
        handles::applyHandleScale(this);
    }

    T* m_owner;
    Callback m_callback;
    QPointF m_pressOffset;
};
