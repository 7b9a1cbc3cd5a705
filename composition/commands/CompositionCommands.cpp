/*
 * Carries out the composition's main-window actions by passing each on to the main window, the
 * item controller or the document. The window and controller are asked of compositionHost at each
 * execution, and a command that finds its target null does nothing. The preview needs neither:
 * without a window it renders with a null parent.
 */
#include "commands/CompositionCommands.h"

#include "document/BlingObject.h"
#include "document/CompositionHost.h"
#include "document/FinalImagePreviewDialog.h"
#include "prompt/Prompt.h"

#include <QCoreApplication>

void PreviewFinalImageCommand::execute()
{
    // Rendered as a save renders it: band by band while the window keeps
    // answering, with progress and Cancel once it takes a while.
    CompositionMainWindow* window = compositionHost::mainWindow();
    workwithprogress::Outcome outcome = workwithprogress::Outcome::Failed;
    const QImage picture = BlingObject::instance()->renderWithProgress(
        window ? window->window() : nullptr,
        QCoreApplication::translate("FinalImagePreviewDialog", "Preparing the preview"), &outcome);
    // A render given up or failed returns a null image, so no dialog opens.
    if (outcome != workwithprogress::Outcome::Done) return;
    FinalImagePreviewDialog dialog;
    dialog.setFinalImage(QPixmap::fromImage(picture, Qt::NoFormatConversion));
    Prompt::instance().exec(dialog);
}

void NewCutoutCommand::execute()
{
    if (CompositionMainWindow* window = compositionHost::mainWindow()) window->createCutoutItem();
}

void NewTextFieldCommand::execute()
{
    if (CompositionItemController* items = compositionHost::itemController()) items->createTextField();
}

void NewSpeechBubbleCommand::execute()
{
    if (CompositionItemController* items = compositionHost::itemController()) items->createSpeechBubble();
}

void CanvasSettingsCommand::execute()
{
    if (CompositionItemController* items = compositionHost::itemController()) items->showCanvasSettings();
}

void CreateCutoutItemCommand::execute()
{
    // A null pixmap has width 0 as well.
    if (m_pixmap.width() == 0) return;
    CompositionItemController* items = compositionHost::itemController();
    if (!items) return;
    // A state that already has an item means a reopened cut-out; a null state skips the lookup and
    // creates an item.
    if (m_state && items->hasCutoutItem(m_state))
        items->replaceCutoutPixmap(m_state, m_pixmap);
    else
        items->createCutoutItem(m_state, m_pixmap);
}
