#pragma once
// The commands of the property panels. Each acts on the first selected item
// (BlingItem::selectedItem) at the moment it is executed; with nothing
// selected, or with a selected item of another kind than the command needs,
// it does nothing. There is no undo.
//
// The buttons reach theirs through the CommandMapper; the choosers build one
// on the stack, fill in its value, execute it and discard it.

#include "commands/Command.h"

#include <QColor>
#include <QFont>

// The item's opacity (1.0 opaque).
class ChangeItemPropertyCommand : public Command {
public:
    void execute() override;
    double opacity = 1.0;
};

// The colour of a cut-out's tint.
class ChangeImageOverlayColourCommand : public Command {
public:
    void execute() override;
    QColor colour;
};

// The strength of a cut-out's tint, 0 (none) to 1.
class ChangeImageOverlayOpacityCommand : public Command {
public:
    void execute() override;
    float strength = 0.0f;
};

// Family, style and colour of a text field or speech bubble; the text keeps
// its point size.
class ChangeTextPropertyCommand : public Command {
public:
    void execute() override;
    QFont font;
    QColor colour;
};

// A speech bubble's fill; its alpha is the bubble's opacity.
class ChangeSpeechBubblePropertyCommand : public Command {
public:
    void execute() override;
    QColor colour;
};

class MoveItemForwardCommand : public Command {
public:
    void execute() override;
};

class MoveItemBackwardCommand : public Command {
public:
    void execute() override;
};

// Deletes the item with its handles (and a cut-out's saved state).
class DeleteItemCommand : public Command {
public:
    void execute() override;
};

// A copy of the item, selected alone; a copied text field enters editing.
class CopyItemCommand : public Command {
public:
    void execute() override;
};

// Reopens a cut-out's masking state on the first tab; finishing it again
// gives this same item the new picture.
class EditCutoutCommand : public Command {
public:
    void execute() override;
};

// Executes a chooser's command; a failure is logged, never thrown on into the
// event loop.
void executeItemCommand(Command& command);
