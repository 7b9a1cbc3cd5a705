// The composition view's zoom model, the cut-out instance base item and the
// cut-out controller.

#include "ItemsTestSupport.h"
#include "items/BlingImageItem.h"
#include "items/ImageItem.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"
#include "scene/CutoutController.h"
#include "scene/PropertyPanelWindow.h"
#include "scene/ZoomViewOptionsWidget.h"

#include <QSlider>

#include <QSignalSpy>

#include <cmath>

namespace {

// Drives the composition view, its zoom controls, the property panels, an image item and the
// cut-out controller through the fixture's shared view, scene and item controller, and checks what
// they report back. Pictures are flat colours of known size, so expected scales, angles and pixel
// rows can be worked out by hand. Signal spies are created after the set-up steps they must not
// count, which makes the order of lines inside a test matter. The receiver class counts
// notifications, and the held pause timer lets a test decide when they arrive.
class ViewTest : public CompositionViewFixture {};

TEST_F(ViewTest, FitsTheCanvasAndMapsProportionsGeometrically)
{
    view->itemScene()->setSceneRect(QRectF(0, 0, 400, 300));
    ASSERT_EQ(view->viewport()->size(), QSize(800, 600));
    // A 400 x 300 canvas would fill the 800 x 600 viewport at 2.0; the expected fit is 0.85 of
    // that, which leaves a margin.
    EXPECT_DOUBLE_EQ(view->fitZoomFactor(), 1.7);
    EXPECT_DOUBLE_EQ(view->maximumZoom(), 4.0);
    // The minimum is read after this zoom, so the range below runs from 0.5 to 4.0.
    view->zoomToSlot(0.5, QPointF(0, 0));
    EXPECT_DOUBLE_EQ(view->minimumZoom(), 0.5);
    // Halfway along the slider is the geometric mean, sqrt(0.5 * 4.0) = 1.414; a linear scale
    // would give 2.25.
    EXPECT_NEAR(view->zoomForProportion(0.5), std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(view->zoomForProportion(0.0), 0.5, 1e-12);
    EXPECT_NEAR(view->proportionForZoom(4.0), 1.0, 1e-12);
    // Created after the first zoom, so the single signal expected below belongs to the fit.
    QSignalSpy proportions(view.get(), &BlingWidget::zoomProportion);
    view->fitImageOnScreenSlot();
    EXPECT_DOUBLE_EQ(view->currentZoom(), 1.7);
    ASSERT_EQ(proportions.size(), 1);
}

TEST_F(ViewTest, SceneRectGrowsAfterAnItemIsDraggedOutside)
{
    view->fitImageOnScreenSlot();
    auto* text = static_cast<TextFieldItem*>(controller->newTextField());
    // With the text field as the sole selection, the drag moves nothing else.
    scene()->clearSelection();
    text->setSelected(true);
    const QPoint a = toView(text->mapToScene(text->boundingRect().center()));
    // The last pixel of the 800 x 600 viewport, so part of the dragged item ends up beyond the
    // visible area.
    const QPoint b(799, 599);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, a);
    for (int i = 1; i <= 4; ++i) {
        // Multiplying before dividing makes the fourth step land exactly on b, where the button is
        // released.
        const QPoint p = a + (b - a) * i / 4;
        // A move event names no button as its cause; the held left button goes in the separate set
        // of pressed buttons, which is what marks the move as a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(p), view->viewport()->mapToGlobal(QPointF(p)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
    }
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, b);
    EXPECT_TRUE(view->sceneRect().contains(text->sceneBoundingRect())) << "scene rect not grown";
    // The visible area is shrunk by one scene unit on each side to allow for rounding between
    // pixels and scene coordinates.
    EXPECT_TRUE(view->sceneRect().contains(view->visibleSceneRect().adjusted(1, 1, -1, -1)));
}

TEST_F(ViewTest, ZoomControlsKeepEachTabsSliderPosition)
{
    ZoomViewOptionsWidget zoom;
    // The other two views are null, so what the controls do for the cut-out tab is observed
    // through their signals.
    zoom.connectViews(view.get(), nullptr, nullptr);
    EXPECT_EQ(zoom.mode(), 1);
    // The far right in composition mode: the maximum zoom about the visible centre.
    const QPointF centre = view->visibleSceneRect().center();
    zoom.slider()->setValue(25);
    EXPECT_DOUBLE_EQ(zoom.compositionProportion(), 1.0);
    EXPECT_NEAR(view->currentZoom(), view->maximumZoom(), 1e-9);
    EXPECT_NEAR(view->visibleSceneRect().center().x(), centre.x(), 1.0);
    EXPECT_NEAR(view->visibleSceneRect().center().y(), centre.y(), 1.0);
    // The composition slider has already moved, so this spy starts at zero and counts changes made
    // on the cut-out tab.
    QSignalSpy editSlider(&zoom, &ZoomViewOptionsWidget::edit_zoomSliderChanged);
    zoom.viewTabChanged(ImageView::CutOutTab);
    EXPECT_EQ(zoom.mode(), 2);
    // On its first visit the cut-out tab starts at the middle position and does not inherit the 25
    // left by the composition tab.
    EXPECT_EQ(zoom.slider()->value(), 0);
    zoom.slider()->setValue(-7);
    ASSERT_EQ(editSlider.size(), 1);
    zoom.viewTabChanged(ImageView::CutOutTab);  // repeated: nothing changes
    EXPECT_EQ(zoom.slider()->value(), -7);
    zoom.viewTabChanged(ImageView::BlingTab);
    EXPECT_EQ(zoom.slider()->value(), 25);
    zoom.viewTabChanged(ImageView::CutOutTab);
    EXPECT_EQ(zoom.slider()->value(), -7);
    // The buttons go to the tab being served.
    QSignalSpy editFit(&zoom, &ZoomViewOptionsWidget::edit_fitScreenSignal);
    zoom.fitScreenSlot();
    EXPECT_EQ(editFit.size(), 1);
    zoom.viewTabChanged(ImageView::BlingTab);
    zoom.fitScreenSlot();
    // The composition zoom was at its maximum, so reaching the fit factor proves the button acted
    // on this view; the unchanged count below proves the cut-out tab was not asked as well.
    EXPECT_DOUBLE_EQ(view->currentZoom(), view->fitZoomFactor());
    EXPECT_EQ(editFit.size(), 1);
}

TEST_F(ViewTest, SelectionChoosesThePropertyPanel)
{
    PropertyPanelWindow panels(nullptr);
    EXPECT_EQ(panels.viewTabs(), int(ImageView::BlingTab));
    // Nothing is selected by hand here: the panel is expected to follow each newly created item.
    auto* bubble = controller->newSpeechBubble();
    EXPECT_EQ(panels.currentPanel(), panels.panel(PropertyPanelWindow::SpeechBubbleKind));
    EXPECT_EQ(panels.currentPanel()->item(), bubble);
    auto* text = controller->newTextField();
    EXPECT_EQ(panels.currentPanel(), panels.panel(PropertyPanelWindow::TextFieldKind));
    EXPECT_EQ(panels.currentPanel()->item(), text);
    controller->newCutoutItem(nullptr, filledPixmap(30, 30, Qt::red));
    EXPECT_EQ(panels.currentPanel(), panels.panel(PropertyPanelWindow::ImageItemKind));
    scene()->clearSelection();
    EXPECT_EQ(panels.currentPanel(), panels.panel(PropertyPanelWindow::NoItem));
    // The empty panel must not hold on to the item that was selected last.
    EXPECT_EQ(panels.panel(PropertyPanelWindow::NoItem)->item(), nullptr);
}

// --- cut-out instance base item -----------------------------------------------------

class Receiver : public QObject {
    Q_OBJECT
public:
    int calls = 0;
public slots:
    // Connected by name through SLOT(), so it has to stay a declared slot with this exact
    // signature.
    void manipulated() { ++calls; }
};

class ImageItemBaseTest : public CompositionViewFixture {
protected:
    // Makes a green item whose logical size equals its pixel size, so a scale of 1.0 means one
    // unit per pixel. The tests delete the item themselves while the receiver still exists.
    BlingImageItem* item(Receiver* receiver, int w = 50, int h = 50)
    {
        auto* i = new BlingImageItem(scene(), receiver, SLOT(manipulated()));
        i->setImage(filledPixmap(w, h, Qt::green), QSizeF(w, h), QPoint(0, 0));
        return i;
    }
};

TEST_F(ImageItemBaseTest, ShiftRotationSetsAbsoluteSteps)
{
    Receiver receiver;
    BlingImageItem* i = item(&receiver);
    const QPointF c = i->mapToScene(QPointF(0, 0));
    // The first grab, without Shift, gives the rotation a starting direction along the x axis.
    i->rotateGrabbed(c + QPointF(100, 0), Qt::NoModifier);
    i->rotateGrabbed(c + QPointF(0, 100), Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(i->rotationAngle(), 90.0);
    // The pointer direction is atan(45 / 100) = 24.2 degrees, which settles on 22.5. The result
    // does not build on the 90 degrees reached before, hence absolute steps.
    i->rotateGrabbed(c + QPointF(100, 45), Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(i->rotationAngle(), 22.5);
    EXPECT_TRUE(i->userMoved());
    delete i;
}

TEST_F(ImageItemBaseTest, ScaleLimits)
{
    Receiver receiver;
    BlingImageItem* i = item(&receiver);
    ASSERT_DOUBLE_EQ(i->scaleX(), 1.0);
    // A 50 x 50 picture reaches 100 x 100 at scale 2.0, so the factor 5 below is cut back to 2.
    i->setMaximumSize(QSizeF(100, 100));
    i->applyScale(true, 5, 5);
    EXPECT_DOUBLE_EQ(i->scaleX(), 2.0);
    EXPECT_DOUBLE_EQ(i->scaleY(), 2.0);
    i->applyScale(true, 0.0004, 0.0004);  // to 0.0008: ignored
    // The tiny factor is refused as a whole: the scale keeps its old value and is not clamped to
    // some smallest one.
    EXPECT_DOUBLE_EQ(i->scaleX(), 2.0);
    delete i;
}

TEST_F(ImageItemBaseTest, BurstOfChangesNotifiesOnce)
{
    Receiver receiver;
    BlingImageItem* i = item(&receiver);
    PauseTimer* pause = i->manipulationTimer();
    EXPECT_EQ(pause->interval(), 20);
    // The test decides when the pause has passed: each change restarts it.
    pause->hold();
    // Setting up the item may already have notified, so counting starts here.
    receiver.calls = 0;
    const QPointF c = i->mapToScene(QPointF(0, 0));
    i->rotateGrabbed(c + QPointF(10, 100), Qt::ShiftModifier);
    i->rotateGrabbed(c + QPointF(100, 10), Qt::ShiftModifier);
    i->rotateGrabbed(c + QPointF(-100, 10), Qt::ShiftModifier);
    // Gives a notification that was queued too early the chance to arrive and fail the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.calls, 0);  // nothing before the pause has passed
    ASSERT_TRUE(pause->fire());
    EXPECT_EQ(receiver.calls, 1);
    // The pause runs once; without a further change it does not start again.
    EXPECT_FALSE(pause->isActive());
    // A further change starts a pause of its own.
    i->rotateGrabbed(c + QPointF(10, 100), Qt::ShiftModifier);
    ASSERT_TRUE(pause->fire());
    EXPECT_EQ(receiver.calls, 2);
    delete i;
}

TEST_F(ImageItemBaseTest, ShrunkenPictureDrawsFromItsCache)
{
    Receiver receiver;
    BlingImageItem* i = item(&receiver, 100, 80);
    i->applyScale(true, 0.5, 0.5);
    i->applyMatrix();
    // Grabbing the view forces a paint, and the cache is looked at after that paint.
    view->grab();
    EXPECT_EQ(i->displayCache().size(), QSize(50, 40));
    // The point is mapped through the scale already in force, so the second halving adds to the
    // first: 100 x 80 becomes 50 x 40, then 25 x 20.
    i->scaleGrabbed(i->mapToScene(QPointF(24.5, 19.5)), Qt::NoModifier);  // half again
    view->grab();
    EXPECT_EQ(i->displayCache().size(), QSize(25, 20));
    delete i;
}

// --- cut-out controller --------------------------------------------------------------------

class CutoutControllerTest : public CompositionViewFixture {
protected:
    CutoutController* cutouts() { return view->cutoutController(); }
};

TEST_F(CutoutControllerTest, ResetSendsANullLayer)
{
    // The position is not zero, so the later check for (0, 0) shows that the reset cleared it.
    cutouts()->newCurrentCutout(filledPixmap(40, 40, Qt::red), QPoint(3, 4), QStringLiteral("photo.jpg"));
    EXPECT_FALSE(BlingObject::instance()->pendingJob().cutout.isNull());
    BlingObject::instance()->reset();
    EXPECT_TRUE(BlingObject::instance()->pendingJob().cutout.isNull());
    EXPECT_EQ(BlingObject::instance()->pendingJob().cutoutPos, QPoint(0, 0));
    EXPECT_TRUE(cutouts()->instances().isEmpty());
    // A canvas change with no instances still sends the null layer.
    QSignalSpy layers(cutouts(), &CutoutController::generatedImageChanged);
    controller->setCanvasSize(QSize(500, 500));
    ASSERT_EQ(layers.size(), 1);
    EXPECT_TRUE(layers.first().first().value<QImage>().isNull());
}

TEST_F(CutoutControllerTest, StoredCutoutsAreRowsWithThumbnails)
{
    QSignalSpy inserted(cutouts(), &QAbstractItemModel::rowsInserted);
    // With no current cut-out there is nothing to store, so no row may appear.
    cutouts()->storeCurrentCutout();
    EXPECT_EQ(inserted.size(), 0);
    cutouts()->newCurrentCutout(filledPixmap(170, 85, Qt::red), QPoint(), QStringLiteral("older"));
    cutouts()->newCurrentCutout(filledPixmap(20, 20, Qt::blue), QPoint(), QStringLiteral("newer"));
    // Two rows result although this is the first store with a cut-out present: replacing the
    // current cut-out kept the older one. The newest is row 0.
    cutouts()->storeCurrentCutout();
    ASSERT_EQ(cutouts()->rowCount(), 2);
    EXPECT_EQ(cutouts()->cutouts().at(0)->name, QStringLiteral("newer"));
    // Row 1 is the 170 x 85 picture. Halved to fit 85 pixels it is 42.5 high, rounded to 43, and
    // (85 - 43) / 2 = 21 is its top row.
    const QImage thumb = cutouts()->data(cutouts()->index(1), Qt::DecorationRole).value<QPixmap>().toImage();
    ASSERT_EQ(thumb.size(), QSize(85, 85));
    // 85 x 43 centred: rows 21 to 63 red, white above and below.
    EXPECT_TRUE(nearColour(thumb.pixel(42, 21), qRgb(255, 0, 0), 8));
    EXPECT_TRUE(nearColour(thumb.pixel(42, 63), qRgb(255, 0, 0), 8));
    // Rows 19 and 65 lie two pixels outside the red band, clear of any blending at its edges.
    EXPECT_TRUE(nearColour(thumb.pixel(42, 19), qRgb(255, 255, 255), 8));
    EXPECT_TRUE(nearColour(thumb.pixel(42, 65), qRgb(255, 255, 255), 8));
    // The name is kept with the cut-out but is not offered as display text, so a list shows the
    // thumbnail alone.
    EXPECT_FALSE(cutouts()->data(cutouts()->index(0), Qt::DisplayRole).isValid());
    // Clearing the composition's items leaves the controller's own instances alone.
    controller->removeAllItems();
    EXPECT_EQ(cutouts()->instances().size(), 2);
}

}  // namespace

#include "test_view_cutouts.moc"
