// The masking core on the real engine, through the engine thread and the
// model: opening a 1280 x 960 photograph to its first cut-out, and a stroke
// to the finished whole-image cut-out. Run offscreen with settings in a
// temporary folder.

#include "engine/ZorvecEngine.h"
#include "model/AutoCut.h"
#include "model/GmModel.h"
#include "model/SegmentationStuff.h"
#include "model/SelectionCommands.h"
#include "model/SnSourceImage.h"
#include "model/ZorvecThread.h"

#include <QApplication>
#include <QEventLoop>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <memory>
#include <sys/resource.h>

namespace {

// A photograph with texture: a noisy gradient background and a striped
// ellipse in the middle.
QImage texturedPhoto(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // A fixed seed gives the same texture on each run.
    quint32 seed = 12345;
    // A linear congruential generator whose unsigned product wraps modulo 2^32. The top byte is
    // used because the low bits of such a generator repeat after short periods. The result lies in
    // -12 to 11: a top byte of 255 leaves 15, which gives 3.
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 24) % 24) - 12;
    };
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb(qBound(0, 60 + x * 80 / width + noise(), 255), qBound(0, 120 + noise(), 255),
                          qBound(0, 200 - y * 60 / height + noise(), 255));
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(210, 60, 40));
    painter.drawEllipse(QRectF(width * 0.3, height * 0.25, width * 0.4, height * 0.5));
    // Six bars, a twentieth of the width apart: at 1280 pixels they start at x = 448, 512 and so
    // on up to 768, each 19.2 wide.
    painter.setBrush(QColor(240, 200, 60));
    for (int i = 0; i < 6; ++i)
        painter.drawRect(QRectF(width * 0.35 + i * width * 0.05, height * 0.3, width * 0.015, height * 0.4));
    return image;
}

// Makes an index image filled with 1 throughout, so the whole rectangle counts as painted. The
// image only has the size of the rectangle; its offset tells where on the photograph it lies.
QImage strokeOver(const QRect& r)
{
    QImage stroke(r.size(), QImage::Format_Indexed8);
    stroke.setColorCount(9);
    stroke.fill(1);
    stroke.setOffset(r.topLeft());
    return stroke;
}

// Runs the event loop until the automatic cut-out is idle again.
bool waitForCutout(GmModel& model)
{
    // Call this while a cut-out is still to finish: it waits for the change to idle and doesn't
    // test the present state, so a change already past means waiting out the 60 seconds and
    // returning false.
    QEventLoop loop;
    // With the loop as context, the connection and the timer below end with it, so neither can
    // touch a loop that has gone.
    QObject::connect(model.autoCut(), &AutoCut::busyStateChangedTo, &loop, [&loop](bool busy) {
        if (!busy) loop.quit();
    });
    QTimer::singleShot(60000, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 0;
}

// Tests the state first, so it returns at once when the engine is idle. Each of the three signals
// merely wakes the loop, and the condition is then tested again. The 60 seconds limit each single
// wait, not the total.
bool waitIdle(ZorvecThread& thread)
{
    while (thread.isBusy() || thread.queueLength() > 0) {
        QEventLoop loop;
        QObject::connect(&thread, &ZorvecThread::queueEmptied, &loop, &QEventLoop::quit);
        QObject::connect(&thread, &ZorvecThread::closureComplete, &loop, &QEventLoop::quit);
        QObject::connect(&thread, &ZorvecThread::stateChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, [&loop] { loop.exit(1); });
        if (loop.exec() != 0) return false;
    }
    return true;
}

struct Core {
    // Declared before the model, so it is built first and destroyed last.
    ZorvecThread thread;
    GmModel model;
    Core()
    {
        // Starts the analysis as soon as a session begins; the benchmarks themselves only set the
        // image and wait.
        QObject::connect(&model, &GmModel::sessionHasBegun, &model,
                         [this] { model.segmentationStuff()->analyse(nullptr); });
    }
    // The engine is drained here, before the members are destroyed, so that no job outlives the
    // model.
    ~Core()
    {
        model.closeImage();
        waitIdle(thread);
    }
};

// ru_maxrss counts kilobytes on Linux, so 204800 becomes 200. It is the peak of the whole process
// and doesn't fall, so a benchmark run later also shows the peaks of earlier ones.
double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_OpenToFirstCutout(benchmark::State& state)
{
    const QImage photo = texturedPhoto(1280, 960);
    Core core;
    for (auto _ : state) {
        if (!core.model.setImage(new SnSourceImage(photo, QStringLiteral("bench")), nullptr, 1) ||
            !waitForCutout(core.model)) {
            state.SkipWithError("the first cut-out did not finish");
            break;
        }
        // Draining, reading the peak and closing stay outside the timing; the next pass then opens
        // the photograph with no image left from this one.
        state.PauseTiming();
        if (!waitIdle(core.thread)) state.SkipWithError("the engine thread did not drain");
        state.counters["peak_MB"] = peakMegabytes();
        core.model.closeImage();
        waitIdle(core.thread);
        state.ResumeTiming();
    }
}
// Real time is used because the work happens on the engine thread, which this thread's CPU time
// would not include.
BENCHMARK(BM_OpenToFirstCutout)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_StrokeToCutout(benchmark::State& state)
{
    Core core;
    // Waits for the cut-out and then for the engine, so that no work left from opening falls into
    // the first stroke.
    if (!core.model.setImage(new SnSourceImage(texturedPhoto(1280, 960), QStringLiteral("bench")), nullptr, 1) ||
        !waitForCutout(core.model) || !waitIdle(core.thread)) {
        state.SkipWithError("the photograph did not open");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        // Erase a patch of background, then keep it again, so that each
        // stroke changes the status.
        const int mode = (i % 2 == 0) ? 4 : 2;
        // Two successive strokes share a patch: i = 0 and 1 use x = 40, i = 2 and 3 use x = 60.
        // The rightmost patch ends at x = 280, short of the ellipse, which starts at 384, so the
        // strokes stay on background.
        const QRect r(40 + (i / 2 % 10) * 20, 40, 60, 40);
        core.thread.submit(new ZvCmdSelect(&core.model, strokeOver(r), 15, mode, 0, true));
        if (!waitForCutout(core.model)) {
            state.SkipWithError("the cut-out did not finish");
            break;
        }
        ++i;
    }
    state.counters["peak_MB"] = peakMegabytes();
}
// Twenty passes make ten erase and keep pairs, one for each patch position.
BENCHMARK(BM_StrokeToCutout)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The floor under the opening: the engine's own analysis of the same
// photograph, called directly on this thread at normal priority.
void BM_EngineAnalysisAlone(benchmark::State& state)
{
    QImage photo = texturedPhoto(1280, 960);
    ZorvecEngine& engine = ZorvecEngine::instance();
    for (auto _ : state) {
        // Each pass gets a new library and session, so no analysis can build on an earlier one.
        // Setting up and finishing are kept out of the timing.
        state.PauseTiming();
        ZvLibrary* library = engine.init();
        // The engine receives the image's own buffer with its row stride, so the photograph must
        // outlive the session.
        ZvSession* session = engine.beginSession(library, photo.width(), photo.height(), int(photo.bytesPerLine()),
                                                 ZvRgba8, photo.bits());
        state.ResumeTiming();
        const ZvResult result = engine.analyseImage(session, nullptr);
        state.PauseTiming();
        if (result != ZvOk) state.SkipWithError("the analysis failed");
        engine.finish(library);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EngineAnalysisAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
