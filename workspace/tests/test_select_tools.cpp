// The four select tools on the real engine: what a stroke submits, when
// nothing is submitted, when each tool is available, and their texts.

#include "ToolTestSupport.h"
#include "WorkspaceTestSupport.h"
#include "model/GmModel.h"
#include "model/GmRegion.h"
#include "model/GmStatusArray.h"
#include "model/SegmentationStuff.h"
#include "model/SnSourceImage.h"
#include "shapes/Brushing.h"
#include "shapes/GmBrushing.h"
#include "tools/SelectTools.h"

#include <QAction>
#include <QKeyEvent>
#include <QSlider>
#include <QSpinBox>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace tooltest;
using namespace wstest;

namespace {

// Drives the tools through GmTool's static routing, as mouse and key events would reach them, and
// reads the outcome from the engine's recorded calls, the model's stroke list and the status view.
// Selections are made on the engine thread, so a test waits for it to be idle before judging what
// was or wasn't submitted.
class SelectToolTest : public ::testing::Test {
protected:
    ToolEnvironment env;
    RecordingEngine engine;
    std::unique_ptr<ZorvecThread> thread = std::make_unique<ZorvecThread>();
    std::unique_ptr<GmModel> model = std::make_unique<GmModel>();
    std::unique_ptr<DeleteExactTool> erase;
    std::unique_ptr<DeleteLocalTool> flood;
    std::unique_ptr<ComplexExactTool> blend;
    std::unique_ptr<EraseExactTool> restore;

    // The thread and the model exist by now, as member initialisers, so the tools are built on top
    // of them. The brush size is static and outlives a test, hence the reset; opening a photograph
    // then sets it anew.
    void SetUp() override
    {
        erase = std::make_unique<DeleteExactTool>();
        flood = std::make_unique<DeleteLocalTool>();
        blend = std::make_unique<ComplexExactTool>();
        restore = std::make_unique<EraseExactTool>();
        BrushingTool::setBrushSize(6);
    }

    // Order matters: the image is closed and the engine thread drained while the tools and model
    // still exist, then the tools go before the model and the model before the thread.
    void TearDown() override
    {
        if (model) model->closeImage();
        waitIdle(*thread);
        erase.reset();
        flood.reset();
        blend.reset();
        restore.reset();
        model.reset();
        thread.reset();
    }

    // Opens the photograph, with the image analysis at session begin unless told otherwise.
    void open(bool analyse = true)
    {
        // Connected before setImage, or the signal for this photograph's session would be missed.
        // The model is also the context object, so the connection and its raw pointer end with it.
        if (analyse)
            QObject::connect(model.get(), &GmModel::sessionHasBegun, model.get(),
                             [m = model.get()] { m->segmentationStuff()->analyse(nullptr); });
        ASSERT_TRUE(model->setImage(new SnSourceImage(twoColourPhoto(), QStringLiteral("test.png")), nullptr, 1));
        ASSERT_TRUE(waitIdle(*thread));
    }

    QStringList selections() const
    {
        // Keeps the entries that begin with "select(", so analysis and other recorded calls don't
        // upset the comparisons.
        QStringList s = engine.calls();
        s = s.filter(QRegularExpression(QStringLiteral("^select\\(")));
        return s;
    }

    void stroke(GmTool& tool, QList<QPointF> points)
    {
        // The first point is the press, the last the release, and those between are moves; two
        // points therefore make a stroke with no move at all. The list must not be empty. Events
        // go to the current tool, so the tool is installed and checked first.
        tool.installSlot();
        ASSERT_EQ(GmTool::currentTool(), &tool);
        QMouseEvent p = press();
        GmTool::routeMousePress(&p, points.first());
        for (int i = 1; i < points.size() - 1; ++i) {
            QMouseEvent m = move();
            GmTool::routeMouseMove(&m, points.at(i));
        }
        QMouseEvent r = release();
        GmTool::routeMouseRelease(&r, points.last());
    }
};

}  // namespace

TEST_F(SelectToolTest, AClickWithoutMovementSubmitsOneSelectionWithTheToolsModeAndFlag)
{
    open();
    struct Case {
        SelectTool* tool;
        const char* call;
    };
    // Blend and Restore depend on which statuses the image holds. This test doesn't connect the
    // status array's signal to them, so they are given leave by hand.
    for (SelectTool* t : std::initializer_list<SelectTool*>{blend.get(), restore.get()}) t->setStatusesAllowUse(true);
    // Erase and Flood Erase share the second number, 4, and differ in the first; the other three
    // tools share a first number of 0 and differ in the second.
    const Case cases[] = {{erase.get(), "select(0,4,15)"},
                          {flood.get(), "select(1,4,15)"},
                          {blend.get(), "select(0,8,15)"},
                          {restore.get(), "select(0,2,15)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool->name().toStdString());
        // The record accumulates, so without this each case would also see the selections of those
        // before it.
        engine.clearCalls();
        stroke(*c.tool, {QPointF(60, 60), QPointF(60, 60)});
        // Checked before the wait: the tool lets go of its stroke at the release, not when the
        // engine has finished.
        EXPECT_EQ(c.tool->stroke(), nullptr);
        ASSERT_TRUE(waitIdle(*thread));
        EXPECT_EQ(selections(), QStringList({c.call}));
    }
}

TEST_F(SelectToolTest, AnEraseDragDeletesThePixelsUnderTheStroke)
{
    open();
    // Must follow open(), because a new photograph sets the shared size itself.
    BrushingTool::setBrushSize(10);
    stroke(*erase, {QPointF(10, 10), QPointF(40, 10), QPointF(80, 10)});
    ASSERT_TRUE(waitIdle(*thread));
    const QImage& view = model->statusArray()->statusView();
    // Column 50 lies between the points at 40 and 80, and a width of 10 reaches only about 5 to
    // either side of each, so this pixel is deleted only if the points are joined by a line. Row
    // 100 is far from the stroke and keeps its status. The mask leaves the low four bits, where
    // the status is.
    EXPECT_EQ(view.constScanLine(10)[50] & 15, 4);
    EXPECT_EQ(view.constScanLine(100)[50] & 15, 2);
}

// The pixels a stroke's bitmap holds on one working row.
int paintedOnRow(const Brushing& bits, int row)
{
    // On the row through the centre of a single click this count is the brush's diameter, which is
    // how the tests measure the width.
    int n = 0;
    for (int x = 0; x < bits.width(); ++x) n += bits.pixelIndex(x, row) == 1 ? 1 : 0;
    return n;
}

TEST_F(SelectToolTest, TheSharedSizeControlSetsEveryToolsStrokeWidthAndTheModelShowsTheStroke)
{
    open();
    QSlider* slider = BrushingTool::brushSizeSlider();
    QSpinBox* spin = BrushingTool::brushSizeSpinBox();
    ASSERT_TRUE(slider && spin);
    struct Case {
        const char* how;
        std::function<void()> change;
        int size;
        SelectTool* tool;
    };
    // The cases run in order and build on each other: the key press starts from the size the
    // slider left. It adds one, grows the sum by 3% and rounds, so a size of 30 would become 31 *
    // 1.03 + 0.5 = 32.43, cut to 32.
    const Case cases[] = {
        {"spin box", [&] { spin->setValue(20); }, 20, erase.get()},
        {"slider", [&] { slider->setValue(30); }, BrushingTool::sizeForSlider(30), flood.get()},
        {"] key", [&] { erase->increaseBrushSizeSlot(); }, int((BrushingTool::sizeForSlider(30) + 1) * 1.03 + 0.5),
         erase.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        c.change();
        // The spin box has to follow whichever control made the change.
        ASSERT_EQ(spin->value(), c.size);
        c.tool->installSlot();
        QMouseEvent p = press();
        GmTool::routeMousePress(&p, QPointF(80, 60));
        GmBrushing* stroke = c.tool->stroke();
        ASSERT_NE(stroke, nullptr);
        EXPECT_EQ(model->strokes(), QList<GmBrushing*>({stroke}));
        // Measured between press and release, while the tool still holds the stroke. One pixel of
        // tolerance allows for how the round edge falls on the grid.
        EXPECT_NEAR(paintedOnRow(stroke->brushing(), 60), c.size, 1);
        QMouseEvent r = release();
        GmTool::routeMouseRelease(&r, QPointF(80, 60));
        // The stroke shows until its selection has been made.
        ASSERT_TRUE(waitIdle(*thread));
        EXPECT_TRUE(model->strokes().isEmpty());
    }
}

TEST_F(SelectToolTest, ANewPhotographSetsTheSharedSizeToATenthOfItsSmallerSide)
{
    // The smaller side is 600, so the size becomes 60; a tenth of the width would give 90.
    ASSERT_TRUE(model->setImage(new SnSourceImage(twoColourPhoto(900, 600), QStringLiteral("wide.png")), nullptr, 1));
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(BrushingTool::brushSizeSpinBox()->value(), 60);
    EXPECT_EQ(BrushingTool::brushSizeSlider()->value(), BrushingTool::sliderForSize(60));
    erase->installSlot();
    QMouseEvent p = press();
    GmTool::routeMousePress(&p, QPointF(300, 300));
    ASSERT_NE(erase->stroke(), nullptr);
    EXPECT_NEAR(paintedOnRow(erase->stroke()->brushing(), 300), 60, 1);
    // Drops the open stroke so that the test doesn't end in the middle of one.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    GmTool::routeKeyPress(&escape);
}

TEST_F(SelectToolTest, EscapeDuringAStrokeSubmitsNothing)
{
    open();
    engine.clearCalls();
    erase->installSlot();
    QMouseEvent p = press(), m = move(), r = release();
    GmTool::routeMousePress(&p, QPointF(20, 20));
    GmTool::routeMouseMove(&m, QPointF(40, 40));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    GmTool::routeKeyPress(&escape);
    EXPECT_EQ(erase->stroke(), nullptr);
    EXPECT_TRUE(model->strokes().isEmpty());
    // The button still comes up after Escape, and that release must not submit the dropped stroke
    // either.
    GmTool::routeMouseRelease(&r, QPointF(40, 40));
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_TRUE(selections().isEmpty());
    // The tool is still current: Escape only dropped the stroke.
    EXPECT_EQ(GmTool::currentTool(), erase.get());
}

TEST_F(SelectToolTest, AStrokeThatPaintsNothingSubmitsNothing)
{
    open();
    engine.clearCalls();
    // The whole path runs far outside the image, so press and release both happen but the bitmap
    // stays empty.
    stroke(*erase, {QPointF(-500, -500), QPointF(-400, -500)});
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_TRUE(selections().isEmpty());
}

TEST_F(SelectToolTest, ASwitchOfToolInTheMiddleOfAStrokeDropsIt)
{
    open();
    engine.clearCalls();
    erase->installSlot();
    QMouseEvent p = press(), r = release();
    GmTool::routeMousePress(&p, QPointF(20, 20));
    // The release below now reaches Flood Erase, which never saw a press, while Erase has lost its
    // stroke. Neither may submit.
    flood->installSlot();
    GmTool::routeMouseRelease(&r, QPointF(30, 30));
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_TRUE(selections().isEmpty());
    EXPECT_TRUE(model->strokes().isEmpty());
}

TEST_F(SelectToolTest, FloodEraseWaitsForTheAnalysis)
{
    EXPECT_FALSE(flood->action()->isEnabled());
    open(false);
    EXPECT_FALSE(flood->action()->isEnabled());
    EXPECT_TRUE(erase->action()->isEnabled());

    // Cancelled before it produced a segmentation: disabled again once the
    // engine thread reports its new state.
    engine.slowAnalysis = true;
    model->segmentationStuff()->analyse(nullptr);
    // Asking for the analysis is enough to enable the tool; it doesn't wait for the result.
    EXPECT_TRUE(flood->action()->isEnabled());
    // Makes sure the cancel strikes a running analysis rather than one still waiting in the queue.
    ASSERT_TRUE(waitUntil([&] { return engine.analysisRunning.load(); }));
    thread->cancelCommandsSlot();
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_FALSE(flood->action()->isEnabled());

    engine.slowAnalysis = false;
    model->segmentationStuff()->analyse(nullptr);
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_TRUE(flood->action()->isEnabled());
}

TEST_F(SelectToolTest, AFreshPhotographDisablesRestoreAndBlendUntilAnEraseLeavesDeletePixels)
{
    // Connected before open(), so the tools also hear what the fresh photograph's statuses are.
    // Erase and Flood Erase are connected too, to show that the same signal leaves them enabled.
    for (SelectTool* t : std::initializer_list<SelectTool*>{erase.get(), flood.get(), blend.get(), restore.get()})
        QObject::connect(model->statusArray(), &GmStatusArray::statusesPresentChanged, t,
                         &SelectTool::statusesPresentSlot);
    open();
    EXPECT_TRUE(erase->action()->isEnabled());
    EXPECT_TRUE(flood->action()->isEnabled());
    EXPECT_FALSE(blend->action()->isEnabled());
    EXPECT_FALSE(restore->action()->isEnabled());
    stroke(*erase, {QPointF(5, 5), QPointF(25, 5)});
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_TRUE(blend->action()->isEnabled());
    EXPECT_TRUE(restore->action()->isEnabled());
}

TEST_F(SelectToolTest, EachToolCarriesItsTipAndWhatsThisText)
{
    struct Case {
        SelectTool* tool;
        const char* text;
        const char* shortcut;
        const char* tip;
    };
    // Blend's tip calls it Touch-Up, and its key is T; the name and the action's text remain
    // "Blend".
    const Case cases[] = {
        {erase.get(), "Erase", "E", "<b>Erase</b>&mdash;Manually brush away unwanted areas of the image (E)"},
        {flood.get(), "Flood Erase", "F", "<b>Flood Erase</b>&mdash;Brush away unwanted regions outlined in blue (F)"},
        {blend.get(), "Blend", "T", "<p><b>Touch-Up</b>&mdash;Automatically chooses what to erase or restore. (T)</p>"},
        {restore.get(), "Restore", "R", "<b>Restore</b>&mdash;Restores parts of the image previously brushed away (R)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.tool->name(), c.text);
        EXPECT_EQ(c.tool->action()->text(), c.text);
        EXPECT_EQ(c.tool->action()->shortcut(), QKeySequence(QString::fromLatin1(c.shortcut)));
        EXPECT_EQ(c.tool->action()->toolTip(), c.tip);
        // The help text is the name in a bold paragraph followed by the tip unchanged.
        EXPECT_EQ(c.tool->action()->whatsThis(), QStringLiteral("<p><b>%1</b></p>").arg(c.text) + c.tip);
    }
    EXPECT_EQ(erase->strokeColour(), QColor(255, 0, 0));
    EXPECT_EQ(blend->brushCursorColour(), QColor(0, 0, 255));
    EXPECT_EQ(restore->strokeColour(), QColor(160, 160, 164));
}

TEST_F(SelectToolTest, AStrokeBegunOutsideTheActivePatchAppliesToTheImageAndGivesThePatchBack)
{
    open();
    // The patch covers the top-left quarter.
    auto* patch = new RectRegion(model.get(), QRectF(0, 0, 80, 60));
    model->appendRegion(patch);
    ASSERT_TRUE(waitIdle(*thread));
    ASSERT_NE(patch->segmentationStuff().session, nullptr);
    QStringList changes;
    // The lambda below refers to locals of this test, and TearDown closes the image after they are
    // gone, so a later signal must not reach it.
    QObject context;  // ends the connection with the test body
    QObject::connect(model.get(), &GmModel::activeRegionChanged, &context, [&](GmRegion* region, int permanence) {
        changes.append(QStringLiteral("%1:%2").arg(region == patch ? "patch" : "none").arg(permanence));
    });

    struct Case {
        const char* what;
        QPointF at;
        bool escape;
        QStringList changes;
    };
    // The patch is 80 by 60, so (40, 100) is outside by its height alone. A stroke outside
    // suspends the patch with permanence 0 and gives it back with 2; one inside changes nothing.
    // The Escape case uses a spot of its own, since the case before leaves (120, 100) deleted and
    // this one must find its pixel kept.
    const Case cases[] = {
        {"inside", QPointF(20, 20), false, {}},
        {"outside", QPointF(120, 100), false, {"none:0", "patch:2"}},
        {"outside, then Escape", QPointF(40, 100), true, {"none:0", "patch:2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comes before the clear, so the test's own activation is not counted among the changes.
        model->setActiveRegion(patch, 1);
        changes.clear();
        engine.clearCalls();
        erase->installSlot();
        QMouseEvent p = press(), r = release();
        GmTool::routeMousePress(&p, c.at);
        if (c.escape) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            GmTool::routeKeyPress(&escape);
        }
        GmTool::routeMouseRelease(&r, c.at);
        ASSERT_TRUE(waitIdle(*thread));
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(model->activeRegion(), patch);
        // The patch must be handed back whether the stroke ended in a release or in Escape.
        EXPECT_EQ(erase->suspendedPatch(), nullptr);
        EXPECT_EQ(selections().size(), c.escape ? 0 : 1);
        const int status = model->statusArray()->statusView().pixelIndex(c.at.toPoint()) & 15;
        EXPECT_EQ(status, c.escape ? ZvStatusKeep : ZvStatusDelete);
    }
}

// With a patch of its own edge finding active, Flood Erase waits for the
// patch's own analysis, whatever the image's.
TEST_F(SelectToolTest, FloodEraseInAPatchWithItsOwnEdgeFindingWaitsForThePatchsAnalysis)
{
    open();
    ASSERT_TRUE(flood->action()->isEnabled());
    auto* patch = new RectRegion(model.get(), QRectF(0, 0, 80, 60));
    model->appendRegion(patch);
    ASSERT_TRUE(waitIdle(*thread));
    // Set before the patch becomes active, so the activation already finds the patch relying on
    // its own analysis, which hasn't been made yet.
    patch->segmentationStuff().ownEdgeFinding = true;
    model->setActiveRegion(patch, 1);
    EXPECT_FALSE(flood->action()->isEnabled());
    EXPECT_TRUE(erase->action()->isEnabled());
    // With no patch active the image's analysis counts again; the patch's lack of one hasn't
    // disturbed it.
    model->setActiveRegion(nullptr, 1);
    EXPECT_TRUE(flood->action()->isEnabled());

    model->setActiveRegion(patch, 1);
    patch->segmentationStuff().analyse(nullptr);
    ASSERT_TRUE(waitIdle(*thread));
    // A requested analysis already enables the tool, so the finished segmentation is checked
    // separately before the action is.
    ASSERT_TRUE(zv::hasSegmentation(patch->segmentationStuff().segmentationSession));
    EXPECT_TRUE(flood->action()->isEnabled());
}
