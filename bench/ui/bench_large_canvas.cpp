// The GUI thread's share of a large canvas: choosing a backdrop picture of
// about a hundred megapixels for a 10000 x 10000 canvas, and the
// unsaved-changes test of such a composition (asked at every quit), after a
// change and with nothing changed since the last test.

#include "document/BlingObject.h"
#include "items/Backdrop.h"
#include "scene/BlingWidget.h"
#include "scene/ItemController.h"
#include "support/LargeCanvasView.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QGraphicsRectItem>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kSide = 10000;

QPixmap largePicture()
{
    QImage image(12000, 9000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, QColor(30, 80, 160));
    gradient.setColorAt(1, QColor(230, 190, 90));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    return QPixmap::fromImage(std::move(image), Qt::NoFormatConversion);
}

struct LargeCanvas : LargeCanvasView {
    QPixmap picture = largePicture();

    LargeCanvas() : LargeCanvasView(kSide) {}
};

// From the canvas settings' OK to the window's next turn: the backdrop set
// (and, where it is composed on its thread, that thread started).
void BM_LargeBackdropChosen(benchmark::State& state)
{
    LargeCanvas canvas;
    for (auto _ : state) {
        canvas.controller->setBackdropPixmapSlot(canvas.picture, QSize(kSide, kSide));
        state.PauseTiming();
        canvas.settle();
        canvas.controller->setBackdropPixmapSlot(QPixmap(), QSize(kSide, kSide));
        canvas.settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LargeBackdropChosen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// isModified() with a change of a small item before each test (arg 1) or
// nothing changed since the last (arg 0).
void BM_LargeCanvasModifiedCheck(benchmark::State& state)
{
    LargeCanvas canvas;
    canvas.controller->setBackdropPixmapSlot(canvas.picture, QSize(kSide, kSide));
    canvas.settle();
    BlingObject* document = BlingObject::instance();
    auto* mark = canvas.view->itemScene()->addRect(QRectF(100, 100, 50, 50), QPen(Qt::NoPen), QBrush(Qt::red));
    mark->setZValue(4.0);
    document->markUnmodified();
    const bool change = state.range(0) != 0;
    int step = 0;
    for (auto _ : state) {
        if (change) mark->setPos(++step % 2, 0);
        benchmark::DoNotOptimize(document->isModified());
    }
    delete mark;
}
BENCHMARK(BM_LargeCanvasModifiedCheck)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// A repaint of the whole view, fitted to the window, of a 10000 x 10000
// canvas with its backdrop picture and frame: what every turn that shows a
// change of the composition (a progress dialog closing over it, a selection)
// costs the GUI thread.
void BM_LargeCanvasRepaint(benchmark::State& state)
{
    LargeCanvas canvas;
    canvas.controller->setBackdropPixmapSlot(canvas.picture, QSize(kSide, kSide));
    canvas.settle();
    if (state.range(0) == 0)
        canvas.view->fitImageOnScreenSlot();
    else
        canvas.view->zoomToSlot(state.range(0) / 100.0, QPointF(300, 200));
    QApplication::processEvents();
    for (auto _ : state) canvas.view->viewport()->repaint();
}
BENCHMARK(BM_LargeCanvasRepaint)
    ->Arg(0)
    ->Arg(201)
    ->Arg(100)
    ->Arg(50)
    ->Arg(25)
    ->Arg(12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The first repaint once a large canvas's backdrop and frame are made, after
// the canvas grew from a small one, as the canvas settings' OK makes it.
void BM_LargeCanvasFirstPaint(benchmark::State& state)
{
    LargeCanvas canvas;
    for (auto _ : state) {
        state.PauseTiming();
        canvas.controller->setCanvasSize(QSize(400, 300));
        canvas.controller->setBackdropPixmapSlot(QPixmap(), QSize(400, 300));
        canvas.settle();
        canvas.view->fitImageOnScreenSlot();
        canvas.view->viewport()->repaint();
        canvas.controller->setCanvasSize(QSize(kSide, kSide));
        canvas.controller->setBackdropPixmapSlot(canvas.picture, QSize(kSide, kSide));
        canvas.settle();
        state.ResumeTiming();
        canvas.view->viewport()->repaint();
    }
}
BENCHMARK(BM_LargeCanvasFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A repaint of the view, zoomed in on the canvas's corner, while the backdrop
// of the large canvas is being composed on its thread: the GUI thread's paint
// never waits for that work, however few processors the machine has.
void BM_LargeCanvasRepaintWhileComposing(benchmark::State& state)
{
    LargeCanvas canvas;
    canvas.controller->setBackdropPixmapSlot(canvas.picture, QSize(kSide, kSide));
    canvas.settle();
    canvas.view->zoomToSlot(2.0, QPointF(300, 200));
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        canvas.controller->setBackdropPixmapSlot(QPixmap(), QSize(kSide, kSide));
        canvas.settle();
        canvas.controller->setBackdropPixmapSlot(canvas.picture, QSize(kSide, kSide));
        state.ResumeTiming();
        canvas.view->viewport()->repaint();
        state.PauseTiming();
        canvas.settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LargeCanvasRepaintWhileComposing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
