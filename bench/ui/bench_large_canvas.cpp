// The GUI thread's share of a large canvas: choosing a backdrop picture of
// about a hundred megapixels for a 10000 x 10000 canvas, and the
// unsaved-changes test of such a composition (asked at every quit), after a
// change and with nothing changed since the last test.

#include "document/BlingObject.h"
#include "items/Backdrop.h"
#include "scene/BlingWidget.h"
#include "scene/ItemController.h"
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

struct LargeCanvas {
    std::unique_ptr<BlingWidget> view;
    ItemController* controller = nullptr;
    QPixmap picture = largePicture();

    LargeCanvas()
    {
        theme::initResources();
        view = std::make_unique<BlingWidget>();
        view->resize(1200, 900);
        view->show();
        controller = ItemController::instance();
        controller->setCanvasSize(QSize(kSide, kSide));
        QApplication::processEvents();
    }
    ~LargeCanvas()
    {
        view.reset();
        ItemController::destroyInstance();
    }
    void settle()
    {
        while (controller->backdropController()->isComposing())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::processEvents();
    }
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
