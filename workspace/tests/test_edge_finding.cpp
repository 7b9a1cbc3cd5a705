// The edge-finding panel on the real engine: the analysis at session begin,
// the values it starts from with and without kept options, live changes,
// the width across divisors, the "Defaults" button, the overlay of the
// engine's edges, and the "F" key left to Flood Erase.

#include "ToolTestSupport.h"
#include "WorkspaceTestSupport.h"
#include "engine/ZorvecEngine.h"
#include "model/GmModel.h"
#include "model/GmRegion.h"
#include "model/SegmentationStuff.h"
#include "model/SnSourceImage.h"
#include "options/EdgeDetectionOptions.h"
#include "tools/EdgeFindingTool.h"
#include "tools/SelectTools.h"

#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using namespace tooltest;
using namespace wstest;

namespace {

class EdgeFindingTest : public ::testing::Test {
protected:
    ToolEnvironment env;
    // Stands before the thread and the model, so it is there to record from the first command on
    // and outlives both.
    RecordingEngine engine;
    std::unique_ptr<ZorvecThread> thread = std::make_unique<ZorvecThread>();
    std::unique_ptr<GmModel> model = std::make_unique<GmModel>();
    std::unique_ptr<EdgeFindingTool> tool;

    void SetUp() override { setPersistOptions(false); }

    // Closing the image can still leave work for the engine, so the queue is drained before
    // anything is destroyed. Then the tool goes before the model it shows, and the thread last.
    // The settings are cleared at the end, after the panel has had its chance to write them.
    void TearDown() override
    {
        if (model) model->closeImage();
        waitIdle(*thread);
        tool.reset();
        model.reset();
        thread.reset();
        QSettings settings;
        settings.remove(QStringLiteral("EdgeDetectionOptions"));
        settings.remove(QStringLiteral("Preferences/PersistOptions"));
    }

    // Drops stored options along with setting the preference, so a test that keeps options starts
    // with nothing stored.
    static void setPersistOptions(bool on)
    {
        QSettings settings;
        settings.remove(QStringLiteral("EdgeDetectionOptions"));
        settings.setValue(QStringLiteral("Preferences/PersistOptions"), on);
    }

    void makeTool() { tool = std::make_unique<EdgeFindingTool>(); }
    EdgeDetectionOptions& panel() { return *tool->panel(); }
    // Refers to the model's live options, so the value, the applied value and the default are all
    // read as they stand at the call.
    EDOs& options() { return model->segmentationStuff()->edos; }

    // Returns only when the first analysis is through. A failed ASSERT here leaves this helper but
    // not the calling test, which then goes on without a session.
    void open(const QImage& picture = twoColourPhoto())
    {
        ASSERT_TRUE(model->setImage(new SnSourceImage(picture, QStringLiteral("test.png")), nullptr, 1));
        ASSERT_TRUE(waitIdle(*thread));
    }

    // Counts the recorded calls whose text contains the name, since the last clearCalls() or the
    // start of the test.
    int analyses() const { return int(engine.calls().filter(QStringLiteral("analyseImage")).size()); }
};

}  // namespace

TEST_F(EdgeFindingTest, EverySessionBeginsWithExactlyOneAnalysis)
{
    makeTool();
    open();
    EXPECT_EQ(analyses(), 1);
    EXPECT_TRUE(zv::hasSegmentation(model->segmentationStuff()->segmentationSession));
    model->closeImage();
    open(twoColourPhoto(120, 90, QRect(10, 10, 50, 40)));
    // The record is not cleared in between, so 2 means one analysis for each photograph and none
    // for the closing.
    EXPECT_EQ(analyses(), 2);
}

TEST_F(EdgeFindingTest, TheFirstAnalysisUsesTheEngineDefaultsOrTheKeptSliders)
{
    struct Case {
        bool persist;
        const char* what;
    };
    // The session publishes the parameters in use: with nothing kept (the
    // first case) those are the engine's defaults.
    zv::EdgeParameters engineDefaults;
    // The order of the cases counts: the first run captures the engine's defaults, and the second
    // compares against them while other values are in use.
    for (const Case c : {Case{false, "options not kept"}, Case{true, "options kept, nothing stored"}}) {
        SCOPED_TRACE(c.what);
        setPersistOptions(c.persist);
        // A new model for each case keeps the options of the previous one from leaking into this
        // one.
        model = std::make_unique<GmModel>();
        makeTool();
        engine.clearCalls();
        open();
        if (!c.persist) engineDefaults = zv::edgeParameters(model->segmentationStuff()->session);
        EDOs& o = options();
        // The slider is the engine's fraction as a percentage plus one, so a sensitivity of 0.09
        // would be shown as 10.
        EXPECT_EQ(o.sensitivity.defaultValue, qRound(engineDefaults.sensitivity * 100 + 1));
        EXPECT_EQ(o.width.defaultValue, engineDefaults.width);
        // With options kept but nothing stored, the panel starts from its own values, 10 and 8.
        // The defaults must still be those of the engine, since the Defaults button goes back to
        // them.
        const int sensitivity = c.persist ? 10 : o.sensitivity.defaultValue;
        const int width = c.persist ? 8 : o.width.defaultValue;
        EXPECT_EQ(o.sensitivity.value, sensitivity);
        EXPECT_EQ(o.width.value, width);
        EXPECT_EQ(o.sensitivity.applied, sensitivity);
        // Undoes the slider's scale, so 10 becomes 0.09. The detour through float reproduces the
        // rounding of the recorded argument, without which the texts would differ in the last
        // digits. Contrast fills the low byte and texture the next: contrast 3 with texture 2
        // would be 515.
        EXPECT_TRUE(engine.calls().contains(QStringLiteral("setEdgeParameters(%1,%2,%3)")
                                                .arg(double(float(sensitivity - 1) * 0.01f))
                                                .arg(width)
                                                .arg(o.contrast.value | (o.texture.value << 8))));
        EXPECT_EQ(panel().sensitivitySlider()->value(), sensitivity);
        EXPECT_EQ(panel().widthSpinBox()->value(), width);
        // "Defaults" offers the engine's values exactly when they are not in use.
        EXPECT_EQ(panel().defaultsButton()->isEnabled(), o.anyNonDefault());
        model->closeImage();
        waitIdle(*thread);
        tool.reset();
    }
}

TEST_F(EdgeFindingTest, MovingTheSliderRelabelsAndStartsANewAnalysis)
{
    makeTool();
    open();
    QSignalSpy begun(model.get(), &GmModel::imageAnalysisHasBegun);
    engine.clearCalls();
    panel().sensitivitySlider()->setValue(37);
    EXPECT_EQ(panel().sensitivityLabel()->text(), "Number of Edges:    37 %");
    // The start is announced within setValue() itself, before the engine has done anything, so no
    // waiting is needed for this count.
    EXPECT_EQ(begun.count(), 1);
    EXPECT_EQ(options().sensitivity.applied, 37);
    // Comes without waiting for the analysis of 37, so a change must be accepted while another may
    // still be running.
    panel().sensitivitySlider()->setValue(38);
    EXPECT_EQ(begun.count(), 2);
    ASSERT_TRUE(waitIdle(*thread));
    // Only the last value is looked for in the engine's record: slider 38 is passed as 0.37. It
    // can be checked only once the queue is empty.
    EXPECT_TRUE(engine.calls().contains(QStringLiteral("setEdgeParameters(%1,%2,%3)")
                                            .arg(double(float(38 - 1) * 0.01f))
                                            .arg(options().width.applied)
                                            .arg(options().contrast.applied | (options().texture.applied << 8))));
}

TEST_F(EdgeFindingTest, DefaultsIsOfferedOnlyWhileAValueDiffers)
{
    makeTool();
    open();
    QToolButton* defaults = panel().defaultsButton();
    EXPECT_FALSE(defaults->isEnabled());
    // An offset from the default, not a fixed number, makes sure that the value differs whatever
    // the engine's default is.
    panel().widthSlider()->setValue(options().width.defaultValue + 2);
    EXPECT_TRUE(defaults->isEnabled());
    defaults->click();
    EXPECT_FALSE(defaults->isEnabled());
    // The click must reach the applied value as well as the spin box, or the panel would show a
    // default that the analysis does not use.
    EXPECT_EQ(options().width.applied, options().width.defaultValue);
    EXPECT_EQ(panel().widthSpinBox()->value(), options().width.defaultValue);
}

TEST_F(EdgeFindingTest, TheWidthKeepsItsSizeInImagePixelsAcrossDivisors)
{
    makeTool();
    model->setResolutionFromPixelCount(5000000);  // divisor 2
    // No photograph is open and none is needed: a slider takes setValue() even while it is
    // disabled.
    panel().widthSlider()->setValue(3);
    // The slider counts pixels of the reduced image, so 3 at divisor 2 is 6 pixels of the full
    // image. That product is the lasting value; the slider is worked out from it again at each
    // change of divisor.
    EXPECT_EQ(options().widthInImageCoords, 6);
    model->setResolutionFromPixelCount(16000004);  // divisor 8
    // 6 / 8 is below one and is raised to the minimum of 1. The 6 must survive this: recomputing
    // it from the slider would make it 8.
    EXPECT_EQ(options().width.value, 1);
    model->setResolutionFromPixelCount(16000000);  // divisor 4
    // 6 / 4 is 1.5 and is cut to 1, not rounded up.
    EXPECT_EQ(options().width.value, 1);
    model->setResolutionFromPixelCount(100);  // divisor 1
    // Back at full size the original 6 returns, which proves that the two coarser steps lost
    // nothing.
    EXPECT_EQ(options().width.value, 6);
    EXPECT_EQ(panel().widthSlider()->value(), 6);
    model->setResolutionFromPixelCount(5000000);
    panel().widthSlider()->setValue(20);
    model->setResolutionFromPixelCount(100);
    // 20 at divisor 2 is 40 image pixels, more than the slider holds, so it stops at 32.
    EXPECT_EQ(options().width.value, 32);
}

TEST_F(EdgeFindingTest, WithoutAPhotographThePanelAndItsButtonsAreDisabled)
{
    makeTool();
    EXPECT_FALSE(panel().sensitivityRow()->isEnabled());
    EXPECT_FALSE(panel().defaultsButton()->isEnabled());
    open();
    EXPECT_TRUE(panel().sensitivityRow()->isEnabled());
    model->closeImage();
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_FALSE(panel().sensitivityRow()->isEnabled());
    EXPECT_FALSE(panel().defaultsButton()->isEnabled());
    // The segmentation belongs to the closed photograph, so the panel must let go of its pointer.
    EXPECT_EQ(panel().segmentation(), nullptr);
}

TEST_F(EdgeFindingTest, TheOverlayShowsTheEnginesEdgesWhereTheyAre)
{
    makeTool();
    // Red on the left, blue on the right: one vertical border at x = 80.
    QImage picture(160, 100, QImage::Format_ARGB32);
    picture.fill(QColor(40, 70, 200));
    // The painter is a temporary that ends with this statement, so the picture is no longer being
    // painted on when it is opened.
    QPainter(&picture).fillRect(QRect(0, 0, 80, 100), QColor(220, 40, 30));
    open(picture);
    const SegmentationStuff& s = *model->segmentationStuff();
    ASSERT_FALSE(s.edgeOverlay.isEmpty());
    bool vertical = false;
    for (const QPolygonF& line : s.edgeOverlay) {
        const QRectF r = line.boundingRect();
        // The engine need not place the edge to the pixel: a line passes if it is at most 3 wide,
        // covers at least half the height and lies within 3 of the border.
        if (r.width() <= 3 && r.height() >= 50 && qAbs(r.center().x() - 80) <= 3) vertical = true;
    }
    EXPECT_TRUE(vertical);
    EXPECT_GT(s.edgeBounds.height(), s.edgeBounds.width());
}

TEST_F(EdgeFindingTest, TheFKeySelectsFloodEraseWhileTheOptionsToolStaysOffScreen)
{
    makeTool();
    DeleteExactTool erase;
    DeleteLocalTool flood;
    open();
    // Starting from another tool makes the later switch to Flood Erase visible.
    erase.installSlot();
    // A disabled action does not answer its shortcut, so without this the key press below would
    // fail for the wrong reason.
    ASSERT_TRUE(flood.action()->isEnabled());
    EXPECT_EQ(tool->action()->shortcut(), QKeySequence(QStringLiteral("F")));

    QWidget* window = env.window.get();
    auto* layout = new QVBoxLayout(window);
    auto* palette = new QToolBar();
    palette->addAction(erase.action());
    palette->addAction(flood.action());
    layout->addWidget(palette);
    // The options tool bar keeps the options tools' actions, hidden.
    auto* optionsBar = new QToolBar();
    optionsBar->addAction(tool->action());
    layout->addWidget(optionsBar);
    optionsBar->hide();
    window->show();
    window->activateWindow();
    // Shortcuts are delivered to the active window only, so the key must not be sent before the
    // window system has activated it.
    ASSERT_TRUE(waitForActive(window));

    QTest::keyClick(window, Qt::Key_F);
    EXPECT_EQ(GmTool::currentTool(), &flood);

    // Were the options tool's action on screen too, F would be ambiguous.
    erase.installSlot();
    optionsBar->show();
    QTest::keyClick(window, Qt::Key_F);
    // With two visible claimants Qt triggers neither action, so the tool set just before stays
    // current.
    EXPECT_EQ(GmTool::currentTool(), &erase);
    window->hide();
}

TEST_F(EdgeFindingTest, APatchWithItsOwnEdgeFindingTakesThePanelAwayWhileItIsActive)
{
    makeTool();
    open();
    auto* patch = new RectRegion(model.get(), QRectF(100, 20, 40, 30));
    model->appendRegion(patch);
    ASSERT_TRUE(waitIdle(*thread));
    patch->makeActive();
    // An active patch alone does not disable the panel; it does so only once it has edge finding
    // of its own.
    EXPECT_TRUE(panel().sensitivityRow()->isEnabled());
    // the patch switches its own edge finding on, and says so through the model
    patch->segmentationStuff().ownEdgeFinding = true;
    emit model->ownSmegStatusChanged(patch);
    EXPECT_FALSE(panel().sensitivityRow()->isEnabled());
    model->setActiveRegion(nullptr, 1);
    EXPECT_TRUE(panel().sensitivityRow()->isEnabled());
    // Activating the patch again must be enough by itself: the panel looks at the patch's flag at
    // each change of the active region, not only when the status signal arrives.
    patch->makeActive();
    EXPECT_FALSE(panel().sensitivityRow()->isEnabled());
}
