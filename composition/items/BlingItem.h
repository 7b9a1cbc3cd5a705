#pragma once
// The behaviour every composition item shares: the registry of all items, the
// selection as the composition sees it, stacking, where a new item lands, how
// items follow a change of the canvas size, and the geometry of the handle
// drags (move, rotate with angle snapping, scale with mirroring).
//
// BlingItem is neither a QObject nor a graphics item: each concrete item
// derives from a Qt graphics item class and from BlingItem, and hands BlingItem
// its graphics-item side.

#include <QGraphicsItem>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QTransform>
#include <QVariant>

class QGraphicsScene;
class ItemHandle;
class ArrowTipItemHandle;

class BlingItem {
public:
    BlingItem(QGraphicsItem* graphicsItem, QGraphicsScene* scene);
    // For clones: scene, mirroring and opacity of the source; no handles yet.
    BlingItem(const BlingItem& other, QGraphicsItem* graphicsItem);
    BlingItem& operator=(const BlingItem&) = delete;
    virtual ~BlingItem();

    virtual void startEditing() {}
    virtual BlingItem* clone() = 0;
    // The uniform factor by which the item is rescaled on a canvas change.
    virtual double canvasScaleFactor(const QRect& newCanvas, const QRect& oldCanvas) const = 0;
    virtual QPointF mapToNewCanvas(const QPointF& pos, const QRect& newCanvas, const QRect& oldCanvas) const;
    virtual void canvasChanged(const QRect& newCanvas, const QRect& oldCanvas);
    virtual void dragWidth(const QPointF& scenePoint, Qt::KeyboardModifiers modifiers);
    virtual void dragMove(const QPointF& scenePoint, Qt::KeyboardModifiers modifiers);
    virtual void dragRotate(const QPointF& scenePoint, Qt::KeyboardModifiers modifiers);
    virtual void dragScale(const QPointF& scenePoint, Qt::KeyboardModifiers modifiers);
    // The rectangle, in item coordinates, that the handles sit on and about
    // whose centre the item turns.
    virtual QRectF itemRect() const = 0;

    QGraphicsItem* graphicsItem() const { return m_graphicsItem; }
    QGraphicsScene* itemScene() const { return m_scene; }
    bool isFlipped() const { return m_flipped; }
    double itemOpacity() const { return m_opacity; }
    void setItemOpacity(double opacity);
    QList<ItemHandle*> handles() const;

    ItemHandle* addWidthHandle();
    ItemHandle* addDragHandle();
    ItemHandle* addRotateHandle();
    ItemHandle* addScaleHandle();
    ArrowTipItemHandle* addArrowTipHandle();
    void setHandlesVisible(bool visible);
    void positionHandles(const QPointF& itemPos, const QTransform& itemTransform);
    void updateHandles();
    // Called by each concrete item's itemChange.
    QVariant handleItemChange(QGraphicsItem::GraphicsItemChange change, const QVariant& value);

    // Registry, selection and stacking.
    static QList<BlingItem*> allItems();
    static QList<QGraphicsItem*> allGraphicsItems();
    static QList<BlingItem*> selectedItems();
    static BlingItem* selectedItem();
    // The registered item whose graphics side this is, or null.
    static BlingItem* fromGraphicsItem(const QGraphicsItem* item);
    static void allItemsCanvasChanged(const QRect& newCanvas, const QRect& oldCanvas);
    static void renumberZValues(const QList<QGraphicsItem*>& items);
    static void bringToTop(BlingItem* item);
    static void bringForward(BlingItem* item);
    static void pushBackward(BlingItem* item);
    static void placeNewItem(BlingItem* item);
    // The part of the scene that its first view shows; empty without a view.
    static QRectF visibleSceneRectOf(const QGraphicsScene* scene);
    static bool zValueLessThan(const QGraphicsItem* a, const QGraphicsItem* b);
    static QPointF cascadeOffset();
    static void setCascadeOffset(const QPointF& offset);

    // Canvas sides counted as whole pixels: right - left + 1.
    static double canvasWidth(const QRect& canvas) { return double(canvas.right() - canvas.left() + 1); }
    static double canvasHeight(const QRect& canvas) { return double(canvas.bottom() - canvas.top() + 1); }

protected:
    // Scales the item by (sx, sy) about its local origin, on top of its
    // current transformation.
    void scaleItem(double sx, double sy);
    // Selects the item and gives it keyboard focus.
    void selectAndFocus();
    // The rectangle in which a new item is placed: the visible part of the
    // scene, or the canvas when nothing of the scene is visible.
    QRectF placementRect() const;
    void finishNewItem();

private:
    template <typename Handle>
    Handle* addHandle(Handle* handle);

    QGraphicsItem* m_graphicsItem;
    QGraphicsScene* m_scene;
    bool m_flipped = false;
    QList<QPointer<ItemHandle>> m_handles;
    double m_opacity = 1.0;
};
