#include "commands/CompositionCommands.h"

#include "document/CompositionHost.h"
#include "document/FinalImagePreviewDialog.h"
#include "prompt/Prompt.h"

void PreviewFinalImageCommand::execute()
{
    FinalImagePreviewDialog dialog;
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
    if (m_pixmap.width() == 0) return;
    CompositionItemController* items = compositionHost::itemController();
    if (!items) return;
    if (m_state && items->hasCutoutItem(m_state))
        items->replaceCutoutPixmap(m_state, m_pixmap);
    else
        items->createCutoutItem(m_state, m_pixmap);
}
