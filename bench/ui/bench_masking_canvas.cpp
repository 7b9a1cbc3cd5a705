// Repaint speed of the masking canvas over a photograph and its cut-out from
// the real engine: the dirty rectangle of one brush-cursor move at the fit
// zoom over 1280 x 960, and a whole 1600 x 1200 canvas at zoom 1.

#include "canvas/GmZoomWidget.h"
#include "model/GmModel.h"
#include "model/SnSourceImage.h"
#include "model/WorkspaceHost.h"
#include "model/ZorvecThread.h"
#include "tools/BrushingTool.h"
#include "tools/SelectTools.h"
#include "windows/ImageView.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <random>

namespace {

// The generator's seed is fixed, so a given size yields the same pixels on each run and timings
// stay comparable. The ellipse fills the middle half each way: for 1280 x 960 its box starts at
// (320, 240) and measures 640 x 480.
QImage photograph(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 5.0);
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The clamp matters because qRgba keeps only the low eight bits: an unclamped 260
            // would wrap round to 4.
            auto channel = [&](double base) { return qBound(0, int(base + noise(random)), 255); };
            line[x] = qRgba(channel(200 + 30 * std::sin(x / 70.0)), channel(190 + y / 40.0), channel(160), 255);
        }
    }
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(50, 40, 100));
    painter.drawEllipse(QRect(width / 4, height / 4, width / 2, height / 2));
    return image;
}

// Polls until nothing runs and nothing waits, and gives up with false after 120 seconds. Events
// are processed meanwhile, so whatever the engine thread posts to this thread is still delivered.
bool waitIdle(ZorvecThread& thread)
{
    QElapsedTimer clock;
    clock.start();
    while (thread.isBusy() || thread.queueLength() > 0) {
        if (clock.elapsed() > 120000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    // One more pass handles events posted between the loop's last pass and the final check.
    QCoreApplication::processEvents();
    return true;
}

// The canvas in a viewport of the given size, on a photograph with its cut-out.
struct Scene {
    std::unique_ptr<ZorvecThread> thread = std::make_unique<ZorvecThread>();
    std::unique_ptr<GmModel> model = std::make_unique<GmModel>();
    std::unique_ptr<QWidget> viewport = std::make_unique<QWidget>();
    // Not owned: it is created on the viewport, which takes it along when it is destroyed.
    GmZoomWidget* canvas = nullptr;

    Scene(const QSize& photo, const QSize& view)
    {
        viewport->resize(view);
        canvas = new GmZoomWidget(viewport.get());
        canvas->viewTabChangedSlot(ImageView::CutOutTab);
        viewport->show();
        model->setImage(new SnSourceImage(photograph(photo.width(), photo.height()), QStringLiteral("bench.png")),
                        nullptr, 1);
        waitIdle(*thread);
        // A cut-out to show: the engine renders the whole image once.
        model->cutoutImage()->markStale();
        model->signalDirtyOutputImageSlot();
        QCoreApplication::processEvents();
    }

    // Closing the image and draining the engine come first, so that no job is still running when
    // the model goes. The widgets then go before the model, and the thread last.
    ~Scene()
    {
        model->closeImage();
        waitIdle(*thread);
        viewport.reset();
        model.reset();
        thread.reset();
    }
};

void BM_BrushCursorMoveRepaint(benchmark::State& state)
{
    Scene scene(QSize(1280, 960), QSize(1000, 800));
    // The brush cursor belongs to a brushing tool: make "Erase" current.
    WorkspaceHost::setMainWindow(scene.viewport.get());
    DeleteExactTool erase;
    erase.action()->trigger();
    BrushingTool::setBrushSize(30);
    GmZoomWidget* canvas = scene.canvas;
    // Canvas coordinates, 200 pixels in from the image's top left corner.
    const QPoint start = canvas->imageRect().topLeft() + QPoint(200, 200);
    int step = 0;
    QRect dirty;
    canvas->setRepaintObserver([&dirty](const QRect& r) { dirty |= r; });
    for (auto _ : state) {
        // The cursor sweeps 400 columns by 300 rows, so successive moves differ: step 401 gives
        // the offset (1, 1), and step 120000 is back at the start.
        const QPoint at = start + QPoint(step % 400, (step / 400) % 300);
        ++step;
        // Emptied each time so that the union gathered by the observer covers this move alone.
        // sendEvent delivers directly, so the union is ready for the repaint.
        dirty = QRect();
        QMouseEvent move(QEvent::MouseMove, QPointF(at), canvas->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &move);
        // repaint paints before it returns, whereas update would leave the painting to a later
        // event outside the timing.
        canvas->repaint(dirty);
    }
    state.counters["zoom"] = canvas->zoom();
    // Area of the last move's rectangle, not a sum or a mean.
    state.counters["dirty_px"] = double(dirty.width()) * dirty.height();
    // Withdrawn while the viewport still exists, since the scene destroys it on return.
    WorkspaceHost::setMainWindow(nullptr);
}
BENCHMARK(BM_BrushCursorMoveRepaint)->Unit(benchmark::kMillisecond);

void BM_FullRepaintAtZoom1(benchmark::State& state)
{
    Scene scene(QSize(1600, 1200), QSize(1600, 1200));
    scene.canvas->setZoom(true, 1.0);
    // Handles what the zoom change posted before timing starts.
    QCoreApplication::processEvents();
    for (auto _ : state) scene.canvas->repaint();
    state.counters["zoom"] = scene.canvas->zoom();
}
BENCHMARK(BM_FullRepaintAtZoom1)->Unit(benchmark::kMillisecond);

}  // namespace
