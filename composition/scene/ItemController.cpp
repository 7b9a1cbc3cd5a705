/*
 * Links the canvas settings dialog, the document, the backdrop and the items. A size chosen in the
 * dialog goes to the document as its canvas rectangle, and the document's canvasChanged signal
 * comes back to canvasChangedSlot, which passes it to all items. New items take the published
 * scene and pass through selectNew, so they end up selected and in editing. Cut-out items are
 * found again by the address of their saved state.
 */
#include "scene/ItemController.h"

#include "document/BlingObject.h"
#include "items/Backdrop.h"
#include "items/BlingImageItem.h"
#include "items/BlingItem.h"
#include "items/ImageItem.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"
#include "panels/CanvasSettings.h"
#include "scene/ItemScene.h"

#include <QCoreApplication>

namespace {
ItemController* theItemController = nullptr;
}

ItemController* ItemController::instance()
{
    if (!theItemController) theItemController = new ItemController;
    return theItemController;
}

ItemController* ItemController::existingInstance()
{
    return theItemController;
}

void ItemController::destroyInstance()
{
    delete theItemController;
    theItemController = nullptr;
}

ItemController::ItemController() : QObject(nullptr)
{
    // Set before anything else, so a call to instance() made while the constructor still runs gets
    // this object instead of building a second one.
    theItemController = this;
    m_backdrop = new BackdropController(composition::scene(), this);
    CompositionMainWindow* mainWindow = compositionHost::mainWindow();
    // The main window may not be registered yet; the dialog then starts without a parent and
    // showCanvasSettings supplies it later.
    m_canvasSettings = new CanvasSettings(mainWindow ? mainWindow->window() : nullptr);
    BlingObject* document = BlingObject::instance();
    connect(m_canvasSettings, &CanvasSettings::canvasSizeChanged, this, &ItemController::setCanvasSize);
    connect(m_canvasSettings, &CanvasSettings::backgroundColourChanged, m_backdrop,
            &BackdropController::setBackgroundColor);
    connect(m_canvasSettings, &CanvasSettings::backdropPixmapChanged, this, &ItemController::setBackdropPixmapSlot);
    connect(document, &BlingObject::blingReset, this, &ItemController::resetCanvasSettings);
    // Gives the document its starting canvas; the same slot runs again at each blingReset.
    resetCanvasSettings();
    // Connected last, so the first reset runs before items follow canvas changes.
    connect(document, &BlingObject::canvasChanged, this, &ItemController::canvasChangedSlot);
    compositionHost::setItemController(this);
    // Its pictures and the backdrop go while the application still exists.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, &ItemController::destroyInstance);
}

ItemController::~ItemController()
{
    // The pointer is null when the parent window has already deleted the dialog, and deleting null
    // does nothing.
    delete m_canvasSettings.data();
    // Withdraws the registration only if it still names this controller, so another one registered
    // since then is kept.
    if (compositionHost::itemController() == this) compositionHost::setItemController(nullptr);
    if (theItemController == this) theItemController = nullptr;
}

void ItemController::resetCanvasSettings()
{
    BlingObject* document = BlingObject::instance();
    if (document->usePaperSize()) document->setUsePaperSize(false);
    // Both corner points lie inside the rectangle, so this canvas is 400 x 300, the same as
    // setCanvasSize gives for that size.
    document->setCanvasRect(QRect(QPoint(0, 0), QPoint(399, 299)));
}

void ItemController::setCanvasSize(QSize size)
{
    BlingObject::instance()->setCanvasRect(QRect(0, 0, size.width(), size.height()));
}

void ItemController::setBackdropPixmapSlot(QPixmap pixmap, QSize size)
{
    setCanvasSize(size);
    m_backdrop->setBackdropPixmap(pixmap);
}

void ItemController::canvasChangedSlot(const QRect& newRect, const QRect& oldRect)
{
    BlingItem::allItemsCanvasChanged(newRect, oldRect);
}

void ItemController::showItemPanel(const QList<BlingItem*>& items)
{
    // Without a registered panel window a selection change has no effect here.
    if (m_panelWindow) m_panelWindow->showPanelFor(items);
}

CanvasSettings* ItemController::canvasSettings() const
{
    return m_canvasSettings.data();
}

void ItemController::showCanvasSettings()
{
    if (!m_canvasSettings) return;
    // Made before the main window registered itself: it becomes the parent now.
    if (!m_canvasSettings->parentWidget()) {
        // The window flags are passed along because setParent with a parent alone clears them, and
        // the dialog would become embedded in the main window.
        if (CompositionMainWindow* mainWindow = compositionHost::mainWindow(); mainWindow && mainWindow->window())
            m_canvasSettings->setParent(mainWindow->window(), m_canvasSettings->windowFlags());
    }
    const QRect canvas = BlingObject::instance()->canvasRect();
    // The dialog is filled from the backdrop and the document each time it opens, so it shows the
    // present state and not what was last entered.
    m_canvasSettings->setBackgroundColour(m_backdrop->backgroundColour());
    m_canvasSettings->setCanvasSize(QSize(canvas.right() - canvas.left() + 1, canvas.bottom() - canvas.top() + 1));
    // Shared, not copied: nothing draws into a backdrop, and its preview
    // finds the reduced copy it was chosen with.
    m_canvasSettings->setBackdropPixmap(m_backdrop->backdropPixmap());
    m_canvasSettings->show();
    m_canvasSettings->raise();
    m_canvasSettings->activateWindow();
}

void ItemController::removeAllItems()
{
    // The backdrop object itself stays; it only goes back to plain white without a picture.
    m_backdrop->setBackgroundColor(QColor(255, 255, 255));
    m_backdrop->clearPixmap();
    // Cut-out instances belong to the cut-out controller, which deletes them itself.
    const QList<BlingItem*> items = BlingItem::allItems();
    // Runs over a local copy of the list, which stays whole while the items are being deleted.
    for (BlingItem* item : items)
        if (!dynamic_cast<BlingImageItem*>(item)) delete item->graphicsItem();
}

BlingItem* ItemController::selectNew(BlingItem* item)
{
    // Clearing first leaves the new item as the only selected one. The property panel goes by the
    // first selected item, so an older selection could otherwise decide which panel appears.
    if (QGraphicsScene* scene = item->itemScene()) scene->clearSelection();
    item->graphicsItem()->setSelected(true);
    item->startEditing();
    return item;
}

BlingItem* ItemController::newCutoutItem(SavedCutoutState* state, const QPixmap& pixmap)
{
    return selectNew(new CutoutItem(composition::scene(), pixmap, state));
}

BlingItem* ItemController::newTextField()
{
    return selectNew(new TextFieldItem(composition::scene()));
}

BlingItem* ItemController::newSpeechBubble()
{
    return selectNew(new SpeechBubbleItem(composition::scene()));
}

// The command interface returns nothing, so these three methods drop the item; callers that need
// it use the variants starting with new.
void ItemController::createTextField()
{
    newTextField();
}
void ItemController::createSpeechBubble()
{
    newSpeechBubble();
}
void ItemController::createCutoutItem(SavedCutoutState* state, const QPixmap& pixmap)
{
    newCutoutItem(state, pixmap);
}

CutoutItem* ItemController::cutoutItemFor(SavedCutoutState* state) const
{
    // Without this check a null state would match a cut-out item that has no saved state.
    if (!state) return nullptr;
    for (BlingItem* item : BlingItem::allItems())
        if (auto* cutout = dynamic_cast<CutoutItem*>(item); cutout && cutout->savedState() == state) return cutout;
    return nullptr;
}

bool ItemController::hasCutoutItem(SavedCutoutState* state)
{
    return cutoutItemFor(state) != nullptr;
}

void ItemController::replaceCutoutPixmap(SavedCutoutState* state, const QPixmap& pixmap)
{
    // Does nothing when no item belongs to the state; a new item is not created here.
    if (CutoutItem* item = cutoutItemFor(state)) item->replacePixmap(pixmap, state);
}
