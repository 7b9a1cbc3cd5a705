// The brush on a 1280 x 960 photograph through the real engine thread and
// model: the tool's work per mouse-move event of a drag at size 100 (stroke
// painting and its dirty rectangle), and the release that builds and submits
// the selection command. Run offscreen with settings in a temporary folder.

#include "model/GmModel.h"
#include "model/SegmentationStuff.h"
#include "model/SnSourceImage.h"
#include "model/WorkspaceHost.h"
#include "model/ZorvecThread.h"
#include "tools/BrushingTool.h"
#include "tools/SelectTools.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>

namespace {

// Draws a plain test picture, opens it in a workspace with a real engine thread, and feeds
// synthetic mouse events to the current tool. One benchmark times the moves of a drag that Escape
// then cancels; the other times only the release that ends a short stroke. Workspace must report
// ready before any event is sent, and waitIdle lets the engine catch up outside the timed parts.
QImage photograph()
{
    QImage image(1280, 960, QImage::Format_ARGB32);
    image.fill(QColor(40, 70, 200));
    QPainter painter(&image);
    painter.setBrush(QColor(210, 60, 40));
    painter.drawEllipse(QRectF(400, 250, 500, 450));
    return image;
}

// Runs a local event loop until the thread is neither busy nor holding queued work. Either signal
// merely wakes it to check both conditions again. The 60-second limit restarts with each wake-up,
// so it bounds one silent wait, not the total; false means it ran out.
bool waitIdle(ZorvecThread& thread)
{
    while (thread.isBusy() || thread.queueLength() > 0) {
        QEventLoop loop;
        QObject::connect(&thread, &ZorvecThread::queueEmptied, &loop, &QEventLoop::quit);
        QObject::connect(&thread, &ZorvecThread::stateChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, [&loop] { loop.exit(1); });
        if (loop.exec() != 0) return false;
    }
    return true;
}

// The photograph open and analysed, the Erase tool current at size 100.
struct Workspace {
    QWidget window;
    ZorvecThread thread;
    GmModel model;
    std::unique_ptr<DeleteExactTool> erase;
    bool ready = false;

    Workspace()
    {
        WorkspaceHost::setMainWindow(&window);
        // Connected before setImage, so that the session's start already finds the handler that
        // launches the analysis.
        QObject::connect(&model, &GmModel::sessionHasBegun, &model,
                         [this] { model.segmentationStuff()->analyse(nullptr); });
        erase = std::make_unique<DeleteExactTool>();
        // The short circuit skips the wait when the image is refused, and a false result also
        // keeps the tool from being installed below.
        ready = model.setImage(new SnSourceImage(photograph(), QStringLiteral("bench")), nullptr, 1) &&
                waitIdle(thread);
        BrushingTool::setBrushSize(100);
        ready = ready && erase->installSlot();
    }
    ~Workspace()
    {
        // Closing may leave the engine with work, so it is drained before the tool goes. The main
        // window pointer is cleared last, while the window still exists.
        model.closeImage();
        waitIdle(thread);
        erase.reset();
        WorkspaceHost::setMainWindow(nullptr);
    }
};

QPointF dragPoint(int i)
{
    // A zigzag across the photograph.
    return {100.0 + (i % 100) * 10.0, 200.0 + 300.0 * std::sin(i * 0.05)};
}

void press(QPointF at)
{
    QMouseEvent e(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    GmTool::routeMousePress(&e, at);
}

void moveTo(QPointF at)
{
    // A move is caused by no button, so the left button appears only in the held set; the release
    // below is the reverse.
    QMouseEvent e(QEvent::MouseMove, at, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    GmTool::routeMouseMove(&e, at);
}

void release(QPointF at)
{
    QMouseEvent e(QEvent::MouseButtonRelease, at, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    GmTool::routeMouseRelease(&e, at);
}

void cancel()
{
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    GmTool::routeKeyPress(&escape);
}

constexpr int movesPerDrag = 200;

void BM_BrushDragMoves(benchmark::State& state)
{
    Workspace w;
    if (!w.ready) {
        state.SkipWithError("the photograph did not open");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        press(dragPoint(0));
        state.ResumeTiming();
        for (int i = 1; i <= movesPerDrag; ++i) moveTo(dragPoint(i));
        state.PauseTiming();
        // Abandons the stroke so that no selection is submitted, then handles pending events off
        // the clock, before the next drag.
        cancel();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // Seconds per move event.
    state.counters["per_move"] = benchmark::Counter(double(movesPerDrag) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BrushDragMoves)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_BrushReleaseSubmits(benchmark::State& state)
{
    Workspace w;
    if (!w.ready) {
        state.SkipWithError("the photograph did not open");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Starting points repeat only after 70 strokes, so the 30 iterations all begin at
        // different places: i = 13 starts at (400, 700).
        const QPointF start(100.0 + (i % 10) * 100.0, 100.0 + (i % 7) * 100.0);
        press(start);
        for (int k = 1; k <= 20; ++k) moveTo(start + QPointF(k * 5.0, k * 2.0));
        state.ResumeTiming();
        release(start + QPointF(105.0, 42.0));
        state.PauseTiming();
        // Untimed, so the engine's work is left out of the figure and the next press meets an idle
        // thread.
        if (!waitIdle(w.thread)) state.SkipWithError("the engine thread did not finish");
        ++i;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BrushReleaseSubmits)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(30);

}  // namespace
