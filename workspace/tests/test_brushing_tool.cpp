// The shared brush-size panel: the square-root scale between slider and
// size, the "]" and "[" steps, the stored size and the pen's pressure.

#include "ToolTestSupport.h"
#include "model/GmModel.h"
#include "shapes/GmBrushing.h"
#include "tools/BrushingTool.h"
#include "tools/SelectTools.h"

#include <QPointingDevice>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTabletEvent>
#include <gtest/gtest.h>

using namespace tooltest;

namespace {

// A brush that needs no photograph and throws its strokes away.
class ScratchBrush : public BrushingTool {
public:
    ScratchBrush() : BrushingTool(QStringLiteral("Scratch"), QStringLiteral("Scratch"), QIcon(), QString(), QString())
    {
        // brushPanel() hands out the panel that the erase and restore tools use as well, so this
        // brush reads and changes the same size as they do.
        setOptionsPanel(brushPanel(this));
        // The pen tests start the tool through its action, and QAction ignores trigger() while it
        // is disabled, so the enabled state has to be settled here.
        setEnabledSlot();
    }
    QColor strokeColour() const override { return Qt::black; }
    QWidget* createToolPage() override { return nullptr; }
    // The stroke is made on the first call and kept, so a second call before strokeEnded() returns
    // the same Brushing. The tool keeps ownership: the returned pointer is good only until
    // strokeEnded() deletes the stroke.
    Brushing* strokeBegun(QPointF) override
    {
        if (!m_stroke) m_stroke = new GmBrushing(strokeColour());
        return &m_stroke->brushing();
    }
    void strokeEnded() override
    {
        ++ended;
        delete m_stroke;
        // Without the null, the next strokeBegun() would skip the creation and return a Brushing
        // inside the deleted stroke.
        m_stroke = nullptr;
    }
    // Counts strokeEnded() calls, which lets the pen test prove that a routed release really
    // reached this tool.
    int ended = 0;
};

// Members are built from top to bottom and destroyed in reverse, so the environment and the model
// exist before the first tool and outlive the last one. All three tools share one size, which is
// why the tests can set it statically and step it through any of them.
class BrushingToolTest : public ::testing::Test {
protected:
    ToolEnvironment env;
    GmModel model;
    DeleteExactTool erase;
    EraseExactTool restore;
    ScratchBrush scratch;

    QSlider* slider() const { return BrushingTool::brushSizeSlider(); }
    QSpinBox* spin() const { return BrushingTool::brushSizeSpinBox(); }
};

// Builds a pen event with its tip down. A move reports NoButton as the button that changed, while
// the set of held buttons still has the left one, as Qt does for a drag.
QTabletEvent penEvent(const QPointingDevice* device, QEvent::Type type, double pressure)
{
    return QTabletEvent(type, device, QPointF(5, 5), QPointF(5, 5), pressure, 0, 0, 0, 0, 0, Qt::NoModifier,
                        type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton, Qt::LeftButton);
}

}  // namespace

TEST_F(BrushingToolTest, TheSliderAndTheSizeFollowEachOtherOnASquareRootScale)
{
    ASSERT_TRUE(slider() && spin());
    const std::pair<int, int> sliderToSize[] = {{0, 1}, {10, 4}, {50, 100}, {100, 399}};
    for (auto [position, size] : sliderToSize) {
        slider()->setValue(position);
        EXPECT_EQ(spin()->value(), size) << "slider " << position;
        EXPECT_EQ(BrushingTool::brushSize(), size);
    }
    // The way back is not the exact inverse: slider 50 gives size 100, yet size 100 puts the
    // slider at 49. The size must still read 100 afterwards, so the slider's new position must not
    // be converted back into a size.
    const std::pair<int, int> sizeToSlider[] = {{1, 0}, {100, 49}, {400, 99}};
    for (auto [size, position] : sizeToSlider) {
        BrushingTool::setBrushSize(size);
        EXPECT_EQ(slider()->value(), position) << "size " << size;
        EXPECT_EQ(BrushingTool::brushSize(), size);
    }
}

TEST_F(BrushingToolTest, MovingTheSliderAnnouncesItThroughTheModel)
{
    QSignalSpy moved(&model, &GmModel::brushSizeSliderMoved);
    // This spy also covers the slider move below, so the single cursorChanged counted at the end
    // is the total for both changes.
    QSignalSpy cursor(&model, &GmModel::cursorChanged);
    slider()->setValue(30);
    EXPECT_EQ(moved.count(), 1);
    BrushingTool::setBrushSize(20);
    EXPECT_EQ(cursor.count(), 1);
}

TEST_F(BrushingToolTest, TheBracketKeysStepTheSizeByThreePercentWithinOneTo400)
{
    struct Case {
        int from;
        bool increase;
        int to;
    };
    // At 100 the step is 4, one more than the bare 3 percent, giving 104 and 96. At 1 the
    // percentage alone would round away, yet the size still grows to 2. The cases 400 up and 1
    // down stay put at the limits.
    const Case cases[] = {{1, true, 2}, {100, true, 104}, {400, true, 400}, {100, false, 96}, {1, false, 1}};
    for (const Case& c : cases) {
        BrushingTool::setBrushSize(c.from);
        if (c.increase)
            erase.increaseBrushSizeSlot();
        else
            erase.decreaseBrushSizeSlot();
        EXPECT_EQ(BrushingTool::brushSize(), c.to) << c.from << (c.increase ? " ]" : " [");
    }
}

TEST_F(BrushingToolTest, AllBrushingToolsShowTheOneSharedPanel)
{
    EXPECT_NE(erase.optionsPanel(), nullptr);
    EXPECT_EQ(erase.optionsPanel(), restore.optionsPanel());
    // The spin box holds the value without being shown; the slider is the visible control.
    EXPECT_TRUE(spin()->isHidden());
    // The object name is also the settings key under which the size is stored, so renaming it
    // would lose the stored size.
    EXPECT_EQ(spin()->objectName(), "ToolOptions/Common/Size");
}

TEST_F(BrushingToolTest, APenSetsTheSizeByItsPressureUntilTheStrokeEnds)
{
    QSettings().setValue(QStringLiteral("Preferences/UseTabletPressure"), true);
    QPointingDevice pen(QStringLiteral("pen"), 7, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    // Makes the scratch brush the current tool, so that the mouse press and release routed below
    // go to it.
    scratch.action()->trigger();
    BrushingTool::setBrushSize(10);

    // A press can arrive with no pressure yet. It must not switch the pressure on, or the brush
    // would shrink to nothing before the pen bears down.
    QTabletEvent zero = penEvent(&pen, QEvent::TabletPress, 0.0);
    BrushingTool::routeTabletEvent(&zero);
    EXPECT_FALSE(BrushingTool::penPressureActive());
    EXPECT_EQ(BrushingTool::brushSize(), 10);

    QTabletEvent quarter = penEvent(&pen, QEvent::TabletMove, 0.25);
    BrushingTool::routeTabletEvent(&quarter);
    // Left unaccepted on purpose: Qt then synthesizes the mouse event from which the stroke itself
    // is painted.
    EXPECT_FALSE(quarter.isAccepted());
    EXPECT_TRUE(BrushingTool::penPressureActive());
    // 10 * 0.25 is 2.5, which reads as 3. The plain size of 10 is kept aside and comes back at the
    // end of the stroke.
    EXPECT_EQ(BrushingTool::brushSize(), 3);

    // A pressure of 0 changes nothing more.
    BrushingTool::routeTabletEvent(&zero);
    EXPECT_TRUE(BrushingTool::penPressureActive());

    // The release of the stroke ends the pressure: the mouse paints at the plain size.
    QMouseEvent p = press(), r = release();
    GmTool::routeMousePress(&p, QPointF(1, 1));
    GmTool::routeMouseRelease(&r, QPointF(1, 1));
    EXPECT_EQ(scratch.ended, 1);
    EXPECT_FALSE(BrushingTool::penPressureActive());
    EXPECT_EQ(BrushingTool::brushSize(), 10);
}

TEST_F(BrushingToolTest, APenIsIgnoredWhenPressureIsNotWanted)
{
    QSettings().setValue(QStringLiteral("Preferences/UseTabletPressure"), false);
    QPointingDevice pen(QStringLiteral("pen"), 8, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    scratch.action()->trigger();
    BrushingTool::setBrushSize(10);
    // Were the pressure used, this move would halve the size from 10 to 5.
    QTabletEvent half = penEvent(&pen, QEvent::TabletMove, 0.5);
    BrushingTool::routeTabletEvent(&half);
    EXPECT_EQ(BrushingTool::brushSize(), 10);
    QSettings().remove(QStringLiteral("Preferences/UseTabletPressure"));
}

TEST(BrushSizeStore, AFreshInstallationStartsAtSizeOneAndTheSizeIsKeptWhenTheLastToolGoes)
{
    // Clears what earlier tests stored, since the first tool reads the stored size when it builds
    // the panel.
    QSettings().remove(QStringLiteral("ToolOptions/Common/Size"));
    {
        // The inner block ends the life of every tool, and with the last one the shared panel,
        // before the stored value is checked.
        ToolEnvironment env;
        GmModel model;
        DeleteExactTool erase;
        EXPECT_EQ(BrushingTool::brushSize(), 1);
        {
            EraseExactTool restore;
            BrushingTool::setBrushSize(42);
        }
        // The first tool to go leaves the shared panel to the others.
        EXPECT_EQ(BrushingTool::brushSize(), 42);
        // Nothing is written while a tool remains; the write belongs to the end of the panel, not
        // to each change or each tool.
        EXPECT_FALSE(QSettings().contains(QStringLiteral("ToolOptions/Common/Size")));
    }
    EXPECT_EQ(QSettings().value(QStringLiteral("ToolOptions/Common/Size")).toInt(), 42);
    // Without a panel the size reads as 10.
    EXPECT_EQ(BrushingTool::brushSize(), 10);
}

TEST(BrushSizeStore, ANewPhotographSuggestsItsSize)
{
    ToolEnvironment env;
    GmModel model;
    DeleteExactTool erase;
    // The signal is emitted by hand, so the link from model to panel is tested without opening a
    // photograph.
    emit model.defaultBrushSizeChanged(60);
    EXPECT_EQ(BrushingTool::brushSize(), 60);
}
