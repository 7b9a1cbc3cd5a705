#pragma once
// The commands of the composition's main-window actions, and the one that
// places a finished cut-out.

#include "commands/Command.h"

#include <QPixmap>

class SavedCutoutState;

// "Preview Result...": the final picture in a modal dialog.
class PreviewFinalImageCommand : public Command {
public:
    void execute() override;
};

// "Add Cut-out...": the main window starts a new cut-out, asking for a picture.
class NewCutoutCommand : public Command {
public:
    void execute() override;
};

// "Add Text"
class NewTextFieldCommand : public Command {
public:
    void execute() override;
};

// "Add Speech Bubble"
class NewSpeechBubbleCommand : public Command {
public:
    void execute() override;
};

// "Canvas Settings"
class CanvasSettingsCommand : public Command {
public:
    void execute() override;
};

// A finished cut-out: a new cut-out item, or the new picture for the item
// already made from this saved state (a cut-out reopened for editing). An
// empty picture adds nothing.
class CreateCutoutItemCommand : public Command {
public:
    CreateCutoutItemCommand(const QPixmap& pixmap, SavedCutoutState* state) : m_pixmap(pixmap), m_state(state) {}
    void execute() override;

private:
    QPixmap m_pixmap;
    SavedCutoutState* m_state;  // not owned
};
