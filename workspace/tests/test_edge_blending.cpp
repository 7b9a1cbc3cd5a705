// The edge-blending panel: the ratio snapped to the slider's nine steps and
// announced, the width choices, the "Edge Smoothing" switch, the width set
// at a tool change, and the stored settings read back.

#include "ToolTestSupport.h"
#include "model/BlendingStuff.h"
#include "model/GmModel.h"
#include "model/GmRegion.h"
#include "tools/EdgeBlendingTool.h"
#include "tools/SelectTools.h"

#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <gtest/gtest.h>
#include <memory>

using namespace tooltest;

namespace {

class EdgeBlendingTest : public ::testing::Test {
protected:
    ToolEnvironment env;
    GmModel model;
    // Made by makeTool() rather than with the fixture, so that a test can set the preferences or
    // attach a spy before the panel reads its settings and announces its ratio.
    std::unique_ptr<EdgeBlendingTool> tool;

    // Both keys are removed before any tool exists, so each test starts with options not kept and
    // nothing stored.
    EdgeBlendingTest()
    {
        QSettings settings;
        settings.remove(QStringLiteral("BlendingOptions"));
        settings.remove(QStringLiteral("Preferences/PersistOptions"));
    }
    ~EdgeBlendingTest() override
    {
        // The tool must go first: its panel may write its settings as it is destroyed, and as a
        // plain member it would outlive this body and write them after the clean-up.
        tool.reset();
        QSettings settings;
        settings.remove(QStringLiteral("BlendingOptions"));
        settings.remove(QStringLiteral("Preferences/PersistOptions"));
    }

    // When a tool already exists, the new one is built before the old one is destroyed. Tests that
    // need the old panel gone first call tool.reset() themselves.
    void makeTool() { tool = std::make_unique<EdgeBlendingTool>(); }
    CommonBlendOptsWidget& panel() { return *tool->panel(); }
    // Refers to the model's live values, not a copy, so each call sees the latest edit.
    const BlendingStuff& values() { return *model.blendingStuff(); }
    QString ratioText() { return panel().ratioLabel()->text(); }

    // Imitates a user's choice. QComboBox emits activated only for user interaction, so
    // setCurrentIndex() alone would change the text without the panel taking it as an edit; the
    // signal is therefore emitted by hand.
    void pickWidth(CommonBlendOptsWidget::BlendWidths w)
    {
        panel().widthCombo()->setCurrentIndex(int(w));
        emit panel().widthCombo()->activated(int(w));
    }
};

}  // namespace

TEST_F(EdgeBlendingTest, TheDefaultRatioSnapsToTheSlidersStepAndIsAnnounced)
{
    // The spy has to be in place before makeTool(), because the announcement comes while the tool
    // is being built.
    QSignalSpy announced(&model, &GmModel::imageBlendRatioChanged);
    makeTool();
    EXPECT_EQ(panel().ratioSlider()->value(), 6);
    EXPECT_EQ(ratioText(), "Intelligent Blending:    1:3");
    // The slider runs against the ratio: 1 - 6/8 is 0.25, shown as one part to three.
    EXPECT_FLOAT_EQ(values().blendRatioF_, 0.25f);
    ASSERT_EQ(announced.count(), 1);
    EXPECT_FLOAT_EQ(announced.at(0).at(0).toFloat(), 0.25f);
}

TEST_F(EdgeBlendingTest, TheSliderSetsTheRatioInEighths)
{
    makeTool();
    panel().ratioSlider()->setValue(4);
    EXPECT_EQ(ratioText(), "Intelligent Blending:    1:1");
    // 1 - 4/8 gives 0.5, equal parts.
    EXPECT_FLOAT_EQ(values().blendRatioF_, 0.5f);
}

TEST_F(EdgeBlendingTest, ShowingAWidthPicksTheNearestChoiceAndSnapsToIt)
{
    makeTool();
    // The nearest width wins: 0.5 is 0.25 away from Medium (0.75) but 0.35 away from Thin (0.15).
    // A value far above the range, such as 9, ends at Thick.
    const std::pair<float, int> cases[] = {{0.5f, CommonBlendOptsWidget::Medium},
                                           {0.0f, CommonBlendOptsWidget::None},
                                           {0.1f, CommonBlendOptsWidget::Thin},
                                           {9.0f, CommonBlendOptsWidget::Thick}};
    for (auto [width, choice] : cases) {
        model.setImageAutoBlueWidth(width);
        panel().showValues(values());
        EXPECT_EQ(panel().widthCombo()->currentIndex(), choice) << width;
        // Showing a value also writes it back: the model no longer holds the 0.5 it was given but
        // the width of the choice on show.
        EXPECT_FLOAT_EQ(values().autoBlueWidthF_,
                        CommonBlendOptsWidget::widthValue(CommonBlendOptsWidget::BlendWidths(choice)));
    }
    pickWidth(CommonBlendOptsWidget::Medium);
    EXPECT_FLOAT_EQ(values().autoBlueWidthF_, 0.75f);
}

TEST_F(EdgeBlendingTest, ThePanelsEditsReachTheSavedStateAndThePatchesMadeAfterThem)
{
    makeTool();
    // Made before the edits, so it holds the starting values, a ratio of 0.25 and a width of 0.75.
    // Neither patch is appended to the model; each takes its values when it is constructed.
    RectRegion before(&model, QRectF(10, 10, 20, 20));
    panel().ratioSlider()->setValue(2);
    pickWidth(CommonBlendOptsWidget::Thick);
    // Walks the nested maps of the saved state down to the blending values and rebuilds them from
    // there. A renamed key yields an empty map rather than an error, so the comparisons below are
    // what would reveal it.
    const BlendingStuff saved(model.saveState()
                                  .toMap()
                                  .value(QStringLiteral("imageBlendage_"))
                                  .toMap()
                                  .value(QStringLiteral("bos_"))
                                  .toMap());
    // Slider 2 gives 1 - 2/8, which is 0.75.
    EXPECT_FLOAT_EQ(saved.blendRatioF_, 0.75f);
    EXPECT_FLOAT_EQ(saved.autoBlueWidthF_, 1.5f);
    RectRegion after(&model, QRectF(10, 10, 20, 20));
    EXPECT_FLOAT_EQ(after.blendingStuff().blendRatioF_, 0.75f);
    EXPECT_FLOAT_EQ(after.blendingStuff().autoBlueWidthF_, 1.5f);
    // A patch keeps the values it was given.
    EXPECT_FLOAT_EQ(before.blendingStuff().blendRatioF_, 0.25f);
    EXPECT_FLOAT_EQ(before.blendingStuff().autoBlueWidthF_, 0.75f);
}

TEST_F(EdgeBlendingTest, EdgeSmoothingSwitchesBetweenAllFeatherAndAllSmart)
{
    makeTool();
    // Attached after makeTool(), so the announcement made during construction is not counted and
    // the two switches alone make up the expected 2.
    QSignalSpy announced(&model, &GmModel::imageBlendRatioChanged);
    const int slider = panel().ratioSlider()->value();
    emit tool->setBinaryBlendRatioSignal(true);
    EXPECT_FLOAT_EQ(values().blendRatioF_, 1.0f);
    EXPECT_EQ(ratioText(), "Intelligent Blending:    5:0");
    emit tool->setBinaryBlendRatioSignal(false);
    EXPECT_FLOAT_EQ(values().blendRatioF_, 0.0f);
    EXPECT_EQ(ratioText(), "Intelligent Blending:    0:5");
    EXPECT_EQ(announced.count(), 2);
    // The switch changes the ratio and its label but leaves the slider at its own step, so the
    // label and the slider may disagree here.
    EXPECT_EQ(panel().ratioSlider()->value(), slider);
}

TEST_F(EdgeBlendingTest, AToolChangeSetsTheWidthWithoutMovingTheCombo)
{
    makeTool();
    DeleteExactTool erase;
    DeleteLocalTool flood;
    // Thick is neither of the widths the two tools ask for, so a combo that followed the tool
    // would be noticed.
    pickWidth(CommonBlendOptsWidget::Thick);
    EXPECT_FLOAT_EQ(values().autoBlueWidthF_, 1.5f);
    // Delete Exact brings the Thin width and Delete Local the Medium one. Only the value in the
    // model changes; the combo goes on showing the user's own choice.
    tool->followToolSlot(&erase);
    EXPECT_FLOAT_EQ(values().autoBlueWidthF_, 0.15f);
    EXPECT_EQ(panel().widthCombo()->currentText(), "Thick");
    tool->followToolSlot(&flood);
    EXPECT_FLOAT_EQ(values().autoBlueWidthF_, 0.75f);
    EXPECT_EQ(panel().widthCombo()->currentText(), "Thick");
}

TEST_F(EdgeBlendingTest, KeptSettingsAreReadIntoTheImagesValuesAndAnUnknownWidthReadsAsThin)
{
    struct Case {
        const char* stored;
        const char* shown;
        float width;
    };
    // A text that matches no choice, here a translated one, and a missing text both read as Thin.
    // That differs from the start without kept options, where the width is 0.75.
    const Case cases[] = {{"Thick", "Thick", 1.5f}, {"Dünn", "Thin", 0.15f}, {nullptr, "Thin", 0.15f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "nothing stored");
        // The order matters: from the second round on options are kept, so the old panel writes
        // its width as it goes. Removing the group afterwards clears that, otherwise the last case
        // would find a stored width.
        tool.reset();
        QSettings settings;
        settings.remove(QStringLiteral("BlendingOptions"));
        settings.setValue(QStringLiteral("Preferences/PersistOptions"), true);
        if (c.stored) settings.setValue(QStringLiteral("BlendingOptions/BlendWidth"), QString::fromUtf8(c.stored));
        settings.setValue(QStringLiteral("BlendingOptions/IntelligentBlending"), 2);
        makeTool();
        EXPECT_EQ(panel().widthCombo()->currentText(), c.shown);
        // The unknown text must not be added to the combo as a fifth entry.
        EXPECT_EQ(panel().widthCombo()->count(), 4);
        EXPECT_FLOAT_EQ(values().autoBlueWidthF_, c.width);
        EXPECT_FLOAT_EQ(values().blendRatioF_, 0.75f);
    }
}

TEST_F(EdgeBlendingTest, KeptSettingsAreWrittenWhenThePanelGoes)
{
    QSettings().setValue(QStringLiteral("Preferences/PersistOptions"), true);
    makeTool();
    pickWidth(CommonBlendOptsWidget::Medium);
    panel().ratioSlider()->setValue(3);
    // Destroying the tool is what triggers the write, so it has to come before the settings are
    // read.
    tool.reset();
    QSettings settings;
    EXPECT_EQ(settings.value(QStringLiteral("BlendingOptions/BlendWidth")).toString(), "Medium");
    // The slider's step is stored, not the ratio of 0.625 that step 3 stands for.
    EXPECT_EQ(settings.value(QStringLiteral("BlendingOptions/IntelligentBlending")).toInt(), 3);
}

TEST_F(EdgeBlendingTest, SettingsAreNotWrittenUnlessKept)
{
    makeTool();
    panel().ratioSlider()->setValue(3);
    tool.reset();
    // The fixture removed the preference, and a missing preference counts as not kept.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("BlendingOptions/IntelligentBlending")));
}

TEST_F(EdgeBlendingTest, TheToolCarriesItsTexts)
{
    makeTool();
    EXPECT_EQ(tool->name(), "Edge Blending Options");
    EXPECT_EQ(tool->action()->whatsThis(),
              "<p><b>Edge Blending Options</b></p><p>Use to change the width and type of edge blending.</p>");
    EXPECT_EQ(tool->optionsPanel()->objectName(), "Edge Blending Tool Options");
    // The combo's object name is the same string as its settings key, so changing it would orphan
    // stored widths.
    EXPECT_EQ(panel().widthCombo()->objectName(), "BlendingOptions/BlendWidth");
}
