// The floating tool windows and their dock: visibility from the user's choice
// and the current tab, the saved state, and the dock following its windows.

#include "windows/GmSubWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A window of the composition tab, as the property panel is.
class CompositionWindow : public GmSubWindow {
public:
    using GmSubWindow::GmSubWindow;
    // Serves a single tab, so passing BlingTab to viewTabChangedSlot lets the window show and
    // passing CutOutTab hides it.
    int viewTabs() const override { return ImageView::BlingTab; }
};

class SubWindowTest : public ::testing::Test {
protected:
    std::unique_ptr<QWidget> mainWindow = std::make_unique<QWidget>();
    std::unique_ptr<FakeDock> dock = std::make_unique<FakeDock>();

    void TearDown() override
    {
        // The windows live in the dock; the dock goes first.
        dock.reset();
        mainWindow.reset();
    }

    GmSubWindow* dockedWindow(const QString& title)
    {
        // No test deletes the returned pointer. It stays valid until TearDown resets the dock.
        auto* window = new CompositionWindow(title, mainWindow.get());
        window->setWidget(new QLabel(QStringLiteral("content")));
        window->setDock(dock.get());
        window->setFloating(false, true);
        // Showing takes both the user's choice and a matching tab, so the helper sets the two of
        // them. With either one missing the callers would start from a hidden window.
        window->setUserOpen(true);
        window->viewTabChangedSlot(ImageView::BlingTab);
        // Lets posted events run, so the callers see the dock after it has reacted to the new
        // window.
        QCoreApplication::processEvents();
        return window;
    }
};

TEST_F(SubWindowTest, TitleActionAndTipFollowTheConstructor)
{
    // A local window goes out of scope before TearDown deletes mainWindow, so the widget it was
    // given outlives it.
    GmSubWindow window(QStringLiteral("Navigator"), mainWindow.get(), mainWindow.get(), QStringLiteral("Ctrl+N"));
    EXPECT_EQ(window.objectName(), QStringLiteral("DockWidget: Navigator"));
    EXPECT_EQ(window.toggleAction()->text(), QStringLiteral("Navigator"));
    EXPECT_EQ(window.titleBar()->title(), QStringLiteral("Navigator"));
    EXPECT_EQ(window.toolTip(), QStringLiteral("Navigator (Ctrl+N)"));
    EXPECT_EQ(window.toggleAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
    EXPECT_TRUE(mainWindow->actions().contains(window.toggleAction()));
    EXPECT_TRUE(window.isWindow());
    EXPECT_FALSE(window.isVisible());
    // One title change has to reach both the action and the title bar, which were set from the
    // constructor's title until now.
    window.setWindowTitle(QStringLiteral("Other"));
    EXPECT_EQ(window.toggleAction()->text(), QStringLiteral("Other"));
    EXPECT_EQ(window.titleBar()->title(), QStringLiteral("Other"));
}

TEST_F(SubWindowTest, LeavingItsTabHidesTheWindowUntilItComesBack)
{
    GmSubWindow* window = dockedWindow(QStringLiteral("Properties"));
    // isVisibleTo asks whether the window would show if the dock did, so the answer does not
    // depend on the dock being on screen.
    EXPECT_TRUE(window->isVisibleTo(dock.get()));
    EXPECT_TRUE(window->toggleAction()->isEnabled());
    EXPECT_TRUE(window->toggleAction()->isChecked());
    EXPECT_TRUE(window->titleBar()->isVisibleTo(window));

    window->viewTabChangedSlot(ImageView::CutOutTab);
    EXPECT_FALSE(window->isVisibleTo(dock.get()));
    EXPECT_FALSE(window->toggleAction()->isEnabled());
    // The check mark follows what is shown, not what the user chose: it clears here while userOpen
    // stays true. That kept choice is what brings the window back on BlingTab.
    EXPECT_FALSE(window->toggleAction()->isChecked());
    EXPECT_TRUE(window->userOpen());

    window->viewTabChangedSlot(ImageView::BlingTab);
    EXPECT_TRUE(window->isVisibleTo(dock.get()));
    EXPECT_TRUE(window->toggleAction()->isEnabled());

    // userShow shows it even on the wrong tab; the next tab change hides it again.
    window->viewTabChangedSlot(ImageView::CutOutTab);
    window->userShow();
    EXPECT_TRUE(window->isVisibleTo(dock.get()));
    window->viewTabChangedSlot(ImageView::CutOutTab);
    EXPECT_FALSE(window->isVisibleTo(dock.get()));
}

TEST_F(SubWindowTest, SavedStateIsTheOpenByte)
{
    GmSubWindow* window = dockedWindow(QStringLiteral("Properties"));
    EXPECT_EQ(window->saveState(), QByteArray("\x01", 1));
    // Unlike a tab change, the close button alters the user's choice, and so also the saved byte.
    window->titleBar()->closeButton()->click();
    EXPECT_FALSE(window->userOpen());
    EXPECT_FALSE(window->isVisibleTo(dock.get()));
    // The explicit length matters: read as a plain C string, "\x00" would give an empty array
    // instead of one zero byte.
    EXPECT_EQ(window->saveState(), QByteArray("\x00", 1));
}

TEST_F(SubWindowTest, DockShowsOnlyWhileAWindowInItIsVisible)
{
    EXPECT_TRUE(dock->isHidden());
    GmSubWindow* first = dockedWindow(QStringLiteral("First"));
    GmSubWindow* second = dockedWindow(QStringLiteral("Second"));
    EXPECT_FALSE(dock->isHidden());

    first->titleBar()->closeButton()->click();
    QCoreApplication::processEvents();
    // One of the two windows is still open, so the dock has to stay.
    EXPECT_FALSE(dock->isHidden());
    second->toggleAction()->trigger();  // the action unchecks: the user closes it
    QCoreApplication::processEvents();
    EXPECT_FALSE(second->userOpen());
    EXPECT_TRUE(dock->isHidden());

    second->toggleAction()->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dock->isHidden());
    // The second window is open again at this point, so it is its removal, not a close, that lets
    // the dock hide.
    dock->removeWindow(second);
    dock->removeWindow(first);
    EXPECT_TRUE(dock->isHidden());
}

TEST_F(SubWindowTest, EscapeIsReportedAndOtherKeysGoOn)
{
    GmSubWindow* window = dockedWindow(QStringLiteral("Properties"));
    int escapes = 0;
    // Context object of the connection. It is destroyed at the end of the body, before the counter
    // and the window, so the lambda cannot run with a dead reference.
    QObject listening;
    QObject::connect(window, &GmSubWindow::escapeKeyPressed, &listening, [&escapes](QKeyEvent*) { ++escapes; });
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &escape);
    EXPECT_EQ(escapes, 1);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &other);
    // An event starts out accepted, so a cleared flag means that the key was ignored and left for
    // others to handle.
    EXPECT_FALSE(other.isAccepted());
}

}  // namespace
