// Saving and loading the masking state of a 1280 x 960 photograph with three
// forced edges, and rasterising a 500-point brush stroke at divisor 2.

#include "../../app/tests/StateStoreForTests.h"
#include "files/FileHandler.h"
#include "prompt/Prompt.h"
#include "shapes/Brushing.h"
#include "shapes/PixelState.h"

#include <QApplication>
#include <QBrush>
#include <QPen>
#include <QTemporaryFile>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <random>

namespace {

// No question may be asked while measuring.
// A photograph-like picture: smooth gradients with sensor noise.
void paintPhotograph(QImage& image)
{
    // The seed is fixed, so saved sizes and timings refer to the same picture on each run.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 6.0);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Noise can leave the byte range: blue goes down to a base of 10, where a noise of -14
            // gives -4, which is clamped to 0.
            auto channel = [&](double base) { return qBound(0, int(base + noise(random)), 255); };
            line[x] = qRgba(channel(128 + 100 * std::sin(x / 150.0)), channel(90 + y / 8.0),
                            channel(60 + 50 * std::cos((x + y) / 90.0)), 255);
        }
    }
}

struct Scene {
    Scene() : store({1280, 960}, 1, 0)
    {
        // Must come before the copy below, which takes the painted pixels.
        paintPhotograph(store.photo);
        // the cut-out: the photograph with its background taken away
        store.cutout = store.photo.copy();
        // Clears the alpha of the left 640 columns and keeps their colours. The copy is deep, so
        // the photograph stays opaque.
        for (int y = 0; y < 960; ++y)
            for (int x = 0; x < 640; ++x) store.cutout.setPixel(x, y, store.cutout.pixel(x, y) & 0x00FFFFFF);
        // The loading benchmark expects exactly these three edges; change its check along with
        // them.
        store.addForcedEdge({{100, 100}, {400, 300}, {700, 320}}, 4);
        store.addForcedEdge({{50, 800}, {1200, 850}}, 6);
        store.addForcedEdge({{900, 50}, {950, 400}, {1000, 900}, {1100, 940}}, 2);
    }
    StateStoreForTests store;
};

// Built at the first call and then shared, so the picture is painted once, before a timed loop
// begins, and both file benchmarks write the same state.
Scene& scene()
{
    static Scene s;
    return s;
}

void BM_SaveMaskingState(benchmark::State& state)
{
    FileHandler handler(scene().store);
    QTemporaryFile file;
    file.open();
    for (auto _ : state) {
        // Without emptying and rewinding, saves would pile up or leave an old tail, and the byte
        // count would no longer be that of one save.
        file.resize(0);
        file.seek(0);
        if (!handler.saveProject(file)) state.SkipWithError("save failed");
    }
    state.counters["bytes"] = double(file.size());
}
BENCHMARK(BM_SaveMaskingState)->Unit(benchmark::kMillisecond);

void BM_LoadMaskingState(benchmark::State& state)
{
    QTemporaryFile file;
    file.open();
    {
        FileHandler writer(scene().store);
        writer.saveProject(file);
    }
    // Loading goes into a store of its own, so the shared scene stays as it was.
    StateStoreForTests reader({1280, 960}, 1, 0);
    FileHandler handler(reader);
    for (auto _ : state) {
        file.seek(0);
        // Cleared so that the three edges checked below can only come from this load.
        reader.edges.clear();
        if (!handler.loadProject(file) || reader.edges.size() != 3) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_LoadMaskingState)->Unit(benchmark::kMillisecond);

// A host at divisor 2 over a 1280 x 960 photograph.
class BenchHost : public ShapeHost {
public:
    // The host registers itself for as long as it lives, so declare it before the shapes that rely
    // on it: it is then destroyed after them.
    BenchHost() { ShapeHost::install(this); }
    ~BenchHost() override { ShapeHost::install(nullptr); }
    int resolution() const override { return 2; }
    QSize imageSize() const override { return {1280, 960}; }
    // Has to match the two values above: 1280 x 960 divided by 2.
    QSize workingSize() const override { return {640, 480}; }
    double brushSize() const override { return 12.0; }
    // The notifications do nothing, so the timings hold the shapes' own work and no repainting or
    // bookkeeping.
    void imageRectDirty(const QRectF&, int, int) override {}
    void addStroke(GmBrushing*) override {}
    void removeStroke(GmBrushing*) override {}
};

// Points lie 2 apart in x, from 100 to 1098, on a sine of about two periods between y = 180 and
// 780, so the track stays inside the image.
QList<QPointF> strokeTrack()
{
    QList<QPointF> track;
    for (int i = 0; i < 500; ++i) track << QPointF(100 + i * 2.0, 480 + 300 * std::sin(i / 40.0));
    return track;
}

// The track must not be empty, as its first point starts the stroke; the other 499 each extend it.
void paintStroke(Brushing& b, const QList<QPointF>& track)
{
    b.startStroke(track[0].x(), track[0].y());
    for (int i = 1; i < track.size(); ++i) b.strokeTo(track[i].x(), track[i].y());
}

void BM_PaintBrushing500(benchmark::State& state)
{
    BenchHost host;
    const QList<QPointF> track = strokeTrack();
    for (auto _ : state) {
        // A new shape for each pass, so its construction is timed too and no pass paints over an
        // earlier stroke.
        Brushing b(Qt::red);
        paintStroke(b, track);
        benchmark::DoNotOptimize(b.constBits());
    }
}
BENCHMARK(BM_PaintBrushing500)->Unit(benchmark::kMillisecond);

void BM_RasteriseBrushing500(benchmark::State& state)
{
    BenchHost host;
    Brushing b(Qt::red);
    // Painted once before the loop, so only the conversion to pixels is timed.
    paintStroke(b, strokeTrack());
    for (auto _ : state) {
        PixelState pixels;
        pixels.buildFromShape(b, QPen(Qt::color1), QBrush(Qt::color1));
        // Makes the result count as used, so the compiler can't drop the work.
        benchmark::DoNotOptimize(pixels.regionImage.constBits());
    }
}
BENCHMARK(BM_RasteriseBrushing500)->Unit(benchmark::kMillisecond);

}  // namespace
