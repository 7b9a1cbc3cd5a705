/*
 * Checks the application's actions and its press-and-hold button through what a user would notice:
 * tool tips, icons, and the pressed and released signals. The action tests build their objects
 * directly and read the properties back. The button tests share a fixture that shows a real,
 * active window, types the shortcut key into it and counts the signals with spies. They pin down
 * that a held key counts as one press, however often it repeats, until a true release or a loss of
 * focus.
 */
#include "actions/GmAction.h"
#include "testing/WaitUntil.h"

#include <QApplication>
#include <QKeyEvent>
#include <QShortcutEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace {
QImage filled(QColor colour)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}
QRgb iconColour(const QIcon& icon)
{
    // The test icons are of one colour throughout, so a single pixel from the middle tells which
    // icon is shown.
    return icon.pixmap(8, 8).toImage().pixel(4, 4);
}
}  // namespace

TEST(Actions, ToolTipNamesTheShortcut)
{
    // Parent of the actions below, which it deletes at the end of the test.
    QObject owner;
    const struct {
        GmAction* action;
        const char* tip;
    } cases[] = {
        {new GmAction("&Undo", QKeySequence("Ctrl+Z"), &owner), "Undo (Ctrl+Z)"},
        {new GmAction(QIcon(), "&Redo", QKeySequence("Ctrl+Y"), &owner), "Redo (Ctrl+Y)"},
        {new GmAction(QIcon(), "Finish", QKeySequence(Qt::Key_Return),
                      "Return to the canvas, adding this finished cut-out", &owner),
         "Return to the canvas, adding this finished cut-out (Return)"},
    };
    for (const auto& c : cases) {
        // The tip is the text without its mnemonic ampersand, or the longer description where one
        // is given, with the shortcut in brackets after it.
        EXPECT_EQ(c.action->toolTip(), c.tip);
        EXPECT_FALSE(c.action->shortcut().isEmpty());
    }
    EXPECT_EQ(cases[0].action->shortcut(), QKeySequence("Ctrl+Z"));
}

TEST(Actions, TogglingActionSwapsIconAndTip)
{
    const QIcon on(QPixmap::fromImage(filled(Qt::green)));
    const QIcon off(QPixmap::fromImage(filled(Qt::red)));
    GmTogglingAction action(on, off, "Edge Smoothing", QKeySequence("S"), "smooth (S)", "sharp (S)", nullptr);
    // Not checkable yet: it shows the unchecked appearance.
    EXPECT_EQ(action.toolTip(), "sharp (S)");
    EXPECT_EQ(iconColour(action.icon()), QColor(Qt::red).rgb());

    action.setCheckable(true);
    // Made after setCheckable(), which emits changed() itself and would otherwise satisfy the
    // count below without any toggling.
    QSignalSpy changed(&action, &QAction::changed);
    action.setChecked(true);
    EXPECT_EQ(action.toolTip(), "smooth (S)");
    EXPECT_EQ(iconColour(action.icon()), QColor(Qt::green).rgb());
    // At least one, not exactly one: the checked state, the icon and the tip can each announce a
    // change.
    EXPECT_GE(changed.count(), 1);
    action.setChecked(false);
    EXPECT_EQ(action.toolTip(), "sharp (S)");
    EXPECT_EQ(iconColour(action.icon()), QColor(Qt::red).rgb());
}

namespace {
// A window holding the button, as the tool palette does; keys go through
// Qt's shortcut map as typed keys do.
struct HeldButton : testing::Test {
    // A fatal failure here keeps the test body from running, so the tests can use the button and
    // the spies without checking them for null.
    void SetUp() override
    {
        button = new ShowOriginalToolButton;
        auto* layout = new QVBoxLayout(&window);
        // The layout makes the window the button's parent, so the window deletes it and the
        // fixture's pointer owns nothing.
        layout->addWidget(button);
        button->setShortcut(QKeySequence("O"));
        window.show();
        window.activateWindow();
        // Qt matches a shortcut of this kind only while its window is active; without the wait,
        // the first key could be lost.
        ASSERT_TRUE(waitForActive(&window));
        pressed = std::make_unique<QSignalSpy>(button, &QAbstractButton::pressed);
        released = std::make_unique<QSignalSpy>(button, &QAbstractButton::released);
    }
    // The key goes down (again, as the key's auto-repeat does).
    void press() { QTest::keyPress(&window, Qt::Key_O); }
    // Builds the event by hand to set its auto-repeat flag, which tells a repeat's release from
    // the finger leaving the key. It goes to the widget with the focus, as a typed key would, or
    // to the window if none has it.
    void release(bool autoRepeat)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QKeyEvent event(QEvent::KeyRelease, Qt::Key_O, Qt::NoModifier, "o", autoRepeat);
        QCoreApplication::sendEvent(target, &event);
    }

    // Declared before the spies and so destroyed after them: they are gone before the window
    // deletes the button they watch.
    QWidget window;
    ShowOriginalToolButton* button = nullptr;
    std::unique_ptr<QSignalSpy> pressed, released;
};
}  // namespace

TEST_F(HeldButton, OnePressAndOneReleaseForAHeldKey)
{
    // Five presses with four auto-repeat releases between them, as a keyboard sends for one long
    // hold; together they must give one pressed signal and no released signal.
    for (int i = 0; i < 5; ++i) {
        if (i > 0) release(true);  // auto-repeat sends releases too
        press();
    }
    EXPECT_EQ(pressed->count(), 1);
    EXPECT_EQ(released->count(), 0);
    EXPECT_TRUE(button->isHeld());
    EXPECT_TRUE(button->isDown());
    EXPECT_EQ(ShowOriginalToolButton::heldButton(), button);

    // Without the auto-repeat flag this is the real end of the hold, and it must also clear the
    // static heldButton().
    release(false);
    EXPECT_EQ(pressed->count(), 1);
    EXPECT_EQ(released->count(), 1);
    EXPECT_FALSE(button->isHeld());
    EXPECT_FALSE(button->isDown());
    EXPECT_EQ(ShowOriginalToolButton::heldButton(), nullptr);

    // The next hold works again.
    press();
    // The totals go from one to two, so the first hold left nothing behind that blocks or doubles
    // the second.
    release(false);
    EXPECT_EQ(pressed->count(), 2);
    EXPECT_EQ(released->count(), 2);
}

TEST_F(HeldButton, FocusLossReleasesTheButton)
{
    press();
    ASSERT_TRUE(button->isHeld());
    // Sent straight to the button, so the test needs no second window to take the focus. No key
    // release follows: the loss of focus alone has to end the hold.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(button, &focusOut);
    EXPECT_EQ(released->count(), 1);
    EXPECT_FALSE(button->isHeld());
}

TEST_F(HeldButton, ReleaseWithoutAHoldIsAnOrdinaryKeyRelease)
{
    // No press came before, so the button must not report the end of a hold that never began.
    release(false);
    EXPECT_EQ(pressed->count(), 0);
    EXPECT_EQ(released->count(), 0);
}
