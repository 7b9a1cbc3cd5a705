// The navigator: its logarithmic zoom scale, the zoom buttons' limits, the
// frame around the visible part and the drags that move the view.

#include "ModelFixture.h"
#include "windows/Navigator.h"

#include <QDoubleSpinBox>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>

namespace {

// Builds a navigator window on the masking model fixture and drives it through slider, box,
// buttons and synthetic mouse events, reading the results from signal spies. Slider positions
// stand for equal zoom ratios, percent = 100 * 4^(position / 25), and one zoom step multiplies or
// divides by 1.25. A zoom set in the window goes out as a request, while a zoom reported from
// outside only moves the controls. The thumbnail test takes the inner widget out of the window and
// checks its pixels against image pixels.
class NavigatorTest : public MaskingModelTest {
protected:
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    // Owned by host through Qt's parent link, so it must not be deleted separately and dangles
    // once host is reset.
    NavigatorWindow* window = nullptr;

    void SetUp() override
    {
        MaskingModelTest::SetUp();
        window = new NavigatorWindow(host.get());
    }
    void TearDown() override
    {
        // The window goes before the fixture's own tear-down, the reverse of the order in SetUp.
        host.reset();
        MaskingModelTest::TearDown();
    }

    // sendEvent delivers synchronously, so a test can count signals on the next line. The held
    // buttons are those after the event: left for a press, none for a release.
    static void send(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }
};

TEST_F(NavigatorTest, SliderAndBoxShareALogarithmicScale)
{
    QSignalSpy zooms(window, &NavigatorWindow::requestZoomTo);
    struct Case {
        int position;
        double percent;
    } cases[] = {{-25, 25.0}, {0, 100.0}, {25, 400.0}};
    for (const Case& c : cases) {
        zooms.clear();
        // QSlider signals only a real change, so the slider first moves off the target: to 1 when
        // the target is 0, otherwise to 0. The second clear drops the request this detour caused.
        window->zoomSlider()->slider()->setValue(c.position == 0 ? 1 : 0);
        zooms.clear();
        window->zoomSlider()->slider()->setValue(c.position);
        ASSERT_EQ(zooms.count(), 1) << c.position;
        // The request carries a factor, the box a percentage: position 25 gives 4.0 and 400.
        EXPECT_NEAR(zooms.last().at(0).toDouble(), c.percent * 0.01, 1e-9) << c.position;
        EXPECT_NEAR(window->zoomBox()->value(), c.percent, 1e-9);
    }
    for (const Case& c : cases) {
        // The box needs the same detour, or setting 100 on a box already at 100 would prove
        // nothing.
        window->zoomBox()->setValue(c.percent == 100.0 ? 101.0 : 100.0);
        window->zoomBox()->setValue(c.percent);
        EXPECT_EQ(window->zoomSlider()->slider()->value(), c.position) << c.percent;
    }
    EXPECT_EQ(window->zoomBox()->minimum(), 25.0);
    EXPECT_EQ(window->zoomBox()->maximum(), 400.0);
}

TEST_F(NavigatorTest, ZoomingInStopsAtTheMaximum)
{
    QSignalSpy inEnabled(window, &NavigatorWindow::zoomInEnabled);
    QSignalSpy zooms(window, &NavigatorWindow::requestZoomTo);
    window->zoomBox()->setValue(350.0);
    window->zoomInSlot();
    // 350 * 1.25 would be 437.5, so the step is cut to the maximum.
    EXPECT_DOUBLE_EQ(window->zoomBox()->value(), 400.0);
    ASSERT_EQ(inEnabled.count(), 1);
    EXPECT_FALSE(inEnabled.last().at(0).toBool());
    EXPECT_DOUBLE_EQ(zooms.last().at(0).toDouble(), 4.0);
    zooms.clear();
    window->zoomInSlot();  // nothing further to go
    EXPECT_EQ(zooms.count(), 0);
    window->zoomOutSlot();
    // 400 / 1.25 = 320, which is below the maximum and enables zooming in again.
    EXPECT_DOUBLE_EQ(window->zoomBox()->value(), 320.0);
    ASSERT_EQ(inEnabled.count(), 2);
    EXPECT_TRUE(inEnabled.last().at(0).toBool());
}

TEST_F(NavigatorTest, ReportedZoomMovesBoxAndSliderQuietly)
{
    QSignalSpy zooms(window, &NavigatorWindow::requestZoomTo);
    QSignalSpy slider(window, &NavigatorWindow::zoomSliderChange);
    window->setRectSlot(QRectF(0, 0, 0, 0), 2.0);
    EXPECT_DOUBLE_EQ(window->zoomBox()->value(), 200.0);
    // 200 % lies at 12.5 on the scale and rounds to 13. Were the slider to write back, the box
    // would show about 205.6 instead of 200.
    EXPECT_EQ(window->zoomSlider()->slider()->value(), 13);
    EXPECT_EQ(zooms.count(), 0);
    ASSERT_EQ(slider.count(), 1);
    EXPECT_EQ(slider.last().at(0).toInt(), 13);
}

TEST_F(NavigatorTest, ButtonsNudgeThroughTheWindowOrTheirOwnSlider)
{
    window->zoomBox()->setValue(100.0);
    window->zoomSlider()->afterButton()->click();
    // The click takes the window's 1.25 step; a single slider position would give only about 105.7
    // %.
    EXPECT_DOUBLE_EQ(window->zoomBox()->value(), 125.0);
    window->zoomSlider()->beforeButton()->click();
    EXPECT_DOUBLE_EQ(window->zoomBox()->value(), 100.0);

    // Outside a navigator window the same buttons move the slider by one position.
    Slider lone;
    lone.setButtonIcons(QPixmap(8, 8), QPixmap(8, 8));
    lone.slider()->setRange(0, 10);
    lone.afterButton()->click();
    EXPECT_EQ(lone.slider()->value(), 1);
    lone.beforeButton()->click();
    EXPECT_EQ(lone.slider()->value(), 0);
}

TEST_F(NavigatorTest, FrameAndDragsOnTheThumbnail)
{
    Navigator* navigator = window->navigator();
    navigator->setParent(nullptr);
    // Detached from the window first, so that host does not delete it a second time.
    std::unique_ptr<Navigator> owned(navigator);
    QSignalSpy moves(navigator, &Navigator::rectChanged);
    QSignalSpy centres(navigator, &Navigator::rectCenterChanged);

    ASSERT_TRUE(open(twoColourPhoto(1000, 800, QRect(0, 0, 1, 1))));
    navigator->resize(100, 80);
    // Before the first paint nothing reacts to the mouse.
    send(navigator, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(centres.count(), 0);

    // The whole photograph visible: the red frame runs round the thumbnail.
    navigator->updateImage();
    // Grabbing paints the widget, and scale and offset are read only after that. 1000 x 800 in 100
    // x 80 gives 0.1.
    QImage shot = navigator->grab().toImage();
    EXPECT_NEAR(navigator->scale(), 0.1, 1e-7);
    EXPECT_EQ(navigator->offset(), QPoint(0, 0));
    EXPECT_GT(shot.pixelColor(50, 0).red(), 120);  // antialiased over the blue (40, 70, 200)
    EXPECT_LT(shot.pixelColor(50, 0).green(), 120);
    EXPECT_GT(shot.pixelColor(0, 40).red(), 120);
    EXPECT_LT(shot.pixelColor(50, 40).red(), 60);  // the blue inside

    // A drag inside the frame moves the view's top-left by ten image pixels per thumbnail pixel.
    navigator->setViewRect(QRectF(200, 100, 300, 200));
    // At scale 0.1 the view covers (20, 10) to (50, 30) on the thumbnail, so this press grabs the
    // frame.
    send(navigator, QEvent::MouseButtonPress, QPoint(30, 20), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(centres.count(), 0);
    send(navigator, QEvent::MouseMove, QPoint(40, 20), Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(moves.count(), 1);
    const QRectF moved = moves.last().at(0).toRectF();
    EXPECT_NEAR(moved.x(), 300.0, 1e-4);
    EXPECT_NEAR(moved.y(), 100.0, 1e-4);
    // Only the position is reported; the width of 300 set above does not come back.
    EXPECT_EQ(moved.width(), -1.0);
    send(navigator, QEvent::MouseButtonRelease, QPoint(40, 20), Qt::LeftButton, Qt::NoButton);

    // A press outside the frame centres the view there.
    send(navigator, QEvent::MouseButtonPress, QPoint(80, 70), Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(centres.count(), 1);
    // Thumbnail pixels divided by 0.1: (80, 70) becomes (800, 700).
    EXPECT_EQ(centres.last().at(0).toPoint(), QPoint(800, 700));
}

}  // namespace
