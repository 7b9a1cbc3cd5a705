/*
 * Supplies the buttons as thin subclasses of one template, whose parameter is the command class to
 * run. A subclass passes only its picture, text and shortcut; the template constructor does the
 * rest: it translates the text, sets up the button, registers it with the CommandMapper and places
 * it in the caller's grid. Creating a button is therefore enough, and the pointer need not be
 * kept.
 */
#pragma once
// The tool buttons of the property panels. Each runs a one-shot item command
// of its class through the CommandMapper; its tool tip names its shortcut.

#include "commands/CommandMapper.h"
#include "commands/ItemCommands.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QIcon>
#include <QKeySequence>
#include <QToolButton>

template <typename C>
class ItemPanelButton : public QToolButton {
public:
    // Placed in the grid at (row, column), centred horizontally. An empty
    // shortcut leaves the tool tip at the text alone.
    ItemPanelButton(QGridLayout* grid, const QString& picture, const char* text, const QKeySequence& shortcut, int row,
                    int column)
        : label(QCoreApplication::translate("QToolButton", text)), iconPath(picture)
    {
        setIcon(QIcon(iconPath));
        setIconSize(QSize(32, 32));
        setText(label);
        setToolTip(label);
        if (!shortcut.isEmpty()) {
            // Must come after setText, which replaces the shortcut with the text's mnemonic, or
            // clears it when there is none. NativeText spells the keys the platform's way, for
            // example "Bring Forward (Ctrl+F)".
            setShortcut(shortcut);
            setToolTip(QStringLiteral("%1 (%2)").arg(label, shortcut.toString(QKeySequence::NativeText)));
        }
        CommandMapper::instance()->addMapping<C>(this);
        // The button is made without a parent; it gets one from the widget on which the grid's
        // layout is installed, and that widget then deletes it.
        grid->addWidget(this, row, column, Qt::AlignHCenter);
    }

    // The translated text, fixed at construction: a later change of language does not reach it.
    const QString label;
    const QString iconPath;
};

class BringFwdButton : public ItemPanelButton<MoveItemForwardCommand> {
public:
    BringFwdButton(QGridLayout* grid, int row, int column)
        : ItemPanelButton(grid, QStringLiteral(":/images/kiv/icons48pix/bring_forward.png"),
                          QT_TRANSLATE_NOOP("QToolButton", "Bring Forward"), QKeySequence(QStringLiteral("Ctrl+F")),
                          row, column)
    {
    }
};

class PushBackButton : public ItemPanelButton<MoveItemBackwardCommand> {
public:
    PushBackButton(QGridLayout* grid, int row, int column)
        : ItemPanelButton(grid, QStringLiteral(":/images/kiv/icons48pix/push_backward.png"),
                          QT_TRANSLATE_NOOP("QToolButton", "Push Backward"), QKeySequence(QStringLiteral("Ctrl+B")),
                          row, column)
    {
    }
};

class DeleteButton : public ItemPanelButton<DeleteItemCommand> {
public:
    // QKeySequence::Delete is a standard key, so the platform decides the actual keys, while the
    // other buttons name theirs outright.
    DeleteButton(QGridLayout* grid, int row, int column)
        : ItemPanelButton(grid, QStringLiteral(":/images/kiv/icons48pix/delete.png"),
                          QT_TRANSLATE_NOOP("QToolButton", "Delete item"), QKeySequence(QKeySequence::Delete), row,
                          column)
    {
    }
};

class CloneButton : public ItemPanelButton<CopyItemCommand> {
public:
    CloneButton(QGridLayout* grid, int row, int column)
        : ItemPanelButton(grid, QStringLiteral(":/images/kiv/icons48pix/clone.png"),
                          QT_TRANSLATE_NOOP("QToolButton", "Clone Item"), QKeySequence(QStringLiteral("Ctrl+X")), row,
                          column)
    {
    }
};

class EditCutoutButton : public ItemPanelButton<EditCutoutCommand> {
public:
    EditCutoutButton(QGridLayout* grid, int row, int column)
        : ItemPanelButton(grid, QStringLiteral(":/images/kiv/icons48pix/cutout.png"),
                          QT_TRANSLATE_NOOP("QToolButton", "Edit Cutout"), QKeySequence(QStringLiteral("Ctrl+E")), row,
                          column)
    {
    }
};
