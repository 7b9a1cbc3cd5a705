// The first work tab in a real window on an X server (run under xvfb-run):
// a photograph the test draws, "Erase" chosen with its key and a real mouse
// drag across the ground, then a screenshot of the screen: the erased ground
// shows the canvas background, the object stays, and the brush cursor and the
// tool palette are on show. The screenshot stays in the build folder.

#include "ModelFixture.h"
#include "canvas/GmZoomWidget.h"
#include "model/WorkspaceHost.h"
#include "tools/BrushingTool.h"
#include "tools/GmTool.h"
#include "tools/SelectTools.h"
#include "windows/ImageView.h"
#include "windows/SnWorkspace.h"

#include "testing/DrawnPhotograph.h"
#include "testing/Screen.h"
#include "testing/XServer.h"
#include "testing/Xdotool.h"
#include <QAction>
#include <QGuiApplication>
#include <QMainWindow>

#include <QProcess>
#include <QToolBar>

namespace {

// A light textured ground with a dark object.
QImage groundWithObject(const QSize& size, const QRect& object)
{
    return objectOnTexturedGround(size, object, QColor(45, 35, 95), QImage::Format_ARGB32);
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor& c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

class CanvasWindowTest : public MaskingModelTest {};

TEST_F(CanvasWindowTest, EraseStrokeWithTheMouseShowsTheBackground)
{
    TESSALY_NEEDS_X_SERVER(QGuiApplication::platformName() == QLatin1String("xcb"));

    QMainWindow window;
    WorkspaceHost::setMainWindow(&window);
    auto* view = new ImageView;
    window.setCentralWidget(view);
    auto* palette = new QToolBar(QStringLiteral("Tools"));
    palette->setIconSize(QSize(32, 32));
    window.addToolBar(Qt::LeftToolBarArea, palette);
    auto* erase = new DeleteExactTool(palette);
    auto* restore = new EraseExactTool(palette);
    GmZoomWidget* canvas = view->workspace()->canvas();
    const QColor background(30, 200, 90);
    canvas->setBackgroundColour(background);

    window.setGeometry(0, 0, 1100, 820);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible() && canvas->isVisible(); }));
    const QImage empty = settledScreen(grabScreen);
    ASSERT_FALSE(empty.isNull()) << "the window never came to rest";

    const QSize photoSize(640, 480);
    const QRect object(200, 150, 240, 200);
    ASSERT_TRUE(open(groundWithObject(photoSize, object)));
    BrushingTool::setBrushSize(40);
    ASSERT_FALSE(settledScreen(grabScreen, empty).isNull()) << "the photograph never showed";
    ASSERT_TRUE(canvas->imageRect().isValid());

    const QString windowId = QString::number(window.winId());
    xdotool({"windowactivate", "--sync", windowId});
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", windowId}));

    // Choose "Erase" with its key.
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "e"}));
    ASSERT_TRUE(waitUntil([&] { return GmTool::currentTool() == erase; })) << "the E key did not choose Erase";

    // Drag across the ground above the object.
    auto screenAt = [&](QPointF imagePoint) {
        return canvas->mapToGlobal((imagePoint * canvas->zoom()).toPoint() + canvas->imageRect().topLeft());
    };
    const int strokeY = 40;
    QPoint from = screenAt(QPointF(30, strokeY));
    ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y())}));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    for (int x = 60; x <= 610; x += 50) {
        const QPoint p = screenAt(QPointF(x, strokeY));
        xdotool({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())});
    }
    ASSERT_TRUE(xdotool({"mouseup", "1"}));

    // The engine marks the band, then renders the cut-out.
    SnSourceImage* cutout = model->cutoutImage();
    ASSERT_TRUE(waitUntil([&] { return qAlpha(cutout->fullImage().pixel(320, strokeY)) == 0; }))
        << "the stroke did not reach the cut-out";
    ASSERT_TRUE(waitIdle(*thread));

    // Rest the pointer over the ground below the object so the brush cursor shows there.
    const QPointF cursorImage(560, 420);
    const QPoint cursorScreen = screenAt(cursorImage);
    const QImage erased = settledScreen(importScreen);
    ASSERT_FALSE(erased.isNull()) << "the erased canvas never came to rest";
    xdotool({"mousemove", "--sync", QString::number(cursorScreen.x()), QString::number(cursorScreen.y())});

    const QString shotPath = QStringLiteral(TESSALY_ARTEFACT_DIR "/canvas_window.png");
    QFile::remove(shotPath);
    const QImage shot = settledScreen(importScreen, erased);
    ASSERT_FALSE(shot.isNull()) << "the brush cursor never showed";
    ASSERT_TRUE(shot.save(shotPath));

    // The erased ground shows the background; the object is still there.
    for (int x : {100, 320, 540}) {
        const QColor c = shot.pixelColor(screenAt(QPointF(x, strokeY)));
        EXPECT_TRUE(near(c, background, 12)) << "erased ground at x " << x << ": " << describe(c).toStdString();
    }
    const QColor inside = shot.pixelColor(screenAt(QPointF(object.center())));
    EXPECT_TRUE(near(inside, QColor(45, 35, 95), 16)) << "object: " << describe(inside).toStdString();
    const QColor untouched = shot.pixelColor(screenAt(QPointF(30, 300)));
    EXPECT_FALSE(near(untouched, background, 40))
        << "ground away from the stroke: " << describe(untouched).toStdString();

    // The brush cursor: its circle (the Erase colour) round the pointer, the
    // cross in black and white at its centre.
    const double radius = BrushingTool::brushSize() * 0.5 * canvas->zoom() * model->resolution();
    int reddish = 0;
    for (int i = 0; i < 72; ++i) {
        const double angle = i * 5.0 * M_PI / 180.0;
        for (double dr = -1.5; dr <= 1.5; dr += 0.5) {
            const QPoint p = cursorScreen +
                             QPoint(qRound((radius + dr) * std::cos(angle)), qRound((radius + dr) * std::sin(angle)));
            const QColor c = shot.pixelColor(p);
            if (c.red() > 170 && c.green() < 110 && c.blue() < 110) {
                ++reddish;
                break;
            }
        }
    }
    EXPECT_GE(reddish, 36) << "the brush circle is missing round the pointer";
    int dark = 0;
    for (int d = 4; d <= 8; ++d)
        if (qGray(shot.pixel(cursorScreen + QPoint(d, 0))) < 60) ++dark;
    EXPECT_GE(dark, 3) << "the cross of the brush cursor is missing";

    // The tool palette shows both tools' buttons.
    for (QAction* action : {erase->action(), restore->action()}) {
        QWidget* button = palette->widgetForAction(action);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        const QPoint centre = button->mapToGlobal(button->rect().center());
        EXPECT_FALSE(near(shot.pixelColor(centre), background, 20));
    }
    EXPECT_TRUE(erase->action()->isChecked());

    window.hide();
    WorkspaceHost::setMainWindow(nullptr);
}

}  // namespace
