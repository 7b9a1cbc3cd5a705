// Item handles: constant screen size, centred pictures, and drags fed as real
// mouse events through the composition view.

#include "ItemsTestSupport.h"
#include "items/BlingImageItem.h"
#include "items/ImageItem.h"
#include "items/ItemHandle.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"

#include <QMouseEvent>

namespace {

// Exercises item handles in a live composition view: their size under zoom, their place on the
// item, which of their points take a press, and what a drag does to the item. A typical test
// creates and selects an item, finds a handle by its type, picks a point on it and sends a press,
// one move and a release. Points are kept in scene coordinates until drag() turns them into whole
// view pixels, so results that depend on the pointer carry a tolerance, while positions derived
// from the item itself are mostly compared exactly.
class HandlesTest : public CompositionViewFixture {
protected:
    CutoutItem* selectedImage(int w, int h)
    {
        auto* item = new CutoutItem(scene(), filledPixmap(w, h, Qt::blue), nullptr);
        // The selection is emptied first so that the new item ends up as the sole selected one,
        // whatever was selected before.
        scene()->clearSelection();
        item->setSelected(true);
        return item;
    }
    template <typename Handle>
    Handle* handleOf(BlingItem* item)
    {
        // The first handle whose dynamic type fits wins. An item without such a handle gives
        // nullptr, and the tests use the result unchecked, so ask only for a handle that the
        // item's kind has.
        for (ItemHandle* h : item->handles())
            if (auto* wanted = dynamic_cast<Handle*>(h)) return wanted;
        return nullptr;
    }
    // An opaque point of the handle's picture off its centre, nearest to the
    // handle's position, in the scene: a grab that is not on the centre.
    QPointF grabPoint(QGraphicsPixmapItem* handle)
    {
        const QImage image = handle->pixmap().toImage();
        QPointF best;
        // Larger than any distance within a picture, so the first opaque pixel is always taken. If
        // no pixel is opaque enough, best stays (0, 0), the handle's own position.
        double bestDistance = 1e9;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) < 200) continue;
                // Half a pixel is added to reach the pixel's middle. With an offset of -15, pixel
                // 15 lies at 0.5, so even a picture with an opaque centre yields a point about 0.7
                // off the position, not the position itself.
                const QPointF local = handle->offset() + QPointF(x + 0.5, y + 0.5);
                const double d = QLineF(local, QPointF(0, 0)).length();
                if (d < bestDistance) {
                    bestDistance = d;
                    best = local;
                }
            }
        // The mapping includes the handle's own scaling, so the point also fits a handle that has
        // been shrunk for a zoomed view.
        return handle->mapToScene(best);
    }
    // Press at a scene point, move to another, release: real mouse events through the view.
    void drag(const QPointF& from, const QPointF& to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* vp = view->viewport();
        const QPoint a = toView(from), b = toView(to);
        QTest::mousePress(vp, Qt::LeftButton, modifiers, a);
        // The move is built by hand because QTest::mouseMove takes no modifiers. As in a real
        // drag, no button changes during the move, but the left one is reported as held.
        QMouseEvent move(QEvent::MouseMove, QPointF(b), vp->mapToGlobal(QPointF(b)), Qt::NoButton, Qt::LeftButton,
                         modifiers);
        QApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, modifiers, b);
    }
};

TEST_F(HandlesTest, KeepTheirScreenSizeWithoutCompounding)
{
    view->zoomToSlot(2.0, QPointF(0, 0));
    auto* item = selectedImage(100, 100);
    for (ItemHandle* h : item->handles()) EXPECT_DOUBLE_EQ(h->transform().m11(), 0.5);
    view->zoomToSlot(4.0, QPointF(0, 0));
    // The same zoom is set twice on purpose. A scale multiplied onto the previous one would drift
    // away from 1/4, whereas one computed afresh from the zoom stays at 0.25.
    view->zoomToSlot(4.0, QPointF(0, 0));
    for (ItemHandle* h : item->handles()) EXPECT_DOUBLE_EQ(h->transform().m11(), 0.25);
    view->zoomToSlot(1.0, QPointF(0, 0));
    for (ItemHandle* h : item->handles()) EXPECT_DOUBLE_EQ(h->transform().m11(), 1.0);
}

TEST_F(HandlesTest, PicturesAreCentredOnThePosition)
{
    // An even and an odd side share one expected offset: in whole numbers (32 - 1) / 2 and (31 -
    // 1) / 2 are both 15.
    for (int side : {32, 31}) {
        SCOPED_TRACE(side);
        EXPECT_EQ(handles::centredOffset(QPixmap(side, side)), QPointF(-15, -15));
    }
    auto* item = selectedImage(100, 100);
    for (ItemHandle* h : item->handles()) {
        EXPECT_EQ(h->pixmap().size(), QSize(32, 32));
        EXPECT_EQ(h->offset(), QPointF(-15, -15));
    }
}

TEST_F(HandlesTest, SitOnTheCornersOfTheItem)
{
    auto* item = selectedImage(200, 100);
    const QRectF r = item->itemRect();
    // Handle positions are scene coordinates, so the item's local corners are mapped to the scene
    // before comparing.
    EXPECT_EQ(handleOf<RotateItemHandle>(item)->pos(), item->mapToScene(r.bottomLeft()));
    EXPECT_EQ(handleOf<DragItemHandle>(item)->pos(), item->mapToScene(r.topLeft()));
    EXPECT_EQ(handleOf<ScaleItemHandle>(item)->pos(), item->mapToScene(r.bottomRight()));
    auto* text = new TextFieldItem(scene());
    EXPECT_EQ(handleOf<WidthItemHandle>(text)->pos(), text->mapToScene(text->itemRect().topRight()));
}

TEST_F(HandlesTest, DragHandleMovesTheItemByTheDrag)
{
    auto* item = selectedImage(200, 100);
    const QPointF start = item->pos();
    const QPointF handle = handleOf<DragItemHandle>(item)->pos();
    // Grabbed off-centre: the item follows the drag and does not jump.
    const QPointF grab = grabPoint(handleOf<DragItemHandle>(item));
    // If the grab were on the centre, an item that jumps to the pointer would pass unnoticed.
    ASSERT_NE(grab, handle);
    drag(grab, grab + QPointF(40, 30));
    EXPECT_NEAR(item->pos().x(), start.x() + 40, 1.0);
    EXPECT_NEAR(item->pos().y(), start.y() + 30, 1.0);
    EXPECT_EQ(handleOf<DragItemHandle>(item)->pos(), item->mapToScene(item->itemRect().topLeft()));
    EXPECT_TRUE(item->isSelected());
}

TEST_F(HandlesTest, OffCentreGrabWithoutMovementChangesNothing)
{
    auto* item = selectedImage(200, 100);
    const QTransform before = item->transform();
    const QPointF p = grabPoint(handleOf<RotateItemHandle>(item));
    // Press, move and release all fall on one point. A rotation taken from the raw pointer
    // position would turn the corner towards the off-centre grab; the transform must stay as it
    // was.
    drag(p, p);
    EXPECT_TRUE(qFuzzyCompare(item->transform(), before));
}

TEST_F(HandlesTest, ScaleHandleDragScalesByTheNumbers)
{
    auto* item = selectedImage(200, 100);
    // The item is not rotated, so m11 is its horizontal scale. The expected value is a multiple of
    // this, so the test does not need it to start at 1.
    const double s = item->transform().m11();
    ScaleItemHandle* handle = handleOf<ScaleItemHandle>(item);
    const QPointF grab = grabPoint(handle);
    const QPointF target = item->mapToScene(QPointF(300, 150));
    // The grab's distance from the handle is added to the target, so that the handle, not the
    // pointer, arrives at (300, 150) in the item's old coordinates. That is 1.5 times the 200 by
    // 100 size.
    drag(grab, target + (grab - handle->pos()));
    // Within the rounding of the pointer to whole view pixels.
    EXPECT_NEAR(item->transform().m11(), 1.5 * s, 0.01);
    EXPECT_NEAR(handle->pos().x(), target.x(), 1.0);
    EXPECT_NEAR(handle->pos().y(), target.y(), 1.0);
}

TEST_F(HandlesTest, RotateHandleDragWithShiftSnaps)
{
    auto* item = selectedImage(200, 100);
    // Taken before the drag and used again after it, so the angle below is right only if the
    // rotation leaves the item's centre in place.
    const QPointF c = item->mapToScene(item->itemRect().center());
    drag(grabPoint(handleOf<RotateItemHandle>(item)), c + QPointF(-10, 80), Qt::ShiftModifier);
    const QPointF k = item->mapToScene(item->itemRect().bottomLeft());
    // Scene y grows downwards, so 90 degrees points straight below the centre. Snapping removes
    // the pixel rounding, which allows the very small tolerance.
    const double angle = std::atan2(k.y() - c.y(), k.x() - c.x()) * 180 / std::acos(-1.0);
    // The direction to (-10, 80) is about 97 degrees: snapped to 90.
    EXPECT_NEAR(angle, 90.0, 1e-6);
}

TEST_F(HandlesTest, TheWholePictureOfEveryHandleTakesThePress)
{
    // The rotate picture is a ring: its centre, where the item's corner
    // lies, is transparent, and so are other pictures' edges.
    auto takesThePress = [&](QGraphicsPixmapItem* handle) {
        // The corners are drawn in by half a unit so that the probed points lie inside the picture
        // and not on its border.
        const QRectF picture = handle->mapRectToScene(handle->boundingRect()).adjusted(0.5, 0.5, -0.5, -0.5);
        for (const QPointF& p :
             {handle->pos(), picture.topLeft(), picture.topRight(), picture.bottomLeft(), picture.bottomRight()}) {
            // With the topmost item first, the head of the list is the one a press at this point
            // would reach.
            const QList<QGraphicsItem*> hit = scene()->items(p, Qt::IntersectsItemShape, Qt::DescendingOrder);
            ASSERT_FALSE(hit.isEmpty());
            EXPECT_EQ(hit.first(), handle) << p.x() << "," << p.y();
        }
    };
    {
        auto* image = selectedImage(200, 100);
        auto* text = new TextFieldItem(scene());
        auto* bubble = new SpeechBubbleItem(scene());
        bubble->setPos(400, 300);
        text->setPos(50, 350);
        for (BlingItem* item :
             {static_cast<BlingItem*>(image), static_cast<BlingItem*>(text), static_cast<BlingItem*>(bubble)}) {
            item->setHandlesVisible(true);
            for (ItemHandle* handle : item->handles()) {
                SCOPED_TRACE(handle->metaObject()->className());
                takesThePress(handle);
            }
            // Each item is removed once checked, so that it cannot cover the handles examined
            // after it.
            delete item->graphicsItem();
        }
    }
    // The cut-out instance's grab handles.
    auto* instance = new BlingImageItem(scene(), nullptr, nullptr);
    instance->setImage(filledPixmap(200, 100, Qt::green), QSizeF(200, 100), QPoint(0, 0));
    instance->setInteractive(true);
    for (QGraphicsPixmapItem* handle : {static_cast<QGraphicsPixmapItem*>(instance->rotateHandle()),
                                        static_cast<QGraphicsPixmapItem*>(instance->scaleHandle()),
                                        static_cast<QGraphicsPixmapItem*>(instance->translateHandle())}) {
        SCOPED_TRACE(handle->zValue());
        takesThePress(handle);
    }
}

TEST_F(HandlesTest, PressingTheRotateRingsCentreRotatesAndKeepsTheSelection)
{
    auto* image = selectedImage(200, 100);
    auto* text = new TextFieldItem(scene());
    text->setPos(300, 350);
    for (BlingItem* item : {static_cast<BlingItem*>(image), static_cast<BlingItem*>(text)}) {
        QGraphicsItem* graphics = item->graphicsItem();
        SCOPED_TRACE(dynamic_cast<QObject*>(item) ? "text" : "cut-out");
        scene()->clearSelection();
        graphics->setSelected(true);
        const QTransform before = graphics->transform();
        // The press goes to the exact position, the hole of the ring. If it fell through to what
        // lies beneath, the item would not turn and could lose its selection.
        const QPointF centre = handleOf<RotateItemHandle>(item)->pos();
        const QPointF c = graphics->mapToScene(item->itemRect().center());
        // Straight below the item's centre: the bottom-left corner turns onto that direction.
        drag(centre, c + QPointF(0, 150));
        EXPECT_TRUE(graphics->isSelected());
        EXPECT_FALSE(qFuzzyCompare(graphics->transform(), before));
        const QPointF k = graphics->mapToScene(item->itemRect().bottomLeft());
        // The pointer is 150 units from the centre, where a rounding of one pixel turns the
        // direction by about 0.4 degrees, well within the tolerance of 1.
        EXPECT_NEAR(std::atan2(k.y() - c.y(), k.x() - c.x()) * 180 / std::acos(-1.0), 90.0, 1.0);
    }
}

TEST_F(HandlesTest, MovingABubbleKeepsItsTip)
{
    auto* bubble = new SpeechBubbleItem(scene());
    scene()->clearSelection();
    bubble->setSelected(true);
    ArrowTipItemHandle* tip = bubble->tipHandle();
    const QPointF before = tip->tip();
    // The move is requested directly, without mouse events, by giving the top-left corner's new
    // scene position. No pixel rounding enters, so the tip can be compared exactly.
    bubble->dragMove(bubble->mapToScene(bubble->itemRect().topLeft()) + QPointF(50, 20), Qt::NoModifier);
    EXPECT_EQ(tip->tip(), before);
    EXPECT_EQ(tip->pos(), before);
    // Dragging the tip handle moves the tip.
    const QPointF grab = grabPoint(tip);
    drag(grab, grab + QPointF(30, 10));
    EXPECT_NEAR(tip->tip().x(), before.x() + 30, 1.0);
    EXPECT_NEAR(tip->tip().y(), before.y() + 10, 1.0);
}

}  // namespace
