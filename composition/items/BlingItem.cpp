/*
 * Holds what the movable items of the composition share: a registry of the live ones, their
 * handles, the dragging geometry and the stacking order. Each object works on a QGraphicsItem
 * given at construction, entering the registry there and leaving it when destroyed. Drags on
 * handles change that item's position or transform, after which the handles are placed again;
 * changes reported to handleItemChange move them too. The static methods go through the registry
 * to find the selection, follow a new canvas size, restack items by z value and keep a new item
 * from covering another exactly.
 */
#include "items/BlingItem.h"

#include "document/BlingObject.h"
#include "items/ItemHandle.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// A static inside the function exists from the first call on, so an item may register at any time
// during start-up.
QList<BlingItem*>& registry()
{
    static QList<BlingItem*> items;
    return items;
}
// Every live item is in the registry, in creation order.
void registerItem(BlingItem* item)
{
    registry().append(item);
}
// How far placeNewItem moves an item that would lie exactly on another; it follows the canvas size
// once that changes.
QPointF g_cascadeOffset(10.0, 10.0);

bool fuzzyEqual(double a, double b)
{
    // The tolerance is relative to the smaller value: around 100 it is 1e-10, while zero equals
    // nothing but zero.
    return std::abs(a - b) <= 1e-12 * std::min(std::abs(a), std::abs(b));
}

// Halves upward.
double roundHalfUp(double v)
{
    return std::floor(v + 0.5);
}
}  // namespace

BlingItem::BlingItem(QGraphicsItem* graphicsItem, QGraphicsScene* scene) : m_graphicsItem(graphicsItem), m_scene(scene)
{
    registerItem(this);
}

// The copy takes over the flip and opacity but no handles: those belong to the original, which
// deletes them.
BlingItem::BlingItem(const BlingItem& other, QGraphicsItem* graphicsItem)
    : m_graphicsItem(graphicsItem), m_scene(other.m_scene), m_flipped(other.m_flipped), m_opacity(other.m_opacity)
{
    registerItem(this);
}

BlingItem::~BlingItem()
{
    // A handle already deleted elsewhere has left a null pointer here, and deleting null does
    // nothing.
    for (const QPointer<ItemHandle>& handle : std::as_const(m_handles)) delete handle.data();
    m_handles.clear();
    registry().removeAll(this);
}

void BlingItem::setItemOpacity(double opacity)
{
    // The value is only stored and a repaint asked for; Qt's own opacity of the graphics item is
    // left alone.
    m_opacity = opacity;
    m_graphicsItem->update();
}

QList<ItemHandle*> BlingItem::handles() const
{
    QList<ItemHandle*> list;
    for (const QPointer<ItemHandle>& handle : m_handles)
        if (handle) list.append(handle.data());
    return list;
}

template <typename Handle>
Handle* BlingItem::addHandle(Handle* handle)
{
    // A handle shows only while its item is selected.
    handle->setVisible(m_graphicsItem->isSelected());
    // The list holds QPointers, so a handle that goes first turns null and the loops below skip
    // it.
    m_handles.append(handle);
    return handle;
}

ItemHandle* BlingItem::addWidthHandle()
{
    return addHandle(new WidthItemHandle(m_scene, this));
}
ItemHandle* BlingItem::addDragHandle()
{
    return addHandle(new DragItemHandle(m_scene, this));
}
ItemHandle* BlingItem::addRotateHandle()
{
    return addHandle(new RotateItemHandle(m_scene, this));
}
ItemHandle* BlingItem::addScaleHandle()
{
    return addHandle(new ScaleItemHandle(m_scene, this));
}
ArrowTipItemHandle* BlingItem::addArrowTipHandle()
{
    return addHandle(new ArrowTipItemHandle(m_scene, this));
}

void BlingItem::setHandlesVisible(bool visible)
{
    for (const QPointer<ItemHandle>& handle : std::as_const(m_handles))
        if (handle) handle->setVisible(visible);
}

// The position and transform are passed in because, during a change, the graphics item still
// reports the old ones.
void BlingItem::positionHandles(const QPointF& itemPos, const QTransform& itemTransform)
{
    for (const QPointer<ItemHandle>& handle : std::as_const(m_handles))
        if (handle) handle->placeOnItem(itemPos, itemTransform);
}

void BlingItem::updateHandles()
{
    positionHandles(m_graphicsItem->pos(), m_graphicsItem->transform());
}

QVariant BlingItem::handleItemChange(QGraphicsItem::GraphicsItemChange change, const QVariant& value)
{
    switch (change) {
    case QGraphicsItem::ItemPositionChange:
        if (m_graphicsItem->scene()) positionHandles(value.toPointF(), m_graphicsItem->transform());
        break;
    case QGraphicsItem::ItemTransformChange:
        if (m_graphicsItem->scene()) positionHandles(m_graphicsItem->pos(), value.value<QTransform>());
        break;
    case QGraphicsItem::ItemSelectedChange: {
        const bool selected = value.toBool();
        // An item can be dragged only while selected, so the first press on it selects and does
        // not move it.
        m_graphicsItem->setFlag(QGraphicsItem::ItemIsMovable, selected);
        setHandlesVisible(selected);
        if (!selected) m_graphicsItem->clearFocus();
        break;
    }
    default: break;
    }
    return value;
}

QPointF BlingItem::mapToNewCanvas(const QPointF& pos, const QRect& newCanvas, const QRect& oldCanvas) const
{
    // Keeps the relative place: x = 100 on a canvas 800 wide becomes 200 on one 1600 wide. The old
    // canvas must not be empty, as its sides are divisors.
    return QPointF(pos.x() * canvasWidth(newCanvas) / canvasWidth(oldCanvas),
                   pos.y() * canvasHeight(newCanvas) / canvasHeight(oldCanvas));
}

void BlingItem::canvasChanged(const QRect& newCanvas, const QRect& oldCanvas)
{
    m_graphicsItem->setPos(mapToNewCanvas(m_graphicsItem->pos(), newCanvas, oldCanvas));
    const double f = canvasScaleFactor(newCanvas, oldCanvas);
    scaleItem(f, f);
    // Comes last, so that the handles follow both the new position and the new scale.
    updateHandles();
}

void BlingItem::dragWidth(const QPointF&, Qt::KeyboardModifiers) {}

void BlingItem::selectAndFocus()
{
    m_graphicsItem->setSelected(true);
    m_graphicsItem->setFocus(Qt::OtherFocusReason);
}

void BlingItem::dragMove(const QPointF& p, Qt::KeyboardModifiers)
{
    const QPointF topLeft = m_graphicsItem->mapToScene(itemRect().topLeft());
    // Shifts the item by the way from its own upper left corner, wherever rotation has put it, to
    // the pointer.
    m_graphicsItem->setPos(m_graphicsItem->pos() + p - topLeft);
    selectAndFocus();
}

void BlingItem::dragRotate(const QPointF& p, Qt::KeyboardModifiers modifiers)
{
    const QRectF r = itemRect();
    const QPointF c = m_graphicsItem->mapToScene(r.center());
    const double a1 = std::atan2(p.y() - c.y(), p.x() - c.x());
    // The lower left corner is the reference: the item turns until this corner lies in the
    // pointer's direction from the centre.
    const QPointF k = m_graphicsItem->mapToScene(QPointF(r.x(), r.y() + r.height()));
    const double a2 = std::atan2(k.y() - c.y(), k.x() - c.x());
    double angle;
    if (modifiers & Qt::ShiftModifier) {
        const double n = roundHalfUp(a1 / (2 * std::numbers::pi) * 16);
        // With Shift that corner stops at multiples of 22.5 degrees: for a pointer at 50 and the
        // corner at 30, n is 2 and the turn 45 - 30 = 15.
        angle = n * 22.5 - a2 * 180 / std::numbers::pi;
    } else {
        angle = (a1 - a2) * 180 / std::numbers::pi;
    }
    // The turn is applied before the mirroring in the transform, which reverses its sense on
    // screen.
    if (m_flipped) angle = -angle;
    const QPointF centre = r.center();
    QTransform t = m_graphicsItem->transform();
    // Read from the right for a point of the item: the centre goes to the origin, the turn is
    // made, the centre goes back. Without the shifts the item would swing around its origin.
    m_graphicsItem->setTransform(t.translate(centre.x(), centre.y()).rotate(angle).translate(-centre.x(), -centre.y()));
    updateHandles();
    selectAndFocus();
}

void BlingItem::dragScale(const QPointF& p, Qt::KeyboardModifiers)
{
    const QPointF m = m_graphicsItem->mapFromScene(p);
    const QRectF r = itemRect();
    const double L = r.x(), T = r.y(), R = r.x() + r.width(), B = r.y() + r.height();
    // The pointer's place across the item, 0 at the left edge and 1 at the right, and likewise
    // downward below.
    const double sx = (m.x() - L) / (R - L);
    const double sy = (m.y() - T) / (B - T);
    const double s = sy > sx ? sy : sx;
    // True once the pointer is left of the left edge, when sx is below 0. With sx = -0.5 and sy =
    // 0.8 the item is mirrored and scaled by (-0.8, 0.8).
    if ((R - m.x()) / (R - L) > 1) {
        m_flipped = !m_flipped;
        scaleItem(-s, s);
    } else if ((B - m.y()) / (B - T) > 1) {
        m_flipped = !m_flipped;
        scaleItem(s, -s);
    } else {
        scaleItem(s, s);
    }
    updateHandles();
}

void BlingItem::scaleItem(double sx, double sy)
{
    // Combined in front of the present transform, so the factors work along the item's own sides
    // even when it is turned.
    m_graphicsItem->setTransform(QTransform::fromScale(sx, sy), true);
}

QRectF BlingItem::visibleSceneRectOf(const QGraphicsScene* scene)
{
    const QList<QGraphicsView*> list = scene ? scene->views() : QList<QGraphicsView*>();
    if (list.isEmpty()) return QRectF(0, 0, 0, 0);
    QGraphicsView* view = list.first();
    // The viewport's corners map to a polygon, as a view may be rotated; its bounding rectangle is
    // used.
    return view->mapToScene(view->viewport()->rect()).boundingRect();
}

QRectF BlingItem::placementRect() const
{
    QRectF v = visibleSceneRectOf(m_scene);
    // Without a view, or with one of no size, the whole canvas serves instead.
    if (v.width() <= 0 || v.height() <= 0) v = QRectF(BlingObject::instance()->canvasRect());
    return v;
}

// Sets the position first, then the stacking; the handles come last to match the final position,
// even where no change was reported.
void BlingItem::finishNewItem()
{
    placeNewItem(this);
    bringToTop(this);
    updateHandles();
}

// --- registry and stacking ----------------------------------------------------

QList<BlingItem*> BlingItem::allItems()
{
    return registry();
}

QList<QGraphicsItem*> BlingItem::allGraphicsItems()
{
    QList<QGraphicsItem*> list;
    for (BlingItem* item : std::as_const(registry())) list.append(item->m_graphicsItem);
    return list;
}

QList<BlingItem*> BlingItem::selectedItems()
{
    QList<BlingItem*> list;
    for (BlingItem* item : std::as_const(registry()))
        if (item->m_graphicsItem->isSelected()) list.append(item);
    return list;
}

// With several items selected, this is the one created first.
BlingItem* BlingItem::selectedItem()
{
    for (BlingItem* item : std::as_const(registry()))
        if (item->m_graphicsItem->isSelected()) return item;
    return nullptr;
}

// Gives null for a graphics item that belongs to no registered object.
BlingItem* BlingItem::fromGraphicsItem(const QGraphicsItem* graphicsItem)
{
    for (BlingItem* item : std::as_const(registry()))
        if (item->m_graphicsItem == graphicsItem) return item;
    return nullptr;
}

void BlingItem::allItemsCanvasChanged(const QRect& newCanvas, const QRect& oldCanvas)
{
    // Works on a copy, so the loop holds even if an item is added or removed on the way.
    const QList<BlingItem*> items = registry();
    for (BlingItem* item : items) item->canvasChanged(newCanvas, oldCanvas);
    // A twentieth of the shorter side: 30 on a canvas of 800 x 600.
    const double offset = 0.05 * std::min(canvasWidth(newCanvas), canvasHeight(newCanvas));
    g_cascadeOffset = QPointF(offset, offset);
}

void BlingItem::renumberZValues(const QList<QGraphicsItem*>& items)
{
    const int n = items.size();
    if (n == 0) return;
    // Spreads the items evenly from 4 to just below 5, so four get 4, 4.25, 4.5 and 4.75. However
    // many there are, they stay under whatever lies at 5 or above.
    const double step = 1.0 / n;
    double z = 4.0;
    for (QGraphicsItem* item : items) {
        item->setZValue(z);
        z += step;
    }
}

bool BlingItem::zValueLessThan(const QGraphicsItem* a, const QGraphicsItem* b)
{
    return a->zValue() < b->zValue();
}

namespace {
QList<QGraphicsItem*> stackingList()
{
    QList<QGraphicsItem*> list = BlingItem::allGraphicsItems();
    // A stable sort keeps items with equal z values in creation order.
    std::stable_sort(list.begin(), list.end(), BlingItem::zValueLessThan);
    return list;
}
}  // namespace

void BlingItem::bringToTop(BlingItem* item)
{
    if (!item) return;
    QList<QGraphicsItem*> list = stackingList();
    const qsizetype i = list.indexOf(item->m_graphicsItem);
    if (i < 0) return;
    list.removeAt(i);
    list.append(item->m_graphicsItem);
    renumberZValues(list);
}

void BlingItem::bringForward(BlingItem* item)
{
    if (!item) return;
    QList<QGraphicsItem*> list = stackingList();
    qsizetype i = list.indexOf(item->m_graphicsItem);
    if (i < 0) return;
    while (i + 1 < list.size()) {
        list.swapItemsAt(i, i + 1);
        // After the swap, list[i] is the item just passed. Passing one that does not overlap
        // changes nothing to the eye, so the climb goes on until one that does is passed. With A,
        // B, C where A overlaps only C, the result is B, C, A; with no overlap the item ends on
        // top.
        if (item->m_graphicsItem->collidesWithItem(list[i], Qt::IntersectsItemShape)) break;
        i += 1;
    }
    renumberZValues(list);
}

void BlingItem::pushBackward(BlingItem* item)
{
    if (!item) return;
    QList<QGraphicsItem*> list = stackingList();
    qsizetype i = list.indexOf(item->m_graphicsItem);
    if (i < 0) return;
    while (i >= 1) {
        list.swapItemsAt(i, i - 1);
        // The same downward: the item sinks until it has passed one it overlaps, or lies at the
        // bottom.
        if (item->m_graphicsItem->collidesWithItem(list[i], Qt::IntersectsItemShape)) break;
        i -= 1;
    }
    renumberZValues(list);
}

void BlingItem::placeNewItem(BlingItem* item)
{
    if (!item) return;
    QPointF p = item->m_graphicsItem->pos();
    for (BlingItem* other : std::as_const(registry())) {
        if (other == item) continue;
        const QPointF q = other->m_graphicsItem->pos();
        // Each hit moves p on, and the later items are compared with the new place: with items at
        // (0, 0) and (10, 10) and an offset of 10, a new one at (0, 0) ends at (20, 20).
        if (fuzzyEqual(q.x(), p.x()) && fuzzyEqual(q.y(), p.y())) p += g_cascadeOffset;
    }
    item->m_graphicsItem->setPos(p);
}

QPointF BlingItem::cascadeOffset()
{
    return g_cascadeOffset;
}
// The value holds until the next canvas change, when allItemsCanvasChanged works out its own.
void BlingItem::setCascadeOffset(const QPointF& offset)
{
    g_cascadeOffset = offset;
}
