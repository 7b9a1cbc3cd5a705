/*
 * Draggable handles turn mouse movement into changes of a composition item and then follow that
 * item. On a move, a handle passes the corrected pointer position to its dragTo, which calls the
 * matching drag operation of the item; the item then places its handles again from its new
 * position and transformation. Every handle built here joins a shared set on construction and
 * leaves it on destruction, so one scale change reaches them all.
 */
#include "items/ItemHandle.h"

#include "items/BlingItem.h"
#include "windows/CursorPixmap.h"

#include <QGraphicsScene>

namespace {
QSet<QGraphicsItem*>& handleSet()
{
    static QSet<QGraphicsItem*> set;
    return set;
}
double g_handleScale = 1.0;
}  // namespace

namespace handles {
const QSet<QGraphicsItem*>& allHandles()
{
    return handleSet();
}
void registerHandle(QGraphicsItem* handle)
{
    handleSet().insert(handle);
}
void unregisterHandle(QGraphicsItem* handle)
{
    handleSet().remove(handle);
}
double handleScale()
{
    return g_handleScale;
}

void applyHandleScale(QGraphicsItem* handle)
{
    handle->setTransform(QTransform());
    handle->setTransform(QTransform::fromScale(g_handleScale, g_handleScale), true);
}

void setHandleScale(double scale)
{
    g_handleScale = scale;
    for (QGraphicsItem* handle : handleSet()) applyHandleScale(handle);
}

QPixmap handlePixmap(const QString& resourcePath)
{
    // A missing picture gives an empty handle rather than an exception.
    const QImage image(resourcePath);
    return image.isNull() ? QPixmap() : cursorPixmap(image);
}

QPointF centredOffset(const QPixmap& pixmap)
{
    // Integer division truncates towards zero: a side of 32 gives -15, and an empty pixmap gives
    // 0.
    return QPointF(-((pixmap.width() - 1) / 2), -((pixmap.height() - 1) / 2));
}
}  // namespace handles

// The item must not be null, since its graphics side is read at once; a null scene leaves the
// handle outside any scene.
ItemHandle::ItemHandle(const QPixmap& pixmap, QGraphicsScene* scene, BlingItem* item, double z)
    : QObject(nullptr), QGraphicsPixmapItem(pixmap), m_item(item), m_itemGraphics(item->graphicsItem())
{
    setZValue(z);
    setOffset(handles::centredOffset(pixmap));
    // The whole picture takes the press, its transparent pixels too (the
    // rotate ring's centre, where the item's corner lies).
    setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
    setFlag(QGraphicsItem::ItemIsMovable);
    setCursor(QCursor(Qt::ArrowCursor));
    if (scene) scene->addItem(this);
    handles::registerHandle(this);
    handles::applyHandleScale(this);
}

ItemHandle::~ItemHandle()
{
    // A destroyed handle left in the set would be dereferenced by the next setHandleScale.
    handles::unregisterHandle(this);
}

void ItemHandle::placeOnItem(const QPointF& itemPos, const QTransform& itemTransform)
{
    // With the item at (10, 20), scaled by 2, an anchor of (30, 5) puts the handle at (70, 30).
    setPos(itemPos + itemTransform.map(anchorPoint()));
}

void ItemHandle::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Keeps the grabbed point under the pointer: a handle at (100, 50) pressed at (103, 48) stores
    // (-3, 2), so a pointer at (110, 60) drags to (107, 62).
    m_pressOffset = scenePos() - event->scenePos();
    // Accepting the press makes this handle receive the moves that follow.
    event->accept();
}

void ItemHandle::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    dragTo(event->scenePos() + m_pressOffset, event->modifiers());
    // The base class's own move is not called; the handle gets its place from the changed item,
    // along with the item's other handles.
    m_item->positionHandles(m_itemGraphics->pos(), m_itemGraphics->transform());
}

WidthItemHandle::WidthItemHandle(QGraphicsScene* scene, BlingItem* item)
    : ItemHandle(handles::handlePixmap(QStringLiteral(":/images/kiv/cursors32pix/setwidth.png")), scene, item, 11)
{
}
QPointF WidthItemHandle::anchorPoint() const
{
    const QRectF r = m_item->itemRect();
    return QPointF(r.x() + r.width(), r.y());
}
void WidthItemHandle::dragTo(const QPointF& p, Qt::KeyboardModifiers m)
{
    m_item->dragWidth(p, m);
}

DragItemHandle::DragItemHandle(QGraphicsScene* scene, BlingItem* item)
    : ItemHandle(handles::handlePixmap(QStringLiteral(":/images/kiv/cursors32pix/translate.png")), scene, item, 10)
{
}
QPointF DragItemHandle::anchorPoint() const
{
    const QRectF r = m_item->itemRect();
    return QPointF(r.x(), r.y());
}
void DragItemHandle::dragTo(const QPointF& p, Qt::KeyboardModifiers m)
{
    m_item->dragMove(p, m);
}

RotateItemHandle::RotateItemHandle(QGraphicsScene* scene, BlingItem* item)
    : ItemHandle(handles::handlePixmap(QStringLiteral(":/images/kiv/cursors32pix/rotate.png")), scene, item, 9)
{
}
QPointF RotateItemHandle::anchorPoint() const
{
    const QRectF r = m_item->itemRect();
    return QPointF(r.x(), r.y() + r.height());
}
void RotateItemHandle::dragTo(const QPointF& p, Qt::KeyboardModifiers m)
{
    m_item->dragRotate(p, m);
}

// The highest z of the handles, 13, so on a small item where they overlap this one takes the
// press.
ScaleItemHandle::ScaleItemHandle(QGraphicsScene* scene, BlingItem* item)
    : ItemHandle(handles::handlePixmap(QStringLiteral(":/images/kiv/cursors32pix/scale.png")), scene, item, 13)
{
}
QPointF ScaleItemHandle::anchorPoint() const
{
    const QRectF r = m_item->itemRect();
    return QPointF(r.x() + r.width(), r.y() + r.height());
}
void ScaleItemHandle::dragTo(const QPointF& p, Qt::KeyboardModifiers m)
{
    m_item->dragScale(p, m);
}

ArrowTipItemHandle::ArrowTipItemHandle(QGraphicsScene* scene, BlingItem* item)
    : ItemHandle(handles::handlePixmap(QStringLiteral(":/images/kiv/cursors32pix/generic_interaction_cursor.png")),
                 scene, item, 12)
{
    const QRectF r = item->itemRect();
    // The first tip lies one item height below the bottom right corner: an untransformed 100 by 40
    // item at the origin gives (100, 80). The handle itself moves there only in placeOnItem or
    // setTip.
    m_tip = m_itemGraphics->mapToScene(QPointF(r.x() + r.width(), r.y() + 2 * r.height()));
    // Replaces the centred offset, so that the picture's point (5, 26) lies on the tip.
    setOffset(-5, -26);
}

void ArrowTipItemHandle::placeOnItem(const QPointF&, const QTransform&)
{
    setPos(m_tip);
}

void ArrowTipItemHandle::dragTo(const QPointF& scenePoint, Qt::KeyboardModifiers)
{
    setTip(scenePoint);
}

void ArrowTipItemHandle::setTip(const QPointF& tip)
{
    m_tip = tip;
    setPos(m_tip);
    // Emitted after the move, so receivers already see the new tip and handle position.
    emit tipMoved();
}
