// The composition tab in a real window on an X server: a screenshot shows the
// canvas with its frame on the dark surround, a text field, a speech bubble
// and the handles of the selected item.

#include "../CompositionTestSupport.h"
#include "../ItemsTestSupport.h"
#include "items/ImageItem.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"
#include "testing/Screen.h"
#include "testing/TestEnvironment.h"
#include "testing/XServer.h"
#include "windows/ImageView.h"

#include <QApplication>
#include <QScreen>

namespace {

TEST(CompositionWindow, SecondTabShowsTheCanvasItemsAndHandles)
{
    TESSALY_NEEDS_X_SERVER(QGuiApplication::platformName() == QLatin1String("xcb"));
    theme::initResources();
    BlingObject::instance()->setCanvasRect(QRect(0, 0, 400, 300));
    ImageView host;
    auto* view = new BlingWidget;
    host.addViewTab(view, QStringLiteral("Composition"), QString(), QString(), ImageView::BlingTab);
    ItemController* controller = ItemController::instance();
    host.switchToViewTab(ImageView::BlingTab, ImageView::BlingTab);
    host.resize(1000, 800);
    host.move(0, 0);
    host.show();
    ASSERT_TRUE(waitForExposed(&host));
    view->fitImageOnScreenSlot();

    auto* cutout = static_cast<CutoutItem*>(controller->newCutoutItem(nullptr, filledPixmap(200, 200, Qt::red)));
    cutout->setPos(20, 20);
    auto* bubble = static_cast<SpeechBubbleItem*>(controller->newSpeechBubble());
    bubble->setPos(220, 20);
    auto* text = static_cast<TextFieldItem*>(controller->newTextField());
    text->setPos(40, 200);
    view->itemScene()->clearSelection();
    cutout->setSelected(true);

    const QImage shot = settledScreen(grabScreen);
    ASSERT_FALSE(shot.isNull()) << "the window never came to rest";
    auto at = [&](const QPointF& scenePoint) {
        return shot.pixel(view->viewport()->mapToGlobal(view->mapFromScene(scenePoint)));
    };
    EXPECT_TRUE(nearColour(at(QPointF(-30, 150)), qRgb(62, 57, 54), 6));     // surround
    EXPECT_TRUE(nearColour(at(QPointF(390, 290)), qRgb(255, 255, 255), 6));  // white canvas
    EXPECT_TRUE(nearColour(at(QPointF(-1, 150)), qRgb(0, 0, 0), 40));        // frame
    EXPECT_TRUE(nearColour(at(cutout->mapToScene(QPointF(100, 150))), qRgb(255, 0, 0), 10));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Write text here"));
    // Dark text pixels inside the text field.
    const QRect textRect = view->mapFromScene(text->sceneBoundingRect()).boundingRect();
    int dark = 0;
    for (int y = textRect.top(); y <= textRect.bottom(); ++y)
        for (int x = textRect.left(); x <= textRect.right(); ++x)
            dark += qGray(shot.pixel(view->viewport()->mapToGlobal(QPoint(x, y)))) < 60;
    EXPECT_GT(dark, 50);
    // The bubble's grey outline along its left edge.
    const QRectF r = bubble->itemRect();
    bool grey = false;
    for (double dx = -2; dx <= 2 && !grey; dx += 0.5)
        grey = nearColour(at(bubble->mapToScene(QPointF(r.left() + dx, r.center().y()))), qRgb(128, 128, 128), 40);
    EXPECT_TRUE(grey);
    // Handles on the selected cut-out: their pictures go when it is deselected.
    const QPoint corner = view->viewport()->mapToGlobal(
        view->mapFromScene(cutout->mapToScene(cutout->itemRect().bottomRight())));
    view->itemScene()->clearSelection();
    const QImage unselected = settledScreen(grabScreen, shot);
    ASSERT_FALSE(unselected.isNull()) << "deselecting changed nothing on the screen";
    int changed = 0;
    for (int y = -12; y <= 12; ++y)
        for (int x = -12; x <= 12; ++x)
            changed += !nearColour(shot.pixel(corner + QPoint(x, y)), unselected.pixel(corner + QPoint(x, y)), 20);
    EXPECT_GT(changed, 20);
    ItemController::destroyInstance();
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    TestEnvironment environment;
    // A real window: the script exports the offscreen platform for everything else.
    if (qEnvironmentVariableIsSet("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestEnvironment::applyNames();
    return TestEnvironment::exitCode(RUN_ALL_TESTS());
}
