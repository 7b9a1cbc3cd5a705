/*
 * Applies the property panels' changes to whatever BlingItem::selectedItem() returns, looked up
 * anew in each execute() so that no command holds an item between runs. Where a command needs one
 * kind of item, dynamic_cast gives null both for another kind and for no selection, so one test
 * covers both. executeItemCommand() runs any of them and stops their exceptions.
 */
#include "commands/ItemCommands.h"

#include "document/CompositionHost.h"
#include "items/BlingImageItem.h"
#include "items/BlingItem.h"
#include "items/ImageItem.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"
#include "log/Log.h"

#include <QGraphicsScene>

#include <exception>

void ChangeItemPropertyCommand::execute()
{
    if (BlingItem* item = BlingItem::selectedItem()) item->setItemOpacity(opacity);
}

void ChangeImageOverlayColourCommand::execute()
{
    if (auto* cutout = dynamic_cast<CutoutItem*>(BlingItem::selectedItem())) cutout->setOverlayColour(colour);
}

void ChangeImageOverlayOpacityCommand::execute()
{
    if (auto* cutout = dynamic_cast<CutoutItem*>(BlingItem::selectedItem())) cutout->setOverlayOpacity(strength);
}

void ChangeTextPropertyCommand::execute()
{
    // Speech bubbles are text fields too.
    if (auto* text = dynamic_cast<TextFieldItem*>(BlingItem::selectedItem())) {
        text->setFontKeepingSize(font);
        text->setDefaultTextColor(colour);
    }
}

void ChangeSpeechBubblePropertyCommand::execute()
{
    if (auto* bubble = dynamic_cast<SpeechBubbleItem*>(BlingItem::selectedItem())) bubble->setBubbleColour(colour);
}

void MoveItemForwardCommand::execute()
{
    BlingItem::bringForward(BlingItem::selectedItem());
}

void MoveItemBackwardCommand::execute()
{
    BlingItem::pushBackward(BlingItem::selectedItem());
}

void DeleteItemCommand::execute()
{
    BlingItem* item = BlingItem::selectedItem();
    // The instances of the cut-out list belong to the cut-out controller,
    // which keeps pointers to them and deletes them itself.
    if (!item || dynamic_cast<BlingImageItem*>(item)) return;
    // Destroying a QGraphicsItem also removes it from its scene and deletes its children, so item
    // is not used after this.
    delete item->graphicsItem();
}

void CopyItemCommand::execute()
{
    BlingItem* item = BlingItem::selectedItem();
    if (!item) return;
    BlingItem* copy = item->clone();
    if (!copy) return;
    // setSelected() adds to the selection: uncleared, the original would stay selected beside the
    // copy, and the next command could act on it.
    if (QGraphicsScene* scene = copy->itemScene()) scene->clearSelection();
    copy->graphicsItem()->setSelected(true);
    copy->startEditing();
}

void EditCutoutCommand::execute()
{
    auto* cutout = dynamic_cast<CutoutItem*>(BlingItem::selectedItem());
    // Only a cut-out made by the cut-out flow has a masking state to reopen.
    if (!cutout || !cutout->savedState()) return;
    // The state identifies the item: CreateCutoutItemCommand, given the same pointer, replaces
    // that item's picture instead of adding another.
    if (CompositionMainWindow* window = compositionHost::mainWindow()) window->editCutoutItem(cutout->savedState());
}

void executeItemCommand(Command& command)
{
    // Whatever a command changed before it threw stays changed; nothing is rolled back here.
    try {
        command.execute();
    } catch (const std::exception& e) {
        logStream() << "Command failed: " << e.what();
        logEndLine();
    } catch (...) {
        logStream() << "Command failed";
        logEndLine();
    }
}
