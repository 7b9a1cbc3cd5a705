// Speed of the image processors on a 2400 x 1800 four-channel picture.

#include "processors/ProcessorGauss.h"
#include "processors/ProcessorJPEG.h"
#include "processors/ProcessorSharpen.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

// The generator has a fixed seed, so runs of one build measure the same picture: a gradient, 300
// ellipses with radii from 20 to 139, then grain.
QImage photoLike(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(30, 80, 160));
    g.setColorAt(1, QColor(230, 190, 90));
    p.fillRect(image.rect(), g);
    std::mt19937 random(1);
    for (int i = 0; i < 300; ++i) {
        p.setBrush(QColor(int(random() % 256), int(random() % 256), int(random() % 256)));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(random() % width, random() % height), 20 + random() % 120, 20 + random() % 120);
    }
    // Painting ends before the loop below writes to the image's bytes directly.
    p.end();
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        // Each colour byte moves by -8 to 8 and is clamped, so 250 with a draw of 16 gives 258 and
        // is stored as 255. On a little-endian machine every fourth byte is alpha, which is
        // skipped so that the picture stays opaque.
        for (int k = 0; k < 4 * width; ++k)
            if (k % 4 != 3) line[k] = uchar(std::clamp(int(line[k]) + int(random() % 17) - 8, 0, 255));
    }
    return image;
}

// Built on the first call and then shared, so the benchmarks read the same pixels.
const QImage& picture()
{
    static const QImage image = photoLike(2400, 1800);
    return image;
}

void BM_GaussianBlurImage(benchmark::State& state)
{
    // amount 1 / (4 pi): sigma 2.
    QImage out;
    for (auto _ : state) tamrel::gaussianBlurImage(out, picture(), 1.0 / (4.0 * M_PI));
}
BENCHMARK(BM_GaussianBlurImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_ProcessorGauss(benchmark::State& state)
{
    QImage out(picture().size(), QImage::Format_ARGB32);
    for (auto _ : state) {
        tamrel::ProcessorGauss<1, 1, 1, 1> blur(&out, &picture(), 2.0f);
        blur.start(QThread::InheritPriority);
        blur.wait();
    }
}
// The blur runs on its own thread while this one sits in wait(), so wall time is reported and CPU
// time is taken for the whole process.
BENCHMARK(BM_ProcessorGauss)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_ProcessorSharpen(benchmark::State& state)
{
    QImage out(picture().size(), QImage::Format_ARGB32);
    for (auto _ : state) {
        tamrel::ProcessorSharpen sharpen(nullptr, &out, &picture(), 2.0f);
        sharpen.start(QThread::InheritPriority);
        sharpen.wait();
    }
}
BENCHMARK(BM_ProcessorSharpen)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_JpegSearch80KB(benchmark::State& state)
{
    QImage out(picture().size(), QImage::Format_ARGB32);
    int encodings = 0;
    for (auto _ : state) {
        tamrel::ProcessorJPEG jpeg(&out, &picture(), 80 * 1024);
        // Wraps the usual encoder to count its calls, which shows how many qualities the search
        // tries before it settles.
        jpeg.setEncoder([&](const QImage& image, int quality, QByteArray& bytes) {
            ++encodings;
            return tamrel::ProcessorJPEG::encodeJpeg(image, quality, bytes);
        });
        jpeg.start(QThread::InheritPriority);
        jpeg.wait();
        state.counters["bytes"] = double(jpeg.encoded().size());
    }
    // The count runs over all iterations and kAvgIterations divides it by their number: 30
    // encodings in 5 iterations show as 6.
    state.counters["encodings"] = benchmark::Counter(double(encodings), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_JpegSearch80KB)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// From abort() to the blur's return.
void BM_BlurAbortLatency(benchmark::State& state)
{
    const QImage big = photoLike(4000, 3000);
    QImage out(big.size(), QImage::Format_ARGB32);
    for (auto _ : state) {
        state.PauseTiming();
        tamrel::ProcessorGauss<1, 1, 1, 1> blur(&out, &big, 40.0f);
        blur.start(QThread::InheritPriority);
        // Gives the blur 50 ms, untimed, to get under way, so that abort() meets it at work.
        QThread::msleep(50);
        state.ResumeTiming();
        blur.abort();
        blur.wait();
    }
}
// The count is fixed because the timed part may be tiny beside the untimed 50 ms; left to choose,
// the library could repeat the slow set-up many times.
BENCHMARK(BM_BlurAbortLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(5);

}  // namespace
