// Opening a 12000 x 9000 JPEG photograph from a file to the 1280 x 960 the
// photograph is kept at, as the loader does it off the GUI thread
// (SnSourceImage::decodeFile: libjpeg reducing while it decodes, then
// smoothing), beside the way it was opened before: Qt's reader decoding
// every pixel, then the same smoothing.

#include "import/BoundedImageReading.h"
#include "model/SnSourceImage.h"

#include <QImageReader>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// A photograph's kind of picture (gradients, shapes, grain) written once for the run.
const QString& photoPath()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        QImage image(12000, 9000, QImage::Format_RGB32);
        quint32 grain = 2463534242u;
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                grain ^= grain << 13;
                grain ^= grain >> 17;
                grain ^= grain << 5;
                const int g = int(grain & 15);
                const int shape = ((x / 151 + y / 97) % 5) * 11;
                line[x] = qRgb((x * 180 / 12000 + shape + g) & 255, (y * 190 / 9000 + g) & 255, (80 + shape + g) & 255);
            }
        }
        const QString file = folder.filePath(QStringLiteral("photo-12000x9000.jpg"));
        return image.save(file, "JPEG", 90) ? file : QString();
    }();
    return path;
}

void BM_OpenLargeJpegAt1280(benchmark::State& state)
{
    const QString path = photoPath();
    for (auto _ : state) {
        QString why;
        const QImage photo = SnSourceImage::decodeFile(path, why);
        if (photo.size() != QSize(1280, 960)) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(photo.constBits());
    }
}
BENCHMARK(BM_OpenLargeJpegAt1280)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenLargeJpegAt1280DecodingEveryPixel(benchmark::State& state)
{
    const QString path = photoPath();
    usePictureAllocationLimit();
    for (auto _ : state) {
        QImageReader reader(path);
        reader.setAutoTransform(false);
        const QImage photo = reader.read()
                                 .scaled(QSize(1280, 1280), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_ARGB32);
        if (photo.size() != QSize(1280, 960)) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(photo.constBits());
    }
}
BENCHMARK(BM_OpenLargeJpegAt1280DecodingEveryPixel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
