#pragma once
// The user at the progress of long work that a test holds on its thread:
// once the progress shows and has the keyboard, the quit key or its Cancel
// gives the work up. Acted from a timer in the first turn of the wait's event
// loop, as the user would, below the call that waits for the work.

#include "testing/WaitUntil.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>

#include <string>

namespace mwtest {

// What the user does in the progress.
enum class InProgress { QuitKey, Cancel };

// The progress dialog showing now, or null.
inline QProgressDialog* progressShown()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(top); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

// Waits for the progress of the work under way (progressOf, named by its
// words: "the save's progress") to show and take the keyboard, then gives
// the work up in it as the user does: the quit key (heard, it hides the
// dialog at once) or its Cancel. The label the progress showed goes to
// label, when given. The work is held until then: false when the progress
// never came or the act went unheard; the failure says which, and the held
// work is let go at once, so that the wait for it returns and the test ends.
inline bool giveUpInProgress(InProgress act, HeldWork& held, const Awaited& progressOf, QString* label = nullptr)
{
    QPointer<QProgressDialog> progress;
    // Until it is the active window, a key pressed in it would go unheard:
    // the platform activates a window a moment after it shows.
    if (!waitUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                progress = progressShown();
                return progress && QApplication::activeWindow() == progress;
            },
            Awaited((progressOf.what().empty() ? std::string("the progress") : progressOf.what()) +
                        " to show and have the keyboard",
                    progressOf.where()))) {
        held.letGo();
        return false;
    }
    if (label) {
        const QLabel* text = progress->findChild<QLabel*>();
        *label = text ? text->text() : QString();
    }
    bool heard = false;
    if (act == InProgress::QuitKey) {
        QTest::keyClick(progress, Qt::Key_Q, Qt::ControlModifier);
        heard = !progress || !progress->isVisible();
    } else if (QPushButton* cancel = progress->findChild<QPushButton*>()) {
        cancel->click();
        heard = !progress || progress->wasCanceled();
    }
    if (heard) return true;
    ADD_FAILURE_AT(progressOf.where().file_name(), int(progressOf.where().line()))
        << (act == InProgress::QuitKey ? "The quit key" : "Cancel") << " went unheard in " << progressOf.describe()
        << ": the held work was let go.";
    held.letGo();
    return false;
}

}  // namespace mwtest
