#pragma once
// What the file handler asks of the main window that owns it. The main
// window implements it; tests answer it with a small recording host.

#include <QString>

class QWidget;

class FileHandlerHost {
public:
    virtual ~FileHandlerHost() = default;

    // The window the handler's dialogs and message boxes are parented to;
    // it is also restored and activated when a photograph is opened.
    virtual QWidget* hostWindow() = 0;

    // The unsaved-changes question ("Unsaved changes", "Reverting
    // project..."): whether the operation may go on. A "Save" answer saves
    // first and goes on only when the save succeeded.
    virtual bool confirmDiscardChanges(const QString& title) = 0;
    // The cut-out question ("Closing cut-out"): whether the cut-out being
    // worked on may be left (finishing it first when the user asks to save).
    virtual bool confirmDiscardCutoutChanges(const QString& title) = 0;

    // Shows a text in the status bar for the given time (0: until replaced).
    virtual void showStatusMessage(const QString& text, int milliseconds) = 0;
    // Brings every action's enabled state up to date.
    virtual void updateActions() = 0;
    // Shows the masking tab.
    virtual void switchToMaskingTab() = 0;

    // The engine thread's modification count (grows with every accepted
    // command that changes the masking); saves remember it.
    virtual int engineModificationCount() const = 0;
    // The start mode: 0 for the ordinary stand-alone run, 1 to 3 when a host
    // program hands the photograph over.
    virtual int startMode() const = 0;
    bool isHostedMode() const
    {
        const int mode = startMode();
        return mode == 1 || mode == 2 || mode == 3;
    }
};
