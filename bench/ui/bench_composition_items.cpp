// Dragging a cut-out item among twenty on a large canvas, and remapping every
// item when the canvas size changes.

#include "document/BlingObject.h"
#include "items/ImageItem.h"
#include "scene/BlingWidget.h"
#include "scene/ItemController.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QPainter>
#include <QRadialGradient>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Builds a shown view of a 2400 x 1800 canvas holding twenty copies of a soft-edged round picture,
// then times three things: moving one item with a repaint, changing the document's canvas
// rectangle, and telling the items alone about such a change. Each benchmark makes its own
// Composition before its loop, so setup is not timed. The view and the shared ItemController are
// torn down with it, leaving the next benchmark a new start.
QPixmap cutoutPicture(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QRadialGradient gradient(side / 2.0, side / 2.0, side / 2.0);
    gradient.setColorAt(0, QColor(200, 120, 40));
    // Alpha falls to 0 at the rim, so painting an item has to blend partly transparent pixels.
    gradient.setColorAt(1, QColor(40, 80, 200, 0));
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(0, 0, side, side);
    return QPixmap::fromImage(image);
}

struct Composition {
    std::unique_ptr<BlingWidget> view;
    QList<CutoutItem*> items;

    Composition()
    {
        theme::initResources();
        view = std::make_unique<BlingWidget>();
        view->resize(1200, 900);
        view->show();
        ItemController* controller = ItemController::instance();
        controller->setCanvasSize(QSize(2400, 1800));
        for (int i = 0; i < 20; ++i) {
            auto* item = new CutoutItem(view->itemScene(), cutoutPicture(600), nullptr);
            // Five columns by four rows: item 7 goes to (940, 500).
            item->setPos(100 + (i % 5) * 420, 100 + (i / 5) * 400);
            items.append(item);
        }
        view->fitImageOnScreenSlot();
        items.first()->setSelected(true);
        QApplication::processEvents();
    }
    ~Composition()
    {
        // The view goes first, while the controller it was set up with still exists.
        view.reset();
        ItemController::destroyInstance();
    }
};

void BM_DragOneItemRepaint(benchmark::State& state)
{
    Composition composition;
    CutoutItem* item = composition.items.first();
    QWidget* viewport = composition.view->viewport();
    const QPointF start = item->mapToScene(item->itemRect().topLeft());
    int step = 0;
    for (auto _ : state) {
        // Offsets are measured from the fixed start, so nothing accumulates: dx climbs from 0 to
        // 995, then returns to 0.
        const double dx = (step % 200) * 5.0;
        ++step;
        item->dragMove(start + QPointF(dx, dx * 0.5), Qt::NoModifier);
        // repaint paints before returning, whereas update would let Qt merge several moves into
        // one paint.
        viewport->repaint();
    }
}
BENCHMARK(BM_DragOneItemRepaint)->Unit(benchmark::kMillisecond);

void BM_CanvasChangeRemapsTwentyItems(benchmark::State& state)
{
    Composition composition;
    BlingObject* document = BlingObject::instance();
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        // The two rectangles differ by one pixel each way and alternate, so every pass sets a size
        // unlike the last.
        document->setCanvasRect(wide ? QRect(0, 0, 2401, 1801) : QRect(0, 0, 2400, 1800));
    }
}
BENCHMARK(BM_CanvasChangeRemapsTwentyItems)->Unit(benchmark::kMillisecond);

// The items' share of a canvas change: each item's position, scale and handles.
void BM_ItemsFollowCanvasChange(benchmark::State& state)
{
    Composition composition;
    bool wide = false;
    const QRect a(0, 0, 2400, 1800), b(0, 0, 2401, 1801);
    for (auto _ : state) {
        wide = !wide;
        // The rectangle switched to comes first and the one being left second, so each call
        // continues from the previous one.
        BlingItem::allItemsCanvasChanged(wide ? b : a, wide ? a : b);
    }
}
BENCHMARK(BM_ItemsFollowCanvasChange)->Unit(benchmark::kMicrosecond);

}  // namespace
