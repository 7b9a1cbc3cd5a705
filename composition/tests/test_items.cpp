// Composition items: cascade, canvas changes, stacking and the handle drags.

#include "ItemsTestSupport.h"
#include "items/ImageItem.h"
#include "items/ItemHandle.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"

#include <cmath>

namespace {

// Creates real items in the fixture's scene, calls the drag, stacking and selection functions
// directly instead of sending mouse events, and reads positions, transforms and z values back.
// Points given relative to an item go through mapToScene first, because the drag functions take
// scene coordinates. The static BlingItem functions and BlingObject::instance() hold state shared
// by the items, so what a test creates counts in its later steps. Sizes and angles are measured
// from the transformed corners, which keeps the checks independent of how an item stores its
// rotation.
class ItemsTest : public CompositionViewFixture {
protected:
    // Callers don't delete the item, except in the deletion test. Equal sizes give equal start
    // transforms, which lets several tests compare one item with another.
    CutoutItem* newImage(int w = 200, int h = 100)
    {
        return new CutoutItem(scene(), filledPixmap(w, h, Qt::red), nullptr);
    }
    // Degrees in (-180, 180]. Scene y points down, so a growing angle turns clockwise on screen:
    // from (0, 0) to (0, 1) is 90.
    static double angleOf(const QPointF& from, const QPointF& to)
    {
        return std::atan2(to.y() - from.y(), to.x() - from.x()) * 180 / std::acos(-1.0);
    }
    static bool nearMultipleOf(double value, double step)
    {
        const double r = std::fmod(std::abs(value), step);
        // A value a hair below a multiple leaves a remainder close to step, not to 0: 44.9999999
        // against 22.5 leaves 22.4999999. Both ends therefore count as a hit.
        return r < 1e-6 || step - r < 1e-6;
    }
};

TEST_F(ItemsTest, NewItemsAtTheSameSpotCascade)
{
    auto* a = newImage();
    auto* b = newImage();
    auto* c = newImage();
    const QPointF p = a->pos();
    const QPointF o = BlingItem::cascadeOffset();
    EXPECT_EQ(b->pos(), p + o);
    EXPECT_EQ(c->pos(), p + 2 * o);
    // An item moved away no longer counts.
    a->setPos(p + QPointF(100, 0));
    auto* d = newImage();
    // The first spot is free again, so d takes it although b and c still hold the two offset
    // spots.
    EXPECT_EQ(d->pos(), p);
}

TEST_F(ItemsTest, CanvasChangeMovesAndScalesEveryItem)
{
    auto* image = newImage();
    auto* text = new TextFieldItem(scene());
    image->setPos(100, 50);
    text->setPos(100, 50);
    // Taken before the canvas change, since the start scale need not be 1; the test is about the
    // ratio of new to old.
    const double imageScale = image->transform().m11();
    const double textScale = text->transform().m11();
    // The expected factor of 2 depends on the canvas the fixture starts with; a change there
    // changes the numbers below.
    BlingObject::instance()->setCanvasRect(QRect(0, 0, 800, 600));
    EXPECT_EQ(image->pos(), QPointF(200, 100));
    EXPECT_EQ(text->pos(), QPointF(200, 100));
    EXPECT_DOUBLE_EQ(image->transform().m11(), 2 * imageScale);
    EXPECT_DOUBLE_EQ(text->transform().m11(), 2 * textScale);
    EXPECT_DOUBLE_EQ(BlingItem::cascadeOffset().x(), 30.0);
    EXPECT_DOUBLE_EQ(BlingItem::cascadeOffset().y(), 30.0);
    // The handles follow.
    for (ItemHandle* handle : image->handles())
        EXPECT_EQ(handle->pos(), image->pos() + image->transform().map(handle->anchorPoint()));
}

// Every stacking operation leaves the items inside [4, 5) in strict order.
TEST_F(ItemsTest, StackingKeepsValuesInsideTheBandAndInOrder)
{
    QList<CutoutItem*> items;
    for (int i = 0; i < 5; ++i) {
        items.append(newImage(40, 40));
        items.last()->setPos(300 * i, 0);  // apart: no overlaps
    }
    // For n items the z values run from 4 to 4 + (n - 1) / n, so five items end at 4.8 and 5 is
    // never reached. Sorting first makes the check independent of which item is where.
    auto check = [&] {
        QList<QGraphicsItem*> list = BlingItem::allGraphicsItems();
        std::sort(list.begin(), list.end(), BlingItem::zValueLessThan);
        for (int i = 0; i < list.size(); ++i) {
            EXPECT_GE(list[i]->zValue(), 4.0);
            EXPECT_LT(list[i]->zValue(), 5.0);
            if (i > 0) {
                EXPECT_LT(list[i - 1]->zValue(), list[i]->zValue());
            }
        }
        EXPECT_NEAR(list.first()->zValue(), 4.0, 1e-12);
        EXPECT_NEAR(list.last()->zValue(), 4.0 + double(list.size() - 1) / list.size(), 1e-12);
    };
    check();
    const struct {
        const char* name;
        void (*op)(BlingItem*);
        int index;
    } steps[] = {{"to top", BlingItem::bringToTop, 0},
                 {"forward", BlingItem::bringForward, 2},
                 {"backward", BlingItem::pushBackward, 4},
                 {"forward top", BlingItem::bringForward, 0},
                 {"backward bottom", BlingItem::pushBackward, 1}};
    // The steps build on each other: each one starts from the order the previous one left, so
    // moving a step changes what the later ones test.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.op(items[step.index]);
        check();
    }
    // With no overlaps forward makes the item topmost.
    BlingItem::bringForward(items[3]);
    double top = 0;
    for (auto* item : items) top = std::max(top, item->zValue());
    // Exact comparison works here because top is a copy of one of the items' values, not a
    // computed number.
    EXPECT_EQ(items[3]->zValue(), top);
}

TEST_F(ItemsTest, ForwardStopsAfterTheFirstOverlappingItem)
{
    auto* a = newImage(40, 40);
    auto* far = newImage(40, 40);
    auto* over = newImage(40, 40);
    auto* top = newImage(40, 40);
    a->setPos(0, 0);
    far->setPos(300, 300);
    over->setPos(5, 5);
    top->setPos(10, 10);
    // Sets the start order explicitly, lowest first, so the test doesn't depend on creation order.
    BlingItem::renumberZValues({a, far, over, top});
    BlingItem::bringForward(a);
    // a passes far (no overlap) and over (overlap), and stops below top.
    EXPECT_GT(a->zValue(), over->zValue());
    EXPECT_LT(a->zValue(), top->zValue());
    // The way back: a has to drop below over again, the overlapping item it has just passed.
    BlingItem::pushBackward(a);
    EXPECT_LT(a->zValue(), over->zValue());
}

TEST_F(ItemsTest, ShiftRotationSnapsTheCornerTo22AndAHalfDegrees)
{
    auto* item = newImage(200, 100);
    for (const QPointF target : {QPointF(37, 411), QPointF(500, 20), QPointF(-80, 90)}) {
        // The three drags act on the same item, so each starts from the rotation the last one
        // left. Centre and corner are mapped again after each drag.
        item->dragRotate(target, Qt::ShiftModifier);
        const QRectF r = item->itemRect();
        const QPointF c = item->mapToScene(r.center());
        const QPointF k = item->mapToScene(r.bottomLeft());
        // The angle that snaps is the one from centre to corner, not the item's rotation. In an
        // unturned 200 x 100 item the corner lies at about 153.4 degrees, which is no multiple of
        // 22.5, so snapping the rotation would fail here.
        EXPECT_TRUE(nearMultipleOf(angleOf(c, k), 22.5)) << angleOf(c, k);
    }
    // Without Shift the corner points at the pointer.
    item->dragRotate(QPointF(37, 411), Qt::NoModifier);
    const QRectF r = item->itemRect();
    EXPECT_NEAR(angleOf(item->mapToScene(r.center()), item->mapToScene(r.bottomLeft())),
                angleOf(item->mapToScene(r.center()), QPointF(37, 411)), 1e-6);
}

TEST_F(ItemsTest, ScaleDragPastAnEdgeMirrors)
{
    auto* item = newImage(200, 100);
    const double s = item->transform().m11();
    // In item coordinates, and used for other as well, since both have the same pixmap size.
    const QRectF r = item->itemRect();
    // Left of the left edge: mirrored left to right.
    item->dragScale(item->mapToScene(QPointF(r.left() - 50, r.bottom())), Qt::NoModifier);
    EXPECT_TRUE(item->isFlipped());
    EXPECT_LT(item->transform().m11(), 0);
    EXPECT_GT(item->transform().m22(), 0);
    // Above the top edge: mirrored top to bottom, flag toggled back.
    auto* other = newImage(200, 100);
    other->dragScale(other->mapToScene(QPointF(r.right(), r.top() - 50)), Qt::NoModifier);
    EXPECT_TRUE(other->isFlipped());
    // Mirroring on either axis sets isFlipped, so only the signs of m11 and m22 tell which axis it
    // was.
    EXPECT_LT(other->transform().m22(), 0);
    // Inside: uniform, the bottom-right corner follows the point.
    auto* plain = newImage(200, 100);
    // (300, 150) is 1.5 times the 200 x 100 size on both axes, so the drag asks for one common
    // factor. s comes from the first item, which started at the same scale.
    const QPointF target = plain->mapToScene(QPointF(300, 150));
    plain->dragScale(target, Qt::NoModifier);
    EXPECT_FALSE(plain->isFlipped());
    EXPECT_NEAR(plain->transform().m11(), 1.5 * s, 1e-9);
    EXPECT_NEAR(plain->transform().m22(), 1.5 * s, 1e-9);
}

TEST_F(ItemsTest, MirroredItemTurnsTheSameWayAsAPlainOne)
{
    auto* plain = newImage(200, 100);
    auto* mirrored = newImage(200, 100);
    const QRectF r = mirrored->itemRect();
    mirrored->dragScale(mirrored->mapToScene(QPointF(r.left() - 200, r.bottom())), Qt::NoModifier);
    ASSERT_TRUE(mirrored->isFlipped());
    // Drags by the bottom-left corner but measures the top-left one, so the result shows the turn
    // of the whole item. The centre c is reused after the drag, which relies on the item turning
    // about its centre. A mirrored transform reverses the sense of a rotation applied inside it,
    // hence the same check for both items.
    auto turn = [&](CutoutItem* item) {
        const QPointF c = item->mapToScene(item->itemRect().center());
        const double before = angleOf(c, item->mapToScene(item->itemRect().topLeft()));
        const QPointF k = item->mapToScene(item->itemRect().bottomLeft());
        // Ask for the bottom-left corner 30 degrees further clockwise on screen.
        const double a = (angleOf(c, k) + 30) * std::acos(-1.0) / 180;
        item->dragRotate(c + QPointF(100 * std::cos(a), 100 * std::sin(a)), Qt::NoModifier);
        double after = angleOf(c, item->mapToScene(item->itemRect().topLeft()));
        // The difference can jump by a full turn at 180: from 170 to -160 gives -330, and adding
        // 360 gives the real 30.
        double d = after - before;
        while (d > 180) d -= 360;
        while (d < -180) d += 360;
        return d;
    };
    EXPECT_NEAR(turn(plain), 30.0, 1e-6);
    EXPECT_NEAR(turn(mirrored), 30.0, 1e-6);
}

TEST_F(ItemsTest, SelectionShowsHandlesAndMakesTheBodyDraggable)
{
    auto* item = newImage();
    item->setSelected(true);
    for (ItemHandle* handle : item->handles()) EXPECT_TRUE(handle->isVisible());
    EXPECT_TRUE(item->flags() & QGraphicsItem::ItemIsMovable);
    item->setSelected(false);
    // Deselecting hides the handles but keeps them in the item's list.
    for (ItemHandle* handle : item->handles()) EXPECT_FALSE(handle->isVisible());
    EXPECT_FALSE(item->flags() & QGraphicsItem::ItemIsMovable);
    EXPECT_EQ(BlingItem::selectedItem(), nullptr);
}

TEST_F(ItemsTest, DeletingAnItemRemovesItsHandles)
{
    auto* item = newImage();
    // Copied first, as the item can't be asked after its deletion. From then on the pointers serve
    // only as addresses to compare.
    const QList<ItemHandle*> handles = item->handles();
    // Without handles the loop below would pass without checking a thing.
    ASSERT_EQ(handles.size(), 3);
    delete item;
    for (QGraphicsItem* g : scene()->items())
        for (ItemHandle* h : handles) EXPECT_NE(g, static_cast<QGraphicsItem*>(h));
    EXPECT_TRUE(BlingItem::allItems().isEmpty());
}

}  // namespace
