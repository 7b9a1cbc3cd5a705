#pragma once
// What the composition asks of the parts of the program that sit beside or
// above it: the main window (the shell) and the item controller that creates
// and clears the composition's items. They register themselves here; until
// they do, requests to them do nothing.

#include <QString>

class QPixmap;
class QWidget;
class SavedCutoutState;  // a finished cut-out's saved masking state, made by the cut-out flow

class CompositionMainWindow {
public:
    virtual ~CompositionMainWindow() = default;
    // The window that dialogs of the composition are parented to.
    virtual QWidget* window() = 0;
    // "Add Cut-out...": start a new cut-out, asking the user for a picture.
    virtual void createCutoutItem() = 0;
    virtual void updateActionEnablednessSlot() = 0;
    // Abandon a cut-out in progress.
    virtual void createCutoutItemCancelled() = 0;
    // Reopens a finished cut-out's masking state on the first tab; finishing
    // it again replaces the picture of the item made from that state. The
    // default does nothing.
    virtual void editCutoutItem(SavedCutoutState* state);
    // Asks for a picture file; an empty name when the user cancelled. The
    // default shows compositionHost::openImageDialog; the program's main
    // window asks its file handler, which remembers the folder.
    virtual QString askImageFilename(QWidget* parent);
};

class CompositionItemController {
public:
    virtual ~CompositionItemController() = default;
    virtual void createTextField() = 0;
    virtual void createSpeechBubble() = 0;
    virtual void showCanvasSettings() = 0;
    virtual void removeAllItems() = 0;
    // A new cut-out item from the picture and its saved state.
    virtual void createCutoutItem(SavedCutoutState* state, const QPixmap& pixmap) = 0;
    // Whether a composition item was already made from this saved state.
    virtual bool hasCutoutItem(SavedCutoutState* state) = 0;
    // Gives that item the new picture.
    virtual void replaceCutoutPixmap(SavedCutoutState* state, const QPixmap& pixmap) = 0;
};

namespace compositionHost {
// Not owned; null unregisters.
void setMainWindow(CompositionMainWindow* window);
CompositionMainWindow* mainWindow();
void setItemController(CompositionItemController* controller);
CompositionItemController* itemController();
// Asks the registered main window for a picture file, or, without one, shows
// the open-image dialog itself (through the prompt interface).
QString askImageFilename(QWidget* parent);
// The open-image dialog of the composition: every format the image reader
// knows, then all files.
QString openImageDialog(QWidget* parent);
}  // namespace compositionHost
