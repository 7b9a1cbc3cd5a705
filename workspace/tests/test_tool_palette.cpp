// The tool palette: rebuilding per work tab, the tool remembered per tab,
// group labels and separators, entries added on the fly or destroyed, and
// the button that marks several actions.

#include "ToolTestSupport.h"
#include "model/GmModel.h"
#include "tools/ToolBarPalette.h"

#include <QAction>
#include <QLabel>
#include <QWidgetAction>
#include <gtest/gtest.h>
#include <memory>

using namespace tooltest;

namespace {

class ToolPaletteTest : public ::testing::Test {
protected:
    ToolEnvironment env;
    GmModel model;
    NoTool none;
    ProbeTool first{QStringLiteral("First")};
    ProbeTool second{QStringLiteral("Second")};
    ProbeTool composer{QStringLiteral("Composer")};
    // Declared last, so it is destroyed before the tools and the environment that it refers to.
    ToolBarPalette palette;

    ToolPaletteTest()
    {
        // The composer serves only Composition and the palette starts on Masking, so the first
        // viewChanged to Composition in a test counts as leaving Masking.
        composer.tabs = ViewTabs::Composition;
        palette.viewChanged(ViewTabs::Masking);
    }

    void fill()
    {
        palette.addTool(&first, QStringLiteral("Masking"));
        // Added without a label, so the second tool continues the group begun by the first one.
        palette.addTool(&second);
        palette.addTool(&composer, QStringLiteral("Composing"));
    }

    // What the bar shows: tool texts, "|" for separators, "[label]" for labels.
    QStringList shown() const
    {
        QStringList items;
        // Separators are sorted out first. A widget action counts as a label only if its default
        // widget is a QLabel; otherwise its own text is listed.
        for (QAction* a : palette.actions()) {
            if (a->isSeparator())
                items.append(QStringLiteral("|"));
            else if (auto* w = qobject_cast<QWidgetAction*>(a); w && qobject_cast<QLabel*>(w->defaultWidget()))
                items.append(QStringLiteral("[%1]").arg(qobject_cast<QLabel*>(w->defaultWidget())->text()));
            else
                items.append(a->text());
        }
        return items;
    }
};

}  // namespace

TEST_F(ToolPaletteTest, ReturningToATabSelectsTheToolThatWasCurrentWhenItWasLeft)
{
    fill();
    second.action()->trigger();
    // Leaving Masking stores the second tool for that tab. Composition has no memory yet, so its
    // first enabled entry, the composer, is selected.
    palette.viewChanged(ViewTabs::Composition);
    EXPECT_EQ(GmTool::currentTool(), &composer);
    palette.viewChanged(ViewTabs::Masking);
    // The memory wins over the order in the bar, where First comes earlier.
    EXPECT_EQ(GmTool::currentTool(), &second);
    EXPECT_EQ(palette.rememberedEntry(ViewTabs::Composition)->tool, &composer);
}

TEST_F(ToolPaletteTest, LeavingATabWithNoToolForgetsItsTool)
{
    fill();
    second.action()->trigger();
    palette.viewChanged(ViewTabs::Composition);
    palette.viewChanged(ViewTabs::Masking);
    // The first departure stored the second tool for Masking. Leaving again with NoTool current
    // has to erase that entry, so the return below falls back to the first tool.
    none.action()->trigger();
    palette.viewChanged(ViewTabs::Composition);
    EXPECT_EQ(palette.rememberedEntry(ViewTabs::Masking), nullptr);
    palette.viewChanged(ViewTabs::Masking);
    EXPECT_EQ(GmTool::currentTool(), &first);
}

TEST_F(ToolPaletteTest, ARememberedToolThatNoLongerServesTheTabGivesWayToTheFirstEnabledEntry)
{
    fill();
    second.action()->trigger();
    palette.viewChanged(ViewTabs::Composition);
    // The memory for Masking still names this tool, but it stops serving the tab while the palette
    // is elsewhere. The return has to check the tab again and not trust the memory.
    second.tabs = ViewTabs::Composition;
    palette.viewChanged(ViewTabs::Masking);
    EXPECT_EQ(GmTool::currentTool(), &first);
}

TEST_F(ToolPaletteTest, GroupLabelsAndTheirSeparatorsShowOnlyOnTheMaskingTab)
{
    fill();
    // No separator before the bar's first item.
    EXPECT_EQ(shown(), QStringList({"[Masking]", "First", "Second"}));
    // A local tool dies before the fixture's palette, which relies on the palette dropping the
    // entries of destroyed tools.
    ProbeTool extra(QStringLiteral("Extra"));
    extra.tabs = ViewTabs::Composition;
    palette.addTool(&extra, QStringLiteral("More"));
    palette.viewChanged(ViewTabs::Composition);
    EXPECT_EQ(shown(), QStringList({"Composer", "Extra"}));
    palette.viewChanged(ViewTabs::Masking);
    EXPECT_EQ(shown(), QStringList({"[Masking]", "First", "Second"}));
    composer.tabs = ViewTabs::All;
    extra.tabs = ViewTabs::All;
    // Assigning the tabs field tells the palette nothing; the rebuild reads it again. With the
    // three groups on one tab, a separator comes before each label except the leading one.
    palette.updateView();
    EXPECT_EQ(shown(),
              QStringList({"[Masking]", "First", "Second", "|", "[Composing]", "Composer", "|", "[More]", "Extra"}));
}

TEST_F(ToolPaletteTest, AWidgetEntryCanCarryASeparatorBeforeIt)
{
    palette.addTool(&first);
    // The empty string gives the widget no group label, and the last argument asks for the
    // separator in front of it.
    palette.addViewWidget(new QLabel(QStringLiteral("note")), ViewTabs::Masking, QString(), true);
    EXPECT_EQ(shown(), QStringList({"First", "|", "[note]"}));
    // Rebuilding replaces the separators rather than piling them up.
    palette.updateView();
    palette.updateView();
    EXPECT_EQ(shown(), QStringList({"First", "|", "[note]"}));
}

TEST_F(ToolPaletteTest, AnEntryForTheCurrentTabAppearsAtOnceAndOneForAnotherTabAtItsRebuild)
{
    palette.addTool(&first);
    palette.addTool(&composer);
    EXPECT_EQ(shown(), QStringList({"First"}));
    palette.viewChanged(ViewTabs::Composition);
    EXPECT_EQ(shown(), QStringList({"Composer"}));
}

TEST_F(ToolPaletteTest, ALeadingLabelIsTriggeredHarmlesslyAndTheCurrentToolStays)
{
    palette.addViewWidget(new QLabel(QStringLiteral("Composition")), ViewTabs::Composition);
    palette.addTool(&composer);
    palette.addTool(&first);
    first.action()->trigger();
    // The label is the first enabled entry of the tab, so it is the one triggered, and that
    // selects nothing. The composer behind it gets no turn, and the masking tool stays current on
    // a tab it does not serve.
    palette.viewChanged(ViewTabs::Composition);
    EXPECT_EQ(GmTool::currentTool(), &first);
}

TEST_F(ToolPaletteTest, WithNothingEnabledOnTheNewTabNoToolBecomesCurrent)
{
    palette.addTool(&first);
    palette.addTool(&composer);
    first.action()->trigger();
    composer.available = false;
    // The palette goes by the enabled state of the action, so the changed availability has to be
    // passed on to it before the tab changes.
    composer.setEnabledSlot();
    palette.viewChanged(ViewTabs::Composition);
    // The old tool is not kept here: with no entry to trigger, the palette falls back to NoTool. A
    // label that can be triggered would have left the first tool current.
    EXPECT_EQ(GmTool::currentTool(), &none);
}

TEST_F(ToolPaletteTest, PlainActionsServeTheirMaskAndAreTriggeredLikeTools)
{
    QAction save(QStringLiteral("Save"));
    int saved = 0;
    QObject counting;
    QObject::connect(&save, &QAction::triggered, &counting, [&] { ++saved; });
    palette.addViewAction(&save, ViewTabs::Composition);
    palette.addTool(&first);
    palette.viewChanged(ViewTabs::Composition);
    EXPECT_EQ(shown(), QStringList({"Save"}));
    // No one clicked the action. The tab change triggered it once, as the first enabled entry of
    // its tab.
    EXPECT_EQ(saved, 1);
}

TEST_F(ToolPaletteTest, ADestroyedActionOrToolLeavesThePaletteAndItsMemory)
{
    // Held by pointers so that the test can destroy both while the palette still lists them.
    auto extra = std::make_unique<ProbeTool>(QStringLiteral("Extra"));
    auto plain = std::make_unique<QAction>(QStringLiteral("Plain"));
    palette.addTool(extra.get());
    palette.addViewAction(plain.get(), ViewTabs::Masking);
    palette.addTool(&first);
    extra->action()->trigger();
    // Leaving the tab puts the extra tool into the palette's memory, so its destruction has to
    // clear that as well as the entry.
    palette.viewChanged(ViewTabs::Composition);
    ASSERT_NE(palette.rememberedEntry(ViewTabs::Masking), nullptr);
    extra.reset();
    plain.reset();
    // Three entries were added and two of their objects are gone. A stale entry would leave the
    // palette with a dangling pointer at the next rebuild.
    EXPECT_EQ(palette.entries().size(), 1);
    EXPECT_EQ(palette.rememberedEntry(ViewTabs::Masking), nullptr);
    palette.viewChanged(ViewTabs::Masking);
    EXPECT_EQ(shown(), QStringList({"First"}));
    EXPECT_EQ(GmTool::currentTool(), &first);
}

TEST(ToolPaletteButtonLook, OnlyAButtonWithSeveralActionsShowsTheTriangle)
{
    QAction one(QStringLiteral("One")), two(QStringLiteral("Two"));
    QToolButton plain;
    ToolPaletteButton single, several;
    plain.setDefaultAction(&one);
    single.setDefaultAction(&one);
    several.setDefaultAction(&one);
    // setDefaultAction already adds its action to the button, so this second one makes two. The
    // other palette button stays at one and has to match a plain QToolButton pixel for pixel.
    several.addAction(&two);
    // The images are compared whole, so the three buttons need the same size.
    for (QToolButton* b : {&plain, static_cast<QToolButton*>(&single), static_cast<QToolButton*>(&several)})
        b->resize(40, 40);
    const QImage plainLook = plain.grab().toImage();
    EXPECT_EQ(single.grab().toImage(), plainLook);
    EXPECT_NE(several.grab().toImage(), plainLook);
}
