/*
 * Publishes the composition's scene, reports its selection to the item controller and removes the
 * items when the scene is destroyed.
 */
#include "scene/ItemScene.h"

#include "items/BlingImageItem.h"
#include "items/BlingItem.h"
#include "scene/BlingWidget.h"
#include "scene/ItemController.h"

#include <QGraphicsView>
#include <QPointer>

namespace {
// Becomes null by itself once the scene is destroyed, so scene() does not return a dangling
// pointer.
QPointer<ItemScene> g_scene;
}

namespace composition {
ItemScene* scene()
{
    return g_scene.data();
}
void setScene(ItemScene* scene)
{
    g_scene = scene;
}
}  // namespace composition

ItemScene::ItemScene(QObject* parent) : QGraphicsScene(parent)
{
    connect(this, &QGraphicsScene::selectionChanged, this, &ItemScene::selectionChangedSlot);
}

ItemScene::~ItemScene()
{
    // The items and their handles go before the scene does.
    ItemController* controller = ItemController::existingInstance();
    // removeAllItems also clears the backdrop, so it runs for the published scene only.
    if (controller && composition::scene() == this) controller->removeAllItems();
    for (BlingItem* item : BlingItem::allItems())
        if (item->itemScene() == this && !dynamic_cast<BlingImageItem*>(item)) delete item->graphicsItem();
}

BlingWidget* ItemScene::blingWidget() const
{
    const QList<QGraphicsView*> list = views();
    return list.isEmpty() ? nullptr : qobject_cast<BlingWidget*>(list.first());
}

QRectF ItemScene::visibleSceneRect() const
{
    return BlingItem::visibleSceneRectOf(this);
}

void ItemScene::selectionChangedSlot()
{
    // Uses the existing controller only: a selection change must not create one, least of all
    // during teardown.
    if (ItemController* controller = ItemController::existingInstance())
        controller->showItemPanel(BlingItem::selectedItems());
}
