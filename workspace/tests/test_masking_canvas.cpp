// The masking canvas on the real model and engine: zoom and centring
// numbers, the repainted rectangles, and what the layers look like.

#include "ModelFixture.h"
#include "canvas/GmZoomWidget.h"
#include "model/AutoCut.h"
#include "model/ViewTabs.h"
#include "model/WorkspaceHost.h"
#include "options/ViewOptions.h"
#include "prompt/Prompt.h"
#include "testing/ScriptedPrompt.h"
#include "tools/BrushingTool.h"
#include "tools/GmTool.h"
#include "tools/SelectTools.h"
#include "tools/ToolBeep.h"
#include "windows/ImageView.h"

#include <QAction>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <functional>

namespace {

// A light textured ground with a dark object in the middle.
QImage groundWithObject(int width, int height, const QRect& object)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int t = ((x / 4 + y / 4) % 2) * 12;
            image.setPixel(x, y, qRgb(215 + t, 205 + t, 180 + t));
        }
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 30, 90));
    painter.drawEllipse(object);
    return image;
}

class MaskingCanvasTest : public MaskingModelTest {
protected:
    std::unique_ptr<QWidget> viewport;
    GmZoomWidget* canvas = nullptr;
    QList<QRect> repaints;

    void SetUp() override
    {
        MaskingModelTest::SetUp();
        viewport = std::make_unique<QWidget>();
        viewport->resize(1000, 800);
        canvas = new GmZoomWidget(viewport.get());
        canvas->setRepaintObserver([this](const QRect& r) { repaints.append(r); });
        canvas->viewTabChangedSlot(ImageView::CutOutTab);
        viewport->show();
    }

    void TearDown() override
    {
        viewport.reset();
        MaskingModelTest::TearDown();
    }

    bool openPhoto(const QImage& photo)
    {
        if (!open(photo)) return false;
        QCoreApplication::processEvents();
        return true;
    }

    QColor canvasPixelAtImage(const QImage& shot, QPointF imagePoint) const
    {
        const QPoint p = (imagePoint * canvas->zoom()).toPoint() + canvas->imageRect().topLeft();
        return shot.pixelColor(p);
    }
};

void expectColourNear(const QColor& actual, const QColor& expected, int tolerance, const char* what)
{
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << what;
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << what;
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << what;
}

TEST_F(MaskingCanvasTest, FitsANewPhotographIntoMostOfTheView)
{
    ASSERT_TRUE(openPhoto(twoColourPhoto(300, 200, QRect(100, 50, 100, 100))));
    EXPECT_DOUBLE_EQ(canvas->zoom(), 850.0 / 300.0);
    EXPECT_EQ(canvas->zoomedSize(), QSize(850, 566));
    EXPECT_EQ(canvas->size(), QSize(1000, 800));
    EXPECT_EQ(canvas->imageRect(), QRect(75, 117, 850, 566));
}

TEST_F(MaskingCanvasTest, ASmallPhotographStopsAtFourHundredPercent)
{
    ASSERT_TRUE(openPhoto(twoColourPhoto(50, 50, QRect(10, 10, 20, 20))));
    EXPECT_DOUBLE_EQ(canvas->zoom(), 4.0);
    EXPECT_EQ(canvas->imageRect(), QRect(400, 300, 200, 200));
}

TEST_F(MaskingCanvasTest, ZoomStepsAndLimits)
{
    ASSERT_TRUE(openPhoto(twoColourPhoto(300, 200)));
    canvas->setZoom(true, 1.0);
    for (int i = 0; i < 5; ++i) canvas->setZoom(false, 0.8);
    EXPECT_NEAR(canvas->zoom(), 0.32768, 1e-12);
    struct Case {
        double request;
        double result;
    } cases[] = {{0.0, 0.32768}, {-2.0, 0.32768}, {6.0, 4.0}, {0.5, 0.5}};
    for (const Case& c : cases) {
        canvas->setZoom(true, c.request);
        EXPECT_NEAR(canvas->zoom(), c.result, 1e-12) << c.request;
    }
    // Larger than the view: the photograph starts at the canvas's top-left.
    canvas->setZoom(true, 4.0);
    EXPECT_EQ(canvas->size(), QSize(1200, 800));
    EXPECT_EQ(canvas->imageRect(), QRect(0, 0, 1200, 800));
}

TEST_F(MaskingCanvasTest, DirtyRectanglesGrowByTheirHint)
{
    ASSERT_TRUE(openPhoto(twoColourPhoto(300, 200)));
    canvas->setZoom(true, 2.0);
    const QPoint origin = canvas->imageRect().topLeft();
    struct Case {
        DirtyHint hint;
        QRect widget;
    } cases[] = {{1, QRect(QPoint(18, 18), QPoint(31, 31))},
                 {0, QRect(QPoint(20, 20), QPoint(29, 29))},
                 {2, QRect(QPoint(15, 15), QPoint(34, 34))}};
    for (const Case& c : cases) {
        repaints.clear();
        canvas->rectDirtySlot(QRectF(10, 10, 5, 5), c.hint, 0);
        ASSERT_EQ(repaints.size(), 1);
        EXPECT_EQ(repaints.first(), c.widget.translated(origin)) << c.hint;
    }
}

TEST_F(MaskingCanvasTest, LayersShowTheCutOutOverTheBackground)
{
    const QRect object(60, 40, 80, 60);
    ASSERT_TRUE(openPhoto(groundWithObject(200, 140, object)));
    const QColor background(20, 160, 60);
    canvas->setBackgroundColour(background);
    QCoreApplication::processEvents();

    // Erase a band of ground; the engine renders the cut-out and the model
    // reports the repaint.
    repaints.clear();
    ASSERT_TRUE(stroke(QRect(0, 0, 200, 20), 4));
    SnSourceImage* cutout = model->cutoutImage();
    ASSERT_TRUE(waitUntil([&] { return qAlpha(cutout->fullImage().pixel(20, 8)) == 0; }));
    ASSERT_TRUE(waitIdle(*thread));
    QCoreApplication::processEvents();
    QRect repainted;
    for (const QRect& r : repaints) repainted |= r;
    EXPECT_TRUE(repainted.contains(QRect(canvas->imageRect().topLeft(), QSize(int(200 * canvas->zoom()), 20))));

    const QPointF ground(20, 8), inside(100, 70);
    const QColor photoGround = model->photo()->fullImage().pixelColor(20, 8);
    const QColor photoObject = model->photo()->fullImage().pixelColor(100, 70);

    QImage shot = canvas->grab().toImage();
    expectColourNear(canvasPixelAtImage(shot, ground), background, 2, "erased ground, translucency 0");
    expectColourNear(canvasPixelAtImage(shot, inside), photoObject, 4, "object");
    // The margins around the photograph show the background too.
    expectColourNear(shot.pixelColor(3, 3), background, 0, "margin");

    struct Step {
        double share;
        const char* what;
    } steps[] = {{1.0 / 3.0, "translucency 1"}, {2.0 / 3.0, "translucency 2"}, {0.0, "translucency back to 0"}};
    for (const Step& step : steps) {
        canvas->hintOpacityChangedSlot();
        shot = canvas->grab().toImage();
        const QColor expected(qRound(background.red() + (photoGround.red() - background.red()) * step.share),
                              qRound(background.green() + (photoGround.green() - background.green()) * step.share),
                              qRound(background.blue() + (photoGround.blue() - background.blue()) * step.share));
        expectColourNear(canvasPixelAtImage(shot, ground), expected, 3, step.what);
    }

    canvas->showOriginalSlot();
    shot = canvas->grab().toImage();
    expectColourNear(canvasPixelAtImage(shot, ground), photoGround, 3, "show original pressed");
    canvas->showOriginalSlot();
    shot = canvas->grab().toImage();
    expectColourNear(canvasPixelAtImage(shot, ground), background, 2, "show original released");
}

// The edges edge finding found, drawn over the photograph while the switch
// shows them: on two flat halves the outline runs down the border between
// them, at whatever working resolution the engine analysed the photograph.
TEST_F(MaskingCanvasTest, EdgeOutlinesLieOnThePhotographsBorderAtEveryDivisor)
{
    QSettings().remove(QStringLiteral("ViewOptions"));
    ViewOptions row;
    ASSERT_TRUE(row.showEdges());
    QImage halves(640, 480, QImage::Format_ARGB32);
    halves.fill(QColor(235, 140, 40));
    QPainter(&halves).fillRect(320, 0, 320, 480, QColor(70, 170, 80));
    auto isOutline = [](QRgb c) { return qBlue(c) > 220 && qRed(c) < 40 && qGreen(c) < 40; };
    for (int d : {1, 2, 4, 8}) {
        SCOPED_TRACE("divisor " + std::to_string(d));
        model->closeImage();
        ASSERT_TRUE(waitIdle(*thread));
        // A photograph of 4, 8, 16 and 32 megapixels gets the divisor d; the
        // small one here takes the divisor as a restored state does.
        model->setResolutionFromPixelCount(4000000u * unsigned(d));
        ASSERT_EQ(model->resolution(), d);
        ASSERT_TRUE(model->setImage(new SnSourceImage(halves, QStringLiteral("halves.png")), nullptr, 0));
        ASSERT_TRUE(waitIdle(*thread));
        ASSERT_TRUE(zv::hasSegmentation(model->segmentationStuff()->segmentationSession));
        QCoreApplication::processEvents();

        const QImage shot = canvas->grab().toImage();
        const double zoom = canvas->zoom();
        const QPointF corner = canvas->imageRect().topLeft();
        // A working pixel and a half for the engine, a screen pixel for the pen.
        const double tolerance = 1.5 * d + 1.0 / zoom;
        int stray = 0, outlinePixels = 0;
        QPointF firstStray;
        QList<bool> borderDrawn(24, false);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                if (!isOutline(shot.pixel(x, y))) continue;
                ++outlinePixels;
                const QPointF image = (QPointF(x, y) - corner) / zoom;
                const bool withinX = image.x() > -tolerance && image.x() < 640 + tolerance;
                const bool withinY = image.y() > -tolerance && image.y() < 480 + tolerance;
                const bool onBorder = withinY && std::abs(image.x() - 320) <= tolerance;
                const bool onFrame =
                    (withinY && (std::abs(image.x()) <= tolerance || std::abs(image.x() - 640) <= tolerance)) ||
                    (withinX && (std::abs(image.y()) <= tolerance || std::abs(image.y() - 480) <= tolerance));
                if (onBorder && withinY && image.y() >= 0 && image.y() < 480)
                    borderDrawn[qBound(0, int(image.y() / 20), 23)] = true;
                if (!onBorder && !onFrame && stray++ == 0) firstStray = image;
            }
        EXPECT_EQ(stray, 0) << "of " << outlinePixels << " outline pixels, the first off the border at ("
                            << firstStray.x() << ", " << firstStray.y() << ") in the photograph";
        EXPECT_EQ(borderDrawn.count(false), 0)
            << "the border is drawn along " << borderDrawn.count(true) << " of its 24 stretches";
    }
}

TEST_F(MaskingCanvasTest, BackgroundColourIsChosenAndRemembered)
{
    ScriptedPrompt prompt;
    prompt.answerColour(QColor(250, 10, 200));
    canvas->changeBackgroundColourSlot();
    EXPECT_EQ(canvas->backgroundColour(), QColor(250, 10, 200));
    EXPECT_EQ(prompt.unexpected(), 0);
    // Without a photograph the canvas paints its background colour only.
    expectColourNear(canvas->grab().toImage().pixelColor(500, 400), QColor(250, 10, 200), 0, "empty canvas");
    EXPECT_EQ(canvas->sizeHint(), QSize(1000, 800));

    prompt.answerColour(QColor());  // cancelled
    canvas->changeBackgroundColourSlot();
    EXPECT_EQ(canvas->backgroundColour(), QColor(250, 10, 200));

    viewport.reset();
    EXPECT_EQ(QSettings().value(QStringLiteral("GmZoomWidget/backgroundColour_")).toUInt(), 0xFFFA0AC8u);
    QWidget parent;
    GmZoomWidget again(&parent);
    EXPECT_EQ(again.backgroundColour(), QColor(250, 10, 200));
    QSettings().remove(QStringLiteral("GmZoomWidget"));
}

TEST_F(MaskingCanvasTest, DisplayModeFollowsTheTab)
{
    struct Case {
        int tab;
        int mode;
    } cases[] = {{1, 0}, {2, 1}, {4, 2}, {8, -1}, {16, -1}};
    for (const Case& c : cases) {
        canvas->viewTabChangedSlot(ImageView::ViewTab(c.tab));
        EXPECT_EQ(canvas->displayMode(), c.mode) << c.tab;
    }
}

}  // namespace

namespace {

class CanvasToolRoutingTest : public MaskingCanvasTest {
protected:
    void SetUp() override
    {
        MaskingCanvasTest::SetUp();
        WorkspaceHost::setMainWindow(viewport.get());
        toolbeep::setHook([this] { ++beeps; });
    }
    void TearDown() override
    {
        toolbeep::setHook(nullptr);
        erase.reset();
        WorkspaceHost::setMainWindow(nullptr);
        MaskingCanvasTest::TearDown();
    }

    void mouse(QEvent::Type type, QPointF imagePoint, Qt::MouseButton button, Qt::MouseButtons held)
    {
        const QPointF at = imagePoint * canvas->zoom() + QPointF(canvas->imageRect().topLeft());
        QMouseEvent event(type, at, canvas->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &event);
    }

    std::unique_ptr<DeleteExactTool> erase;
    int beeps = 0;
};

TEST_F(CanvasToolRoutingTest, AStrokeOnTheCanvasReachesTheEngineInImageCoordinates)
{
    ASSERT_TRUE(openPhoto(groundWithObject(200, 140, QRect(60, 40, 80, 60))));
    erase = std::make_unique<DeleteExactTool>();
    erase->action()->trigger();
    ASSERT_EQ(GmTool::currentTool(), erase.get());
    ViewTabRelay::instance()->setCurrentTab(ImageView::CutOutTab);
    BrushingTool::setBrushSize(6);

    // The brush cursor follows the pointer.
    mouse(QEvent::MouseMove, QPointF(30, 10), Qt::NoButton, Qt::NoButton);
    QCoreApplication::processEvents();
    canvas->grab();
    const QPoint pointerOnCanvas = (QPointF(30, 10) * canvas->zoom()).toPoint() + canvas->imageRect().topLeft();
    EXPECT_TRUE(canvas->brushCursorRect().contains(pointerOnCanvas));

    mouse(QEvent::MouseButtonPress, QPointF(30, 10), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, QPointF(170, 10), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPointF(170, 10), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(waitUntil([&] { return statusAt(100, 10) == 4; }));
    EXPECT_EQ(statusAt(100, 60), 2);  // the object keeps
    EXPECT_EQ(beeps, 0);

    // On the other tab a press beeps once and reaches no tool; moves are silent.
    ASSERT_TRUE(waitIdle(*thread));
    ViewTabRelay::instance()->setCurrentTab(ImageView::BlingTab);
    mouse(QEvent::MouseButtonPress, QPointF(30, 120), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, QPointF(170, 120), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPointF(170, 120), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(beeps, 1);
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(statusAt(100, 120), 2);
    ViewTabRelay::instance()->setCurrentTab(ImageView::CutOutTab);
}

// A canvas that tells what the screen shows after each of its paints: the
// offscreen platform paints straight into the window's backing store, which
// is what its screen grab reads.
class ScreenRecordingCanvas : public GmZoomWidget {
public:
    using GmZoomWidget::GmZoomWidget;
    std::function<void(const QImage&)> onPaint;
    int paints = 0;

    QImage screenShot() const
    {
        const QPoint at = mapTo(window(), QPoint(0, 0));
        return screen()->grabWindow(window()->winId(), at.x(), at.y(), width(), height()).toImage();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        GmZoomWidget::paintEvent(event);
        ++paints;
        if (onPaint) onPaint(screenShot());
    }
};

// From the release of the mouse until the engine's result is shown, every
// repaint shows the stroke or, under it, the result: never the picture as
// it was before the stroke. Each select tool, in the state it works in.
TEST_F(CanvasToolRoutingTest, AStrokeStaysOnShowUntilItsResultIsPainted)
{
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        GTEST_SKIP() << "reads the offscreen platform's backing store";
    // The fixture's canvas makes way for one that reports its paints.
    canvas->hide();
    auto* recording = new ScreenRecordingCanvas(viewport.get());
    canvas = recording;
    canvas->viewTabChangedSlot(ImageView::CutOutTab);
    canvas->show();
    ViewTabRelay::instance()->setCurrentTab(ImageView::CutOutTab);
    auto erasePlain = [this] { return stroke(QRect(0, 0, 200, 30), 4); };
    struct Case {
        const char* tool;
        std::function<SelectTool*()> make;
        std::function<bool()> before;  // the marks the tool needs
        int y;                         // the stroke's row, from x 30 to 170
    };
    const Case cases[] = {
        {"Erase", [] { return new DeleteExactTool; }, [] { return true; }, 115},
        {"Flood Erase", [] { return new DeleteLocalTool; }, [] { return true; }, 10},
        {"Restore", [] { return new EraseExactTool; }, erasePlain, 15},
        {"Touch-Up", [] { return new ComplexExactTool; }, erasePlain, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        // Each case starts from a fresh photograph, the last one closed as
        // the file handler closes it.
        model->closeImage();
        ASSERT_TRUE(waitIdle(*thread));
        ASSERT_TRUE(openPhoto(groundWithObject(200, 140, QRect(60, 40, 80, 60))));
        canvas->setBackgroundColour(QColor(20, 160, 60));
        ASSERT_TRUE(c.before());
        std::unique_ptr<SelectTool> tool(c.make());
        tool->setStatusesAllowUse(true);
        tool->action()->trigger();
        ASSERT_EQ(GmTool::currentTool(), tool.get());
        BrushingTool::setBrushSize(8);
        QCoreApplication::processEvents();

        // The core of the stroke on the canvas, away from the brush cursor
        // at its ends.
        const QRect core((QPointF(45, c.y - 2) * canvas->zoom()).toPoint() + canvas->imageRect().topLeft(),
                         (QSizeF(110, 4) * canvas->zoom()).toSize());
        // The picture before the stroke, as the screen shows it.
        recording->repaint();
        const QImage before = recording->screenShot().copy(core);
        ASSERT_FALSE(before.isNull());

        bool released = false;
        int shownUntouched = 0;
        QList<int> strokesOnShow;
        recording->onPaint = [&](const QImage& screen) {
            if (!released) return;
            strokesOnShow.append(int(model->strokes().size()));
            if (screen.copy(core) == before) ++shownUntouched;
        };
        int paintsAtIdle = -1;
        QObject listening;
        QObject::connect(model->autoCut(), &AutoCut::busyStateChangedTo, &listening, [&](bool busy) {
            if (!busy) paintsAtIdle = recording->paints;
        });

        // The rendering of the cut-out is held until the canvas has been
        // painted once after the selection is done.
        engine.maskRenderingsHeld = 0;
        engine.holdMaskRendering = true;
        HeldWork heldRendering([this] { engine.holdMaskRendering = false; },
                               "the cut-out's rendering to be let go once the canvas was painted");
        mouse(QEvent::MouseButtonPress, QPointF(30, c.y), Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, QPointF(100, c.y), Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, QPointF(170, c.y), Qt::NoButton, Qt::LeftButton);
        released = true;
        mouse(QEvent::MouseButtonRelease, QPointF(170, c.y), Qt::LeftButton, Qt::NoButton);
        const qsizetype onShowAtRelease = model->strokes().size();
        const bool held = waitUntil([&] { return engine.maskRenderingsHeld == 1; });
        if (held) {
            // Whatever the selection let go of is gone, as after a turn of
            // the event loop; then a real paint.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            recording->repaint();
        }
        heldRendering.letGo();
        ASSERT_TRUE(held);
        ASSERT_EQ(onShowAtRelease, 1) << "the stroke is on show at the release";

        // The result is in once the cut-out is rendered and painted.
        const bool shown = waitUntil([&] {
            return paintsAtIdle >= 0 && recording->paints > paintsAtIdle && thread->queueLength() == 0 &&
                   !thread->isBusy();
        });
        QObject::disconnect(model->autoCut(), nullptr, &listening, nullptr);
        recording->onPaint = nullptr;
        ASSERT_TRUE(shown);
        ASSERT_TRUE(model->strokes().isEmpty());
        EXPECT_NE(recording->screenShot().copy(core), before)
            << "the result differs from the picture before the stroke";
        EXPECT_EQ(shownUntouched, 0) << "paints after the release: " << strokesOnShow.size();
        tool.reset();
        ASSERT_TRUE(waitIdle(*thread));
    }
}

}  // namespace
