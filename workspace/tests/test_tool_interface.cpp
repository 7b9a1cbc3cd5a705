// The tool base: selection order, availability and tabs, the beep of a press
// that no tool can take, left-button tracking, the Escape chain and the texts
// of a tool's action.

#include "ToolTestSupport.h"
#include "model/GmModel.h"
#include "model/GmRegion.h"
#include "shapes/Rectangle.h"
#include "state/ForcedEdge.h"
#include "tools/ToolOptions.h"

#include <QAction>
#include <QActionGroup>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <gtest/gtest.h>

using namespace tooltest;

namespace {

class ToolInterfaceTest : public ::testing::Test {
protected:
    // Declared first, so it is built before the tools and destroyed after them. Tools made under
    // it get an action, which they would not have without a main window.
    ToolEnvironment env;
    GmModel model;
    NoTool none;
    ProbeTool first{QStringLiteral("First")};
    ProbeTool second{QStringLiteral("Second")};
};

}  // namespace

TEST_F(ToolInterfaceTest, SelectingDeactivatesTheOldToolAnnouncesShowsThePanelAndActivatesTheNew)
{
    // Records one signal for each of the two selections below, so entry 1 belongs to the second
    // tool.
    QSignalSpy changed(&model, &GmModel::toolChanged);
    first.action()->trigger();
    ASSERT_EQ(GmTool::currentTool(), &first);
    EXPECT_EQ(first.log, QStringList({"activate:none"}));
    second.action()->trigger();
    // The log names the other side of the switch: deactivate carries the tool that comes next,
    // activate the one that was current before.
    EXPECT_EQ(first.log.last(), "deactivate:Second");
    EXPECT_EQ(second.log, QStringList({"activate:First"}));
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).value<const GmTool*>(), &second);
    EXPECT_EQ(ToolOptions::instance()->stack()->currentWidget(), second.optionsPanel());
    EXPECT_EQ(ToolOptions::instance()->windowTitle(), "Second");
    EXPECT_TRUE(second.action()->isChecked());
    EXPECT_FALSE(first.action()->isChecked());
}

TEST_F(ToolInterfaceTest, SelectingTheCurrentToolAgainRunsDeactivateAndActivateOnIt)
{
    first.action()->trigger();
    first.log.clear();
    // Triggering the action runs the whole switch even when the tool is already current, so both
    // entries name First. installSlot differs: for the current tool it returns true and runs
    // nothing.
    first.action()->trigger();
    EXPECT_EQ(first.log, QStringList({"deactivate:First", "activate:First"}));
}

TEST_F(ToolInterfaceTest, APressThatNoToolCanTakeBeepsOnceAndMovesAndReleasesStaySilent)
{
    struct Case {
        const char* what;
        bool available;
        int tabs;
    };
    const Case cases[] = {{"unusable tool", false, ViewTabs::Masking},
                          {"tool of the other tab", true, ViewTabs::Composition}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each turn first restores a usable masking tool and selects it. Only then do the case's
        // values go in, so the current tool is one that lost its use after it was selected.
        ViewTabRelay::instance()->setCurrentTab(ViewTabs::Masking);
        first.available = true;
        first.tabs = ViewTabs::Masking;
        first.action()->trigger();
        first.available = c.available;
        first.tabs = c.tabs;
        // Selecting the tool has just logged an activation, so the log is emptied to leave only
        // what the mouse events add.
        first.log.clear();
        env.beeps = 0;
        bool dropped = false;
        QMouseEvent p = press(), m = move(), r = release();
        GmTool::routeMousePress(&p, QPointF(1, 1), [&] { dropped = true; });
        GmTool::routeMouseMove(&m, QPointF(2, 2));
        GmTool::routeMouseRelease(&r, QPointF(3, 3));
        // All three events were routed, so a move or release that beeped as well would make this 2
        // or 3.
        EXPECT_EQ(env.beeps, 1);
        EXPECT_TRUE(first.log.isEmpty());
        // The callback given to routeMousePress runs only when the tool takes the press; the next
        // test sees it run.
        EXPECT_FALSE(dropped);
        EXPECT_EQ(first.leftButtonState(), GmTool::Idle);
    }
}

TEST_F(ToolInterfaceTest, AUsableToolSeesItsEventsWithTheLeftButtonTracked)
{
    first.action()->trigger();
    first.log.clear();
    bool dropped = false;
    QMouseEvent p = press(), m = move(), r = release();
    // The probe logs the x coordinate of the press, so (4, 0) becomes "press@4".
    GmTool::routeMousePress(&p, QPointF(4, 0), [&] { dropped = true; });
    EXPECT_TRUE(dropped);
    EXPECT_EQ(first.leftButtonState(), GmTool::Pressed);
    GmTool::routeMouseMove(&m, QPointF());
    EXPECT_EQ(first.leftButtonState(), GmTool::Dragging);
    // Each event hands the old state on: Idle to Pressed on the press, Pressed to Dragging on the
    // move, Dragging to Idle on the release. The previous state is therefore Pressed here and
    // Dragging after the release.
    EXPECT_EQ(first.previousLeftButtonState(), GmTool::Pressed);
    GmTool::routeMouseRelease(&r, QPointF());
    EXPECT_EQ(first.leftButtonState(), GmTool::Idle);
    EXPECT_EQ(first.previousLeftButtonState(), GmTool::Dragging);
    EXPECT_EQ(first.log, QStringList({"press@4", "move", "release"}));
    EXPECT_EQ(env.beeps, 0);
}

TEST_F(ToolInterfaceTest, AMoveWithoutAPressLeavesTheButtonIdle)
{
    first.action()->trigger();
    QMouseEvent m = move();
    // The same event turns Pressed into Dragging; starting from Idle it must not begin a drag.
    GmTool::routeMouseMove(&m, QPointF());
    EXPECT_EQ(first.leftButtonState(), GmTool::Idle);
}

TEST_F(ToolInterfaceTest, EscapeDropsTheDraggedRectangleThenThePatchThenTheForcedEdgeThenInstallsNoTool)
{
    auto* patch = new RectRegion(&model, QRectF(10, 10, 40, 30));
    model.appendRegion(patch);
    auto* edge = new ForcedEdge(QPolygonF{{70, 5}, {70, 55}}, 2);
    model.appendForcedEdge(edge);
    model.setActiveForcedEdge(edge);
    // The second argument, 1, comes back as the second argument of activeRegionChanged when the
    // patch is dropped.
    model.setActiveRegion(patch, 1);
    model.createDragRectangle(false, 5, 5)->dragOutTo(20, 20);
    // Created after the setup, so it counts only the changes made by the key presses.
    QSignalSpy regionChanges(&model, &GmModel::activeRegionChanged);
    first.action()->trigger();

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Each press takes one step of the chain. The first removes just the dragged rectangle and
    // leaves the patch active, without a region signal.
    EXPECT_TRUE(GmTool::routeKeyPress(&escape));
    EXPECT_EQ(model.dragRectangle(), nullptr);
    EXPECT_EQ(model.activeRegion(), patch);
    EXPECT_TRUE(regionChanges.isEmpty());
    // With the rectangle gone, the same key now reaches the patch; the forced edge waits for its
    // turn.
    GmTool::routeKeyPress(&escape);
    EXPECT_EQ(model.activeRegion(), nullptr);
    ASSERT_EQ(regionChanges.count(), 1);
    EXPECT_EQ(regionChanges.at(0).at(1).toInt(), 1);
    EXPECT_EQ(model.activeForcedEdge(), edge);
    // The period key cancels with Ctrl alone, and with no other modifier.
    for (const Qt::KeyboardModifiers other :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier | Qt::MetaModifier)}) {
        QKeyEvent period(QEvent::KeyPress, Qt::Key_Period, other);
        EXPECT_FALSE(GmTool::routeKeyPress(&period)) << other;
    }
    // The forced edge is next in the chain, so a period press that wrongly cancelled would have
    // dropped it.
    EXPECT_EQ(model.activeForcedEdge(), edge);
    QKeyEvent ctrlPeriod(QEvent::KeyPress, Qt::Key_Period, Qt::ControlModifier);
    // Ctrl with the period key continues the same chain as Escape: it drops the edge, sends no
    // further region signal and leaves the tool current.
    EXPECT_TRUE(GmTool::routeKeyPress(&ctrlPeriod));
    EXPECT_EQ(model.activeForcedEdge(), nullptr);
    EXPECT_EQ(regionChanges.count(), 1);
    EXPECT_EQ(GmTool::currentTool(), &first);
    // Nothing is left to drop in the model, so this press gives up the tool itself.
    GmTool::routeKeyPress(&escape);
    EXPECT_EQ(GmTool::currentTool(), &none);
    // Escape with NoTool current changes nothing.
    GmTool::routeKeyPress(&escape);
    EXPECT_EQ(GmTool::currentTool(), &none);
    // Ctrl with the keypad's period key cancels as well.
    first.action()->trigger();
    // Qt reports the keypad as a modifier flag. It must not count as an additional modifier, or
    // this press would be refused like Ctrl with Shift. Nothing is active in the model, so a
    // single press reaches the tool.
    QKeyEvent keypadPeriod(QEvent::KeyPress, Qt::Key_Period, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_TRUE(GmTool::routeKeyPress(&keypadPeriod));
    EXPECT_EQ(GmTool::currentTool(), &none);
}

TEST_F(ToolInterfaceTest, EscapeResetsTheButtonStates)
{
    first.action()->trigger();
    QMouseEvent p = press();
    GmTool::routeMousePress(&p, QPointF());
    ASSERT_EQ(first.leftButtonState(), GmTool::Pressed);
    // Called directly, without a key event. If the state stayed Pressed, the next move would count
    // as a drag.
    first.cancelAction();
    EXPECT_EQ(first.leftButtonState(), GmTool::Idle);
}

TEST_F(ToolInterfaceTest, InstallingAnUnavailableToolLeavesTheChoiceToTheMainWindow)
{
    int asked = 0;
    // This chooser only counts its calls and installs nothing, so the second tool stays current
    // after the refusal.
    GmTool::setUsableToolChooser([&] { ++asked; });
    second.action()->trigger();
    first.available = false;
    // An unavailable tool returns false and asks the chooser once; the successful installs further
    // down leave the count alone.
    EXPECT_FALSE(first.installSlot());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(GmTool::currentTool(), &second);
    first.available = true;
    EXPECT_TRUE(first.installSlot());
    EXPECT_EQ(GmTool::currentTool(), &first);
    first.log.clear();
    // Already current: nothing runs again.
    EXPECT_TRUE(first.installSlot());
    EXPECT_TRUE(first.log.isEmpty());
}

TEST_F(ToolInterfaceTest, TheActionIsEnabledExactlyWhenTheToolIsAvailable)
{
    first.available = false;
    first.setEnabledSlot();
    EXPECT_FALSE(first.action()->isEnabled());
    first.available = true;
    // A tab change asks again.
    ViewTabRelay::instance()->setCurrentTab(ViewTabs::Composition);
    // setEnabledSlot is not called this time, so the tab change alone updates the action. Enabling
    // depends on availability and not on the tab: a tool of the Masking tab has to stay enabled on
    // Composition, because selecting it from there switches tabs.
    EXPECT_TRUE(first.action()->isEnabled());
}

TEST_F(ToolInterfaceTest, SelectingAToolOfAnotherTabSwitchesToItsPreferredTab)
{
    QList<int> switched;
    // Plays the main window's part: it notes the requested tab and then makes it current in the
    // relay.
    ViewTabRelay::instance()->setSwitcher([&](int tab) {
        switched.append(tab);
        ViewTabRelay::instance()->setCurrentTab(tab);
    });
    ViewTabRelay::instance()->setCurrentTab(ViewTabs::Composition);
    none.action()->trigger();
    // NoTool asks for no switch when it is selected on the Composition tab, so the single entry
    // found below comes from the first tool.
    EXPECT_TRUE(switched.isEmpty());
    first.action()->trigger();
    EXPECT_EQ(switched, QList<int>({ViewTabs::Masking}));
}

TEST(ToolActionTexts, WhatsThisAndToolTipFollowDescriptionAndShortcut)
{
    ToolEnvironment env;
    ProbeTool plain(QStringLiteral("Plain"));
    ProbeTool described(QStringLiteral("Described"), QStringLiteral("D"), QStringLiteral("<p>Body.</p>"));
    EXPECT_TRUE(plain.action()->whatsThis().isEmpty());
    EXPECT_EQ(plain.action()->toolTip(), "Plain");
    // The name is put in front of the description as a bold paragraph. Without a description the
    // text stays empty instead of showing the name alone.
    EXPECT_EQ(described.action()->whatsThis(), "<p><b>Described</b></p><p>Body.</p>");
    EXPECT_EQ(described.action()->toolTip(), "Described (D)");
    EXPECT_EQ(described.action()->shortcut(), QKeySequence(QStringLiteral("D")));
    // Tool actions share one group, which is why checking one tool unchecks the other.
    EXPECT_EQ(plain.action()->actionGroup(), GmTool::actionGroup());
    EXPECT_TRUE(plain.action()->isCheckable());
}

TEST(ToolActionTexts, WithoutAMainWindowAToolHasNoAction)
{
    // This test makes no ToolEnvironment, and the main window has to be cleared before the tool is
    // built, since the action is absent from construction on.
    WorkspaceHost::setMainWindow(nullptr);
    ProbeTool orphan(QStringLiteral("Orphan"));
    EXPECT_EQ(orphan.action(), nullptr);
    // It can still be selected directly.
    EXPECT_TRUE(orphan.installSlot());
    EXPECT_EQ(GmTool::currentTool(), &orphan);
}

TEST(ToolOptionsHost, ShowingTheSamePanelTwiceAddsItOnce)
{
    ToolEnvironment env;
    ProbeTool tool(QStringLiteral("Once"));
    ToolOptions* host = ToolOptions::instance();
    // The host is a shared instance whose stack may already hold pages, so the test compares with
    // the count before the first showTool and not with a fixed number.
    const int before = host->stack()->count();
    host->showTool(&tool);
    host->showTool(&tool);
    EXPECT_EQ(host->stack()->count(), before + 1);
    EXPECT_EQ(tool.optionsPanel()->objectName(), "ToolOptionsWidget");
    EXPECT_EQ(host->objectName(), "ToolOptions");
    EXPECT_EQ(host->stack()->objectName(), "ToolOptionsStackedWidget");
}
