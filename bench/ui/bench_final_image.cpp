// Speed of the composition's final-image job (from the worker's start to its
// result) and of the scene render used for saving, on a 2400 x 1800 canvas
// with a backdrop, three cut-outs and two texts.

#include "document/BlingObject.h"
#include "pipeline/ProcessorFinalImage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <random>

namespace {

constexpr int W = 2400;
constexpr int H = 1800;

QImage backdrop()
{
    QImage image(W, H, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, W, H);
    g.setColorAt(0, QColor(40, 90, 170));
    g.setColorAt(1, QColor(240, 200, 100));
    p.fillRect(image.rect(), g);
    std::mt19937 random(2);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 200; ++i) {
        p.setBrush(QColor(int(random() % 256), int(random() % 256), int(random() % 256), 160));
        p.drawEllipse(QPointF(random() % W, random() % H), 30 + random() % 150, 30 + random() % 150);
    }
    return image;
}

QImage cutout(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(w * 0.5, 0);
    path.cubicTo(w, h * 0.2, w * 0.9, h, w * 0.4, h);
    path.cubicTo(0, h * 0.8, 0, h * 0.3, w * 0.5, 0);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, colour);
    g.setColorAt(1, colour.darker(200));
    p.fillPath(path, g);
    return image;
}

// The three cut-outs as the one layer the job carries, and its highlighted version.
QImage cutoutLayer(bool highlit)
{
    QImage layer(W, H, QImage::Format_ARGB32);
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.drawImage(200, 300, cutout(700, 1200, highlit ? QColor(255, 240, 200) : QColor(200, 80, 60)));
    p.drawImage(900, 400, cutout(600, 1100, highlit ? QColor(240, 255, 220) : QColor(60, 160, 90)));
    p.drawImage(1500, 200, cutout(800, 1400, highlit ? QColor(220, 230, 255) : QColor(70, 90, 200)));
    return layer;
}

QImage textLayer()
{
    QImage layer(W, 600, QImage::Format_ARGB32);
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font;
    font.setPixelSize(120);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QPointF(100, 200), QStringLiteral("Summer by the lake"));
    font.setPixelSize(80);
    p.setFont(font);
    p.setPen(Qt::yellow);
    p.drawText(QPointF(300, 450), QStringLiteral("Tessaly 2026"));
    return layer;
}

FinalImageJob job(bool effects)
{
    FinalImageJob j;
    j.canvas = QRect(0, 0, W, H);
    j.maxFileSizeKB = 80;
    j.backdrop = backdrop();
    j.cutout = cutoutLayer(false);
    j.text = textLayer();
    j.textPos = QPoint(0, 1100);
    if (effects) {
        j.fullyHighlit = cutoutLayer(true);
        j.highlightPoints = {HighlightPoint{QPointF(500, 800), 120, 200}, HighlightPoint{QPointF(1800, 700), 90, 255}};
        j.sharpen = 2;
        j.compressBackground = 2;
    }
    return j;
}

void runJob(benchmark::State& state, bool effects)
{
    ProcessorFinalImage worker;
    worker.setJob(job(effects));
    qint64 bytes = 0;
    QObject listening;
    QObject::connect(&worker, &ProcessorFinalImage::finalImageDone, &listening,
                     [&](const QImage&, const QByteArray& encoded) { bytes = encoded.size(); });
    for (auto _ : state) {
        worker.start(QThread::InheritPriority);
        worker.wait();
    }
    state.counters["bytes"] = double(bytes);
}

void BM_FinalImageJob(benchmark::State& state)
{
    runJob(state, false);
}
BENCHMARK(BM_FinalImageJob)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_FinalImageJobSharpenBlurHighlights(benchmark::State& state)
{
    runJob(state, true);
}
BENCHMARK(BM_FinalImageJobSharpenBlurHighlights)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The synchronous render of the scene at canvas size (saving, printing, the
// unsaved-changes test).
void BM_RenderComposition(benchmark::State& state)
{
    BlingObject document;
    QGraphicsScene scene;
    scene.addPixmap(QPixmap::fromImage(backdrop()));
    scene.addPixmap(QPixmap::fromImage(cutoutLayer(false)));
    scene.addPixmap(QPixmap::fromImage(textLayer()))->setPos(0, 1100);
    document.setScene(&scene);
    document.setCanvasRect(QRect(0, 0, W, H));
    for (auto _ : state) benchmark::DoNotOptimize(document.renderComposition());
    document.setScene(nullptr);
}
BENCHMARK(BM_RenderComposition)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

namespace {

// From an abort of the final-image worker while it draws the backdrop of a
// 10000 x 10000 canvas to the worker's end: what a quit of a large
// composition waits for (the program's end joins the worker). A quit is
// to end the program within three seconds.
void BM_FinalImageAbortWhileDrawing(benchmark::State& state)
{
    FinalImageJob job;
    job.canvas = QRect(0, 0, 10000, 10000);
    job.backdrop = QImage(10000, 10000, QImage::Format_RGB32);
    job.backdrop.fill(qRgb(90, 140, 200));
    for (auto _ : state) {
        state.PauseTiming();
        ProcessorFinalImage worker;
        std::atomic<bool> drawing{false};
        QObject::connect(
            &worker, &ProcessorFinalImage::started, &worker, [&] { drawing = true; }, Qt::DirectConnection);
        worker.setJob(job);
        worker.start();
        while (!drawing) QThread::yieldCurrentThread();
        QThread::msleep(50);  // well into the drawing of the backdrop
        state.ResumeTiming();
        worker.abort();
        worker.wait();
    }
}
BENCHMARK(BM_FinalImageAbortWhileDrawing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
