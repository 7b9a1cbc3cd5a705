// Cut-out items with their saved states, the backdrop, and the item controller.

#include "ItemsTestSupport.h"
#include "items/CutoutState.h"
#include "items/ImageItem.h"
#include "items/ItemHandle.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"
#include "jobs/BackgroundJob.h"
#include "jobs/WorkWithProgress.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextCursor>
#include <QThread>

#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Stands in for the cut-out flow: each state owns a temporary file.
class TemporaryFileStates : public CutoutStateAccess {
public:
    struct Entry {
        std::shared_ptr<QTemporaryFile> file;
        QPoint offset;
        BlingItem* item = nullptr;
    };
    QMap<SavedCutoutState*, Entry> entries;

    SavedCutoutState* make(const QByteArray& bytes, const QPoint& offset)
    {
        auto* state = new SavedCutoutState;
        Entry entry;
        entry.file = std::make_shared<QTemporaryFile>();
        entry.file->open();
        entry.file->write(bytes);
        entry.file->flush();
        entry.offset = offset;
        entries.insert(state, std::move(entry));
        return state;
    }
    QString fileName(SavedCutoutState* state) { return entries[state].file->fileName(); }

    QPoint offset(const SavedCutoutState* state) const override
    {
        return entries.value(const_cast<SavedCutoutState*>(state)).offset;
    }
    void setItem(SavedCutoutState* state, BlingItem* item) override { entries[state].item = item; }
    SavedCutoutState* copy(const SavedCutoutState* state) override
    {
        QFile source(entries[const_cast<SavedCutoutState*>(state)].file->fileName());
        source.open(QIODevice::ReadOnly);
        return make(source.readAll(), QPoint(0, 0));
    }
    void destroy(SavedCutoutState* state) override
    {
        entries.remove(state);
        delete state;
    }
};

class CutoutItemsTest : public CompositionViewFixture {
protected:
    void SetUp() override
    {
        CompositionViewFixture::SetUp();
        cutoutState::setAccess(&states);
    }
    void TearDown() override
    {
        CompositionViewFixture::TearDown();
        cutoutState::setAccess(nullptr);
    }
    TemporaryFileStates states;
};

TEST_F(CutoutItemsTest, NewItemFillsAQuarterOfTheVisibleAreaCentred)
{
    ASSERT_EQ(scene()->visibleSceneRect(), QRectF(0, 0, 800, 600));
    auto* item = new CutoutItem(scene(), filledPixmap(400, 400, Qt::red), nullptr);
    EXPECT_DOUBLE_EQ(item->transform().m11(), 0.375);
    EXPECT_EQ(item->sceneBoundingRect().center(), QPointF(400, 300));
}

TEST_F(CutoutItemsTest, EmptyVisibleAreaFallsBackToTheCanvas)
{
    ItemScene lone;
    auto* item = new CutoutItem(&lone, filledPixmap(400, 400, Qt::red), nullptr);
    // Canvas 400 x 300: 0.25 x min(1, 0.75).
    EXPECT_DOUBLE_EQ(item->transform().m11(), 0.1875);
    EXPECT_EQ(item->sceneBoundingRect().center(), QPointF(200, 150));
    delete item;
}

TEST_F(CutoutItemsTest, OverlayStrengthTintsAndKeepsTransparency)
{
    QImage picture(10, 10, QImage::Format_ARGB32);
    picture.fill(qRgba(0, 0, 255, 255));
    for (int x = 0; x < 10; ++x) picture.setPixel(x, 0, qRgba(0, 0, 0, 0));
    auto* item = new CutoutItem(scene(), QPixmap::fromImage(picture), nullptr);
    item->setOverlayColour(QColor(0, 255, 0));
    EXPECT_EQ(item->pixmap().toImage().pixel(5, 5), qRgba(0, 0, 255, 255));  // strength 0: untouched
    item->setOverlayOpacity(1.0f);
    QImage shown = item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shown.pixel(5, 5), qRgba(0, 255, 0, 255));
    EXPECT_EQ(qAlpha(shown.pixel(5, 0)), 0);
    item->setOverlayOpacity(0.5f);
    shown = item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_NEAR(qGreen(shown.pixel(5, 5)), 128, 2);
    EXPECT_NEAR(qBlue(shown.pixel(5, 5)), 128, 2);
    item->setOverlayOpacity(0.0f);
    EXPECT_EQ(item->pixmap().toImage().pixel(5, 5), qRgba(0, 0, 255, 255));
}

TEST_F(CutoutItemsTest, RotatedScaledMirroredItemLandsWhereTheNumbersSay)
{
    controller->backdropController()->setBackgroundColor(Qt::white);
    auto* item = new CutoutItem(scene(), filledPixmap(100, 50, Qt::red), nullptr);
    item->setTransform(QTransform());
    item->setPos(200, 150);
    const QRectF r = item->itemRect();
    item->dragScale(item->mapToScene(QPointF(r.left() - 100, r.bottom())), Qt::NoModifier);  // mirrored, x2
    ASSERT_TRUE(item->isFlipped());
    item->dragRotate(item->mapToScene(r.center()) + QPointF(0, 100), Qt::ShiftModifier);
    scene()->clearSelection();
    view->show();
    const QImage shot = view->grab().toImage();
    // The item's own mapping says where its pixels are.
    for (const QPointF local : {QPointF(10, 10), QPointF(90, 40), QPointF(50, 25)}) {
        const QPoint at = toView(item->mapToScene(local));
        EXPECT_TRUE(nearColour(shot.pixel(at), qRgb(255, 0, 0), 10)) << at.x() << "," << at.y();
    }
    const QPoint outside = toView(item->mapToScene(QPointF(-20, 25)));
    EXPECT_TRUE(nearColour(shot.pixel(outside), qRgb(255, 255, 255), 10));
}

TEST_F(CutoutItemsTest, CloneHasItsOwnStateFileAndLandsOnTop)
{
    SavedCutoutState* state = states.make("project stream", QPoint(12, 34));
    auto* item = static_cast<CutoutItem*>(controller->newCutoutItem(state, filledPixmap(60, 60, Qt::red)));
    EXPECT_EQ(item->offset(), QPoint(12, 34));
    EXPECT_EQ(states.entries[state].item, item);
    item->setOverlayOpacity(0.5f);
    auto* copy = dynamic_cast<CutoutItem*>(item->clone());
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->savedState(), state);
    // The copied record starts at (0, 0); the clone shows the same picture
    // as its source and so keeps the source's place in the photograph.
    EXPECT_EQ(states.entries[copy->savedState()].offset, QPoint(0, 0));
    EXPECT_EQ(copy->offset(), QPoint(12, 34));
    EXPECT_EQ(copy->overlayOpacity(), 0.5f);
    EXPECT_EQ(copy->pos(), item->pos() + BlingItem::cascadeOffset());
    EXPECT_GT(copy->zValue(), item->zValue());
    const QString original = states.fileName(state), copied = states.fileName(copy->savedState());
    EXPECT_NE(original, copied);
    QFile a(original), b(copied);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
    // Deleting the clone removes only its own file.
    delete copy;
    EXPECT_FALSE(QFile::exists(copied));
    EXPECT_TRUE(QFile::exists(original));
}

TEST_F(CutoutItemsTest, EditedCutoutReplacesThePictureInPlace)
{
    SavedCutoutState* state = states.make("x", QPoint());
    controller->createCutoutItem(state, filledPixmap(100, 100, Qt::red));
    ASSERT_TRUE(controller->hasCutoutItem(state));
    CutoutItem* item = controller->cutoutItemFor(state);
    item->setOverlayOpacity(1.0f);
    const QPointF pos = item->pos();
    const QTransform t = item->transform();
    controller->replaceCutoutPixmap(state, filledPixmap(200, 50, Qt::blue));
    EXPECT_EQ(BlingItem::allItems().size(), 1);
    EXPECT_EQ(item->pos(), pos);
    EXPECT_TRUE(qFuzzyCompare(item->transform(), t));
    EXPECT_EQ(item->pixmap().size(), QSize(200, 50));
    // Tinted as before, and the handles sit on the new picture's corners.
    EXPECT_EQ(item->pixmap().toImage().pixel(5, 5), qRgba(255, 127, 0, 255));
    for (ItemHandle* h : item->handles()) EXPECT_EQ(h->pos(), item->pos() + item->transform().map(h->anchorPoint()));
    EXPECT_EQ(item->itemRect(), QRectF(0, 0, 200, 50));
}

// An edit that trims the cut-out's box differently hands back a picture whose
// top-left corner sits elsewhere in the photograph. Whatever the item's
// rotation, scale and mirroring, the pixels the edit left alone stay on the
// canvas where they were.
TEST_F(CutoutItemsTest, AnEditedCutoutKeepsItsUnchangedPixelsInPlace)
{
    // A photograph whose every pixel differs from its neighbours.
    QImage photo(160, 120, QImage::Format_ARGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x, y, (x * 7 + y * 3) % 256));
    const struct {
        const char* name;
        QRect before, after;  // the trimmed boxes in the photograph
        bool mirrored;
        double angle;  // degrees, with Shift held: snapped
    } cases[] = {
        {"a speck at the top-left edge erased", QRect(20, 10, 100, 80), QRect(31, 17, 89, 73), false, 30},
        {"the box grows up and left", QRect(40, 30, 60, 50), QRect(12, 5, 88, 75), false, -67.5},
        {"mirrored", QRect(20, 10, 100, 80), QRect(45, 22, 75, 68), true, 112.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SavedCutoutState* state = states.make("stream", c.before.topLeft());
        auto* item = static_cast<CutoutItem*>(
            controller->newCutoutItem(state, QPixmap::fromImage(photo.copy(c.before))));
        const QRectF r = item->itemRect();
        if (c.mirrored) item->dragScale(item->mapToScene(QPointF(r.left() - 60, r.bottom())), Qt::NoModifier);
        item->dragScale(item->mapToScene(QPointF(r.right() * 1.7, r.bottom() * 1.7)), Qt::NoModifier);
        const QPointF c0 = item->mapToScene(r.center());
        item->dragRotate(c0 + QPointF(std::cos(c.angle * M_PI / 180), std::sin(c.angle * M_PI / 180)) * 100,
                         Qt::ShiftModifier);
        ASSERT_EQ(item->isFlipped(), c.mirrored);
        ASSERT_GT(std::abs(item->transform().m12()), 0.1);                             // turned
        ASSERT_GT(std::hypot(item->transform().m11(), item->transform().m12()), 1.0);  // enlarged

        // Photograph pixels in both boxes: where they are on the canvas.
        const QRect kept = c.before.intersected(c.after);
        const QList<QPoint> pixels{kept.topLeft(), kept.bottomRight(), kept.center(), kept.topRight()};
        QList<QPointF> onCanvas;
        for (const QPoint& p : pixels)
            onCanvas << item->mapToScene(QPointF(p - c.before.topLeft()) + QPointF(0.5, 0.5));
        const QTransform turn = item->transform();

        states.entries[state].offset = c.after.topLeft();
        controller->replaceCutoutPixmap(state, QPixmap::fromImage(photo.copy(c.after)));
        EXPECT_EQ(item->offset(), c.after.topLeft());
        EXPECT_TRUE(qFuzzyCompare(item->transform(), turn));
        const QImage shown = item->pixmap().toImage();
        for (int i = 0; i < pixels.size(); ++i) {
            const QPoint local = pixels[i] - c.after.topLeft();
            EXPECT_EQ(shown.pixel(local), photo.pixel(pixels[i]));  // the same pixel of the photograph
            const QPointF now = item->mapToScene(QPointF(local) + QPointF(0.5, 0.5));
            EXPECT_NEAR(now.x(), onCanvas[i].x(), 1e-9) << pixels[i].x() << "," << pixels[i].y();
            EXPECT_NEAR(now.y(), onCanvas[i].y(), 1e-9) << pixels[i].x() << "," << pixels[i].y();
        }
        // The handles sit on the new picture's corners.
        for (ItemHandle* h : item->handles())
            EXPECT_EQ(h->pos(), item->pos() + item->transform().map(h->anchorPoint()));
        delete item;
    }
}

TEST_F(CutoutItemsTest, CanvasRenderDrawsTheItemsAtCanvasSize)
{
    auto* item = new CutoutItem(scene(), filledPixmap(100, 100, Qt::red), nullptr);
    item->setTransform(QTransform::fromScale(0.5, 0.5));
    item->setPos(300, 200);
    view->grab();  // the view's own drawing cache exists
    item->setPos(50, 60);
    const QImage render = BlingObject::instance()->renderComposition().toImage();
    ASSERT_EQ(render.size(), QSize(400, 300));
    EXPECT_TRUE(nearColour(render.pixel(75, 85), qRgb(255, 0, 0), 10));
    EXPECT_TRUE(nearColour(render.pixel(325, 225), qRgb(255, 255, 255), 10));
}

// --- backdrop -------------------------------------------------------------------

class BackdropTest : public CompositionViewFixture {};

TEST_F(BackdropTest, FrameFollowsTheCanvas)
{
    const struct {
        QSize canvas;
        QSize frame;
        QPointF pos;
    } cases[] = {{{400, 300}, {404, 304}, {-2, -2}}, {{6, 6}, {8, 8}, {-1, -1}}, {{3, 3}, {0, 0}, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.canvas.width());
        controller->setCanvasSize(c.canvas);
        CanvasFrameItem* frame = controller->backdropController()->frameItem();
        EXPECT_EQ(frame->pixmap().size(), c.frame);
        if (c.frame.isEmpty()) continue;
        EXPECT_EQ(frame->pos(), c.pos);
        const QImage image = frame->pixmap().toImage();
        const int f = int(-c.pos.x());
        EXPECT_EQ(image.pixel(f - 1, f - 1), qRgb(0, 0, 0));
        EXPECT_EQ(qAlpha(image.pixel(f, f)), 0);
        EXPECT_EQ(controller->backdropController()->backdropItem()->pixmap().size(), c.canvas);
    }
}

// The frame of a large canvas keeps its transparent inside in memory that is
// never written: it must hold exactly the pixels drawn on a transparent
// pixmap, look the same in the scene at every zoom, and leave most of its
// pages untouched.
TEST_F(BackdropTest, LargeFrameHoldsTheDrawnPixelsWithoutItsInside)
{
    const struct {
        QSize canvas;
        int f;
    } frames[] = {{{400, 300}, 2}, {{1001, 257}, 2}, {{300, 300}, 1}, {{4000, 3000}, 2}, {{6, 6}, 1}};
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.canvas.width());
        const QPixmap pixmap = BackdropController::framePixmap(frame.canvas, frame.f);
        const int W = frame.canvas.width() + 2 * frame.f, H = frame.canvas.height() + 2 * frame.f;
        const QImage drawn = BackdropController::drawnFramePixmap(W, H, frame.f).toImage();
        const QImage held = pixmap.toImage();
        // Pages of the frame's pixels in memory, before anything reads them:
        // the border touches few.
        if (qint64(W) * H >= 1000000) {
            const long page = sysconf(_SC_PAGESIZE);
            const auto start = reinterpret_cast<quintptr>(held.constBits()) & ~quintptr(page - 1);
            const size_t length = reinterpret_cast<quintptr>(held.constBits()) + size_t(held.sizeInBytes()) - start;
            std::vector<unsigned char> resident((length + page - 1) / page);
            ASSERT_EQ(mincore(reinterpret_cast<void*>(start), length, resident.data()), 0);
            size_t touched = 0;
            for (unsigned char r : resident) touched += r & 1;
            EXPECT_LT(touched * 3, resident.size()) << touched << " of " << resident.size();
        }
        ASSERT_EQ(held.size(), QSize(W, H));
        EXPECT_EQ(held.format(), drawn.format());
        EXPECT_EQ(pixmap.devicePixelRatio(), 1.0);
        EXPECT_EQ(pixmap.hasAlphaChannel(), true);
        EXPECT_EQ(held, drawn);
    }

    // Shown in a scene as the canvas frame, at any zoom, smoothed or not, as
    // the drawn picture; and taken by the pointer where the drawn picture is
    // not transparent. The frame is drawn through a clip around its border:
    // wider frames show that what the clip leaves out is transparent.
    for (const QSize canvas : {QSize(400, 300), QSize(1200, 900)}) {
        SCOPED_TRACE(canvas.width());
        QGraphicsScene scene;
        scene.addRect(QRectF(-5, -5, 30, 20), Qt::NoPen, QColor(200, 60, 40))->setZValue(3);
        auto* held = new CanvasFrameItem;
        held->setFrame(BackdropController::framePixmap(canvas, 2), 2);
        scene.addItem(held);
        QGraphicsPixmapItem* drawn = scene.addPixmap(
            BackdropController::drawnFramePixmap(canvas.width() + 4, canvas.height() + 4, 2));
        for (QGraphicsPixmapItem* item : {static_cast<QGraphicsPixmapItem*>(held), drawn}) {
            item->setPos(-2, -2);
            item->setZValue(7);
        }
        for (const bool smooth : {false, true})
            for (const qreal zoom : {1.0, 0.25, 0.3, 0.77, 1.5, 3.3, 0.06}) {
                SCOPED_TRACE(zoom);
                SCOPED_TRACE(smooth);
                const QRectF seen(-6.3, -5.1, 240 / zoom, 180 / zoom);
                auto render = [&] {
                    QImage image(240, 180, QImage::Format_ARGB32_Premultiplied);
                    image.fill(qRgb(20, 90, 160));
                    QPainter painter(&image);
                    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
                    scene.render(&painter, QRectF(0, 0, 240, 180), seen, Qt::IgnoreAspectRatio);
                    return image;
                };
                held->setVisible(false);
                drawn->setVisible(true);
                const QImage expected = render();
                held->setVisible(true);
                drawn->setVisible(false);
                EXPECT_EQ(render(), expected);
            }
        drawn->setShapeMode(QGraphicsPixmapItem::MaskShape);
        for (const QPointF at :
             {QPointF(0, 0), QPointF(1.5, 40), QPointF(2, 40), QPointF(canvas.width() + 3.5, 7),
              QPointF(canvas.width() + 4, 7), QPointF(50, canvas.height() + 2.5), QPointF(50, 50), QPointF(-1, 5)}) {
            SCOPED_TRACE(at.x());
            EXPECT_EQ(held->contains(at), drawn->contains(at)) << at.y();
        }
    }
}

// A large canvas's frame is made on a thread of its own (its border touches
// fresh memory in every row): none shows meanwhile, then the frame of the
// canvas as it is by then, the same picture as one made here.
TEST_F(BackdropTest, ALargeCanvasFrameMadeOnItsThreadIsTheFrameMadeHere)
{
    BackdropController* backdrop = controller->backdropController();
    CanvasFrameItem* frame = backdrop->frameItem();
    const QSize large(3000, 2000);
    ASSERT_GE(qint64(large.width()) * large.height(), BackdropController::composedOnAThreadFrom());
    controller->setCanvasSize(large);
    ASSERT_TRUE(backdrop->isMakingFrame());
    EXPECT_TRUE(frame->pixmap().isNull());
    ASSERT_TRUE(waitUntil([&] { return !backdrop->isMakingFrame(); }));
    EXPECT_EQ(frame->pixmap().toImage(), BackdropController::framePixmap(large, 2).toImage());
    EXPECT_EQ(frame->pos(), QPointF(-2, -2));

    // Changed twice while one is made, then to a small canvas and back: the
    // last canvas's frame shows.
    const QSize other(2500, 2400);
    controller->setCanvasSize(QSize(4000, 3000));
    controller->setCanvasSize(other);
    ASSERT_TRUE(waitUntil([&] { return !backdrop->isMakingFrame(); }));
    EXPECT_EQ(frame->pixmap().size(), other + QSize(4, 4));
    EXPECT_EQ(frame->pixmap().toImage(), BackdropController::framePixmap(other, 2).toImage());
    controller->setCanvasSize(large);
    controller->setCanvasSize(QSize(400, 300));
    EXPECT_EQ(frame->pixmap().size(), QSize(404, 304));
    ASSERT_TRUE(waitUntil([&] { return !backdrop->isMakingFrame(); }));
    EXPECT_EQ(frame->pixmap().size(), QSize(404, 304));

    // Given up with the controller while one is made.
    controller->setCanvasSize(large);
    ASSERT_TRUE(backdrop->isMakingFrame());
    ItemController::destroyInstance();
    controller = ItemController::instance();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->backdropController()->frameItem()->pixmap().size(), QSize(404, 304));
}

// The backdrop is composed in bands of rows: the pixels are those of the
// canvas filled with the colour and the stretched picture drawn over it
// whole, translucent colour or not.
TEST_F(BackdropTest, PictureIsStretchedAndTransparencyShowsTheColour)
{
    QImage picture(50, 50, QImage::Format_ARGB32);
    picture.fill(qRgba(255, 0, 0, 255));
    for (int y = 0; y < 50; ++y)
        for (int x = 25; x < 50; ++x) picture.setPixel(x, y, qRgba(0, 0, 0, 0));
    BackdropController* backdrop = controller->backdropController();
    backdrop->setBackgroundColor(QColor(0, 0, 255));
    controller->setBackdropPixmapSlot(QPixmap::fromImage(picture), QSize(400, 300));
    const QImage shown = backdrop->backdropItem()->pixmap().toImage();
    ASSERT_EQ(shown.size(), QSize(400, 300));
    EXPECT_TRUE(nearColour(shown.pixel(100, 290), qRgb(255, 0, 0), 4));
    EXPECT_TRUE(nearColour(shown.pixel(300, 10), qRgb(0, 0, 255), 4));
    QImage graded(50, 50, QImage::Format_ARGB32);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) graded.setPixel(x, y, qRgba(x * 5, 90, y * 5, (x * 7 + y * 3) % 256));
    for (const QColor colour : {QColor(0, 0, 255), QColor(30, 200, 90, 140)}) {
        SCOPED_TRACE(colour.alpha());
        QImage whole(400, 301, colour.alpha() == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        whole.fill(colour);
        QPainter(&whole).drawImage(0, 0, graded.scaled(400, 301, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        EXPECT_EQ(BackdropController::composedPicture(graded, colour, 400, 301), whole);
    }
    EXPECT_EQ(backdrop->backdropItem()->type(), QGraphicsItem::UserType + 3);
    EXPECT_EQ(backdrop->backdropItem()->zValue(), 2.0);
    EXPECT_EQ(backdrop->frameItem()->zValue(), 7.0);
}

// A large canvas's backdrop is composed on a thread of its own while a coarse
// copy covers the canvas. What it shows in the end, and what a render made
// meanwhile holds, are the pixels composed here; a controller that goes while
// it composes leaves nothing behind.
TEST_F(BackdropTest, ALargeBackdropComposedOnItsThreadIsThePictureComposedHere)
{
    QImage picture(500, 400, QImage::Format_ARGB32);
    picture.fill(qRgba(200, 30, 60, 255));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x)
            if ((x / 25 + y / 25) % 3 == 0) picture.setPixel(x, y, qRgba(20, 180, 90, (x + y) % 256));
    const QSize canvas(640, 480);
    BackdropController* backdrop = controller->backdropController();
    backdrop->setBackgroundColor(QColor(0, 0, 255));
    controller->setBackdropPixmapSlot(QPixmap::fromImage(picture), canvas);
    ASSERT_FALSE(backdrop->isComposing());
    const QImage composedHere = backdrop->backdropItem()->pixmap().toImage();
    ASSERT_EQ(composedHere.size(), canvas);
    const QImage renderHere = BlingObject::instance()->renderComposition().toImage();

    const qint64 usual = BackdropController::composedOnAThreadFrom();
    BackdropController::setComposedOnAThreadFrom(1);
    struct Restore {
        qint64 pixels;
        ~Restore() { BackdropController::setComposedOnAThreadFrom(pixels); }
    } restore{usual};
    const auto composeAgain = [&] {
        controller->setBackdropPixmapSlot(QPixmap(), canvas);
        controller->setBackdropPixmapSlot(QPixmap::fromImage(picture), canvas);
    };

    // Shown once composed; meanwhile the coarse copy covers the canvas.
    composeAgain();
    ASSERT_TRUE(backdrop->isComposing());
    EXPECT_EQ(backdrop->backdropItem()->sceneBoundingRect(), QRectF(QPointF(0, 0), canvas));
    ASSERT_TRUE(waitUntil([&] { return !backdrop->isComposing(); }));
    EXPECT_EQ(backdrop->backdropItem()->pixmap().toImage(), composedHere);
    EXPECT_TRUE(backdrop->backdropItem()->transform().isIdentity());

    // A render does not wait for the event loop to show it.
    composeAgain();
    ASSERT_TRUE(backdrop->isComposing());
    EXPECT_EQ(BlingObject::instance()->renderComposition().toImage(), renderHere);
    EXPECT_FALSE(backdrop->isComposing());

    // Given up with the controller: what it was composing is not shown
    // anywhere later (the sanitizer build sees what it might touch).
    composeAgain();
    ASSERT_TRUE(backdrop->isComposing());
    ItemController::destroyInstance();
    BackdropController::setComposedOnAThreadFrom(usual);
    controller = ItemController::instance();
    QCoreApplication::processEvents();
    const QImage fresh = controller->backdropController()->backdropItem()->pixmap().toImage();
    ASSERT_EQ(fresh.size(), QSize(400, 300));  // a new controller's canvas
    EXPECT_EQ(fresh.pixel(200, 150), qRgb(255, 255, 255));
}

// The backdrop of a canvas of any size composed on its thread, where the
// work is held as a large canvas's would run long.
class HeldBackdropTest : public BackdropTest {
protected:
    void SetUp() override
    {
        BackdropTest::SetUp();
        m_usual = BackdropController::composedOnAThreadFrom();
        BackdropController::setComposedOnAThreadFrom(1);
        m_picture.fill(qRgba(200, 30, 60, 128));
    }
    void TearDown() override
    {
        BackdropTest::TearDown();
        m_held.reset();
        letGo();
        EXPECT_TRUE(waitUntil([] { return BackdropController::heldForTests() == 0 && BackgroundJob::running() == 0; },
                              "the work on the backdrop's threads to end"));
        BackdropController::setComposedOnAThreadFrom(m_usual);
    }
    static void letGo() { BackdropController::holdForTests(false); }
    // Holds the work, and starts the composition of a backdrop and its frame.
    bool composeHeld(const Awaited& awaited = Awaited())
    {
        BackdropController::holdForTests(true);
        m_held.emplace(letGo, awaited.orSay("the backdrop's held work to be let go once the test is through with it"));
        controller->setBackdropPixmapSlot(QPixmap::fromImage(m_picture), QSize(640, 480));
        BackdropController* backdrop = controller->backdropController();
        return backdrop->isComposing() && backdrop->isMakingFrame() &&
               waitUntil([] { return BackdropController::heldForTests() == 2; },
                         "the backdrop and its frame to be held on their threads");
    }

    QImage m_picture = QImage(64, 48, QImage::Format_ARGB32);

private:
    qint64 m_usual = 0;
    std::optional<HeldWork> m_held;
};

// A render needs the backdrop as it stands: it gives the composition on the
// thread up, rather than waiting for it, and composes the backdrop itself.
TEST_F(HeldBackdropTest, ARenderGivesTheCompositionUpAndComposesTheBackdropItself)
{
    ASSERT_TRUE(composeHeld());
    QSize rendered;
    ASSERT_TRUE(returnsWhileHeld([&] { rendered = BlingObject::instance()->renderComposition().size(); }, letGo,
                                 "a render while the backdrop's composition is held"));
    EXPECT_EQ(BackdropController::heldForTests(), 2) << "the work was let go before the render was through";
    EXPECT_EQ(rendered, QSize(640, 480));
    BackdropController* backdrop = controller->backdropController();
    EXPECT_FALSE(backdrop->isComposing());
    EXPECT_EQ(backdrop->backdropItem()->pixmap().toImage(),
              BackdropController::composedPicture(m_picture, backdrop->backgroundColour(), 640, 480));
}

// A controller that goes while its backdrop and frame are made on their
// threads gives that work up rather than waiting for it: it is gone while the
// work is still held, and the work ends later on its own, touching nothing of
// the controller (the sanitizer build sees what it would).
TEST_F(HeldBackdropTest, AControllerThatGoesGivesItsWorkUpWithoutWaitingForIt)
{
    ASSERT_TRUE(composeHeld());
    EXPECT_TRUE(returnsWhileHeld([] { ItemController::destroyInstance(); }, letGo,
                                 "the controller to go while its backdrop and frame are held"));
    EXPECT_EQ(BackdropController::heldForTests(), 2) << "the work was let go before the controller was gone";
    letGo();
    EXPECT_TRUE(waitUntil([] { return BackdropController::heldForTests() == 0 && BackgroundJob::running() == 0; },
                          "the work given up to end on its threads"));
    controller = ItemController::instance();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->backdropController()->backdropItem()->sceneBoundingRect(), QRectF(0, 0, 400, 300));
}

// The frame lies just outside the canvas, where no render draws. One made on
// its thread that arrives after a save, or while the save renders, changes
// nothing of the composition: the save renders once, the next one keeps that
// picture, and nothing counts as unsaved.
TEST_F(HeldBackdropTest, AFrameArrivingAfterASaveOrDuringItIsNoChange)
{
    BlingObject* document = BlingObject::instance();
    BackdropController* backdrop = controller->backdropController();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("saved.png"));
    const auto save = [&] {
        return document->saveComposition(nullptr, QStringLiteral("Saving"), path, false) ==
               workwithprogress::Outcome::Done;
    };
    struct Unhook {
        ~Unhook() { BackdropController::setBandHookForTests({}); }
    } unhook;
    // Two bands of rows or more, each canvas another, so that its frame is made anew.
    for (const auto& [duringTheSave, canvas] :
         {std::pair{false, QSize(1200, 3600)}, std::pair{true, QSize(1300, 3700)}}) {
        SCOPED_TRACE(duringTheSave ? "the frame arrives as the save renders" : "the frame arrives after the save");
        // The frame's first band waits on its thread until let go; shared with
        // that thread, which may outlive a case that failed.
        auto release = std::make_shared<std::promise<void>>();
        const std::shared_future<void> released = release->get_future().share();
        HeldWork held([release] { release->set_value(); }, "the frame's held band to be let go");
        BackdropController::setBandHookForTests([released](BackdropController::BandOf band) {
            if (band == BackdropController::BandOf::Frame && QThread::currentThread() != qApp->thread())
                released.wait();
        });
        controller->setCanvasSize(canvas);
        ASSERT_TRUE(backdrop->isMakingFrame());
        int renders = 0;
        QObject counting;
        QObject::connect(document, &BlingObject::aboutToRender, &counting, [&] {
            ++renders;
            if (duringTheSave) held.letGo();
        });
        // The save does not wait for the frame.
        bool saved = false;
        if (duringTheSave)
            saved = save();
        else
            ASSERT_TRUE(
                returnsWhileHeld([&] { saved = save(); }, [&held] { held.letGo(); }, "a save while the frame is made"));
        ASSERT_TRUE(saved);
        held.letGo();
        ASSERT_TRUE(waitUntil([&] { return !backdrop->isMakingFrame(); }, "the frame to arrive"));
        ASSERT_EQ(backdrop->frameItem()->pixmap().size(), canvas + QSize(4, 4));
        ASSERT_TRUE(save());
        EXPECT_EQ(renders, 1) << "the frame's arrival made a save render the composition again";
        EXPECT_FALSE(document->isModified()) << "the composition just saved counts as changed";
        BackdropController::setBandHookForTests({});
    }
}

// A backdrop's composition and a frame given up while they are made on their
// threads hear it between their bands: the band under way when the
// controller went is the last they begin, where without a look at the stop
// they would make the whole picture for nobody.
TEST_F(HeldBackdropTest, AWorkGivenUpBeginsNoBandAfterItsStop)
{
    int width = 640;
    for (const auto& [work, name] : {std::pair{BackdropController::BandOf::Backdrop, "the backdrop"},
                                     std::pair{BackdropController::BandOf::Frame, "the frame"}}) {
        SCOPED_TRACE(name);
        // Shared with the work's threads, which may outlive a case that failed.
        const auto bands = std::make_shared<std::atomic<int>>(0);
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        // The held band is let go once its work was given up, or whatever
        // happens below; the hook goes with the case.
        HeldWork held([&release] { release.set_value(); }, "the held band to be let go once its work was given up");
        struct Unhook {
            ~Unhook() { BackdropController::setBandHookForTests({}); }
        } unhook;
        BackdropController::setBandHookForTests([bands, released, work](BackdropController::BandOf band) {
            // The second band of the work under test waits until its work was given up.
            // (The coarse copy shown meanwhile is composed on the GUI thread.)
            if (band != work || QThread::currentThread() == qApp->thread()) return;
            if (++*bands == 2) released.wait();
        });
        // A canvas of many bands of each (64 rows a band of the backdrop, 256
        // of the frame), another each time, so that its frame is made anew.
        width += 20;
        controller->setBackdropPixmapSlot(QPixmap::fromImage(m_picture), QSize(width, 4000));
        ASSERT_TRUE(waitUntil([&] { return bands->load() == 2; }, "the second band to begin"));
        EXPECT_TRUE(returnsWhileHeld([] { ItemController::destroyInstance(); }, [&held] { held.letGo(); },
                                     "the controller to go while a band of its work is held"));
        held.letGo();
        ASSERT_TRUE(waitUntil([] { return BackgroundJob::running() == 0; }, "the work given up to end"));
        const int begun = bands->load();
        EXPECT_EQ(begun, 2) << name << " went on with " << begun - 2
                            << " bands after it was given up: the stop is not looked at between its bands";
        BackdropController::setBandHookForTests({});
        controller = ItemController::instance();
    }
}

// --- controller -------------------------------------------------------------------

class ControllerTest : public CompositionViewFixture {};

TEST_F(ControllerTest, StartsAt400By300AndClearingKeepsBackdropAndCanvas)
{
    EXPECT_EQ(BlingObject::instance()->canvasRect(), QRect(0, 0, 400, 300));
    controller->setCanvasSize(QSize(640, 480));
    controller->newTextField();
    controller->newSpeechBubble();
    controller->newCutoutItem(nullptr, filledPixmap(50, 50, Qt::red));
    controller->backdropController()->setBackgroundColor(Qt::black);
    EXPECT_EQ(BlingItem::allItems().size(), 3);
    controller->removeAllItems();
    EXPECT_TRUE(BlingItem::allItems().isEmpty());
    EXPECT_TRUE(handles::allHandles().isEmpty());
    EXPECT_EQ(BlingObject::instance()->canvasRect(), QRect(0, 0, 640, 480));
    EXPECT_EQ(controller->backdropController()->backgroundColour(), QColor(Qt::white));
    EXPECT_EQ(controller->backdropController()->backdropItem()->scene(), scene());
    // Only backdrop and frame are left.
    EXPECT_EQ(scene()->items().size(), 3);  // backdrop, frame, the cut-out layer picture
}

TEST_F(ControllerTest, NewTextFieldIsTheOnlySelectedItemAndEditing)
{
    controller->newCutoutItem(nullptr, filledPixmap(50, 50, Qt::red));
    auto* text = dynamic_cast<TextFieldItem*>(controller->newTextField());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(BlingItem::selectedItems(), QList<BlingItem*>{text});
    EXPECT_TRUE(text->isEditing());
    EXPECT_EQ(text->textCursor().selectedText(), QStringLiteral("Write text here"));
    for (ItemHandle* h : text->handles()) EXPECT_TRUE(h->isVisible());
}

TEST_F(ControllerTest, OneByOneCanvasAndTheCommandsReachTheController)
{
    controller->setCanvasSize(QSize(1, 1));
    EXPECT_EQ(BlingObject::instance()->canvasRect(), QRect(QPoint(0, 0), QPoint(0, 0)));
    EXPECT_EQ(compositionHost::itemController(), controller);
    compositionHost::itemController()->createSpeechBubble();
    EXPECT_NE(dynamic_cast<SpeechBubbleItem*>(BlingItem::selectedItem()), nullptr);
    BlingObject::instance()->reset();
    EXPECT_EQ(BlingObject::instance()->canvasRect(), QRect(0, 0, 400, 300));
}

}  // namespace
