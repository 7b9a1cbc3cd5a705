// Opening an EXIF-turned photograph the way the photograph loader does, and
// reading one large EXIF block.

#include "../../base/tests/ExifFixtures.h"
#include "import/ExifOrientation.h"
#include "import/JpegInfo.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Returns a reference to one function-local static, so main can assign the path once and both
// photograph benchmarks read it back. It is empty until that assignment, which therefore has to
// come before the benchmarks run.
QString& photoPath()
{
    static QString path;
    return path;
}

// A 4000 x 3000 photograph-like picture (gradients and detail, so that the
// JPEG is as large as a camera's) with EXIF orientation 6.
QByteArray makePhoto()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Red and green rise with x and y up to 254 (3999 * 255 / 4000 in whole numbers). Blue
        // changes from pixel to pixel: x = 5, y = 3 gives 6 * 7 = 42.
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 255) / 4000, (y * 255) / 3000, ((x ^ y) * 7) & 0xFF);
    }
    return fixtures::withSection(fixtures::jpegBytes(image, 90),
                                 fixtures::exifSection(fixtures::orientationTiff(6, false)));
}

// An image that already fits is returned unscaled. Otherwise the longer side becomes exactly the
// given length and the other follows in proportion: 3000 x 4000 with 1280 gives 960 x 1280.
QImage scaledToLongerSide(const QImage& image, int longer)
{
    if (image.width() <= longer && image.height() <= longer) return image;
    return image.width() >= image.height() ? image.scaledToWidth(longer, Qt::SmoothTransformation)
                                           : image.scaledToHeight(longer, Qt::SmoothTransformation);
}

// Decode whole, turn upright, scale to a longer side of 1280, make it ARGB32.
void BM_OpenTurnedPhotograph(benchmark::State& state)
{
    for (auto _ : state) {
        QImageReader reader(photoPath());
        // The reader must leave the pixels as stored, since applyExifOrientation turns them below;
        // with both at work the picture would be turned twice.
        reader.setAutoTransform(false);
        QImage image = reader.read();
        applyExifOrientation(image, photoPath());
        image = scaledToLongerSide(image, 1280).convertToFormat(QImage::Format_ARGB32);
        if (image.size() != QSize(960, 1280)) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_OpenTurnedPhotograph)->Unit(benchmark::kMillisecond);

// The same with the decoder reducing the picture while it decodes.
void BM_OpenTurnedPhotographDecodedSmall(benchmark::State& state)
{
    for (auto _ : state) {
        QImageReader reader(photoPath());
        reader.setAutoTransform(false);
        // This is the stored, unturned size, 4000 x 3000, which fits the square box as 1280 x 960.
        // The quarter turn after decoding then makes it 960 x 1280.
        const QSize size = reader.size();
        reader.setScaledSize(size.scaled(1280, 1280, Qt::KeepAspectRatio));
        QImage image = reader.read();
        applyExifOrientation(image, photoPath());
        image = image.convertToFormat(QImage::Format_ARGB32);
        if (image.size() != QSize(960, 1280)) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_OpenTurnedPhotographDecodedSmall)->Unit(benchmark::kMillisecond);

// One APP1 block of 64 KiB: the usual directories, one of them with 5300 entries.
void BM_ReadExifBlock64KiB(benchmark::State& state)
{
    fixtures::TiffBuilder t(false);
    const int ifd0 = t.addDirectory(), exif = t.addDirectory();
    t.stringEntry(ifd0, 0x010F, "Canon");
    t.stringEntry(ifd0, 0x0110, "Bench Camera");
    t.shortEntry(ifd0, 0x0112, 6);
    t.stringEntry(ifd0, 0x0132, "2024:01:02 03:04:05");
    t.linkEntry(ifd0, 0x8769, exif);
    // At 12 bytes each in TIFF, these entries take 63600 bytes, which still fits the block.
    for (unsigned tag = 0xB000; tag < 0xB000 + 5300; ++tag) t.shortEntry(exif, tag, tag);
    QByteArray tiff = t.build();
    // Zeros fill the TIFF data up to 65526 bytes, leaving 10 of the 64 KiB for JPEG's marker and
    // length and the Exif header (2 + 2 + 6).
    tiff.append(QByteArray(64 * 1024 - 10 - int(tiff.size()), '\0'));
    const QByteArray section = fixtures::exifSection(tiff).mid(2);
    for (auto _ : state) {
        // A fresh result each time keeps an earlier pass's orientation from satisfying the check
        // below.
        JpegInfo info;
        readExifBlock(reinterpret_cast<const uchar*>(section.constData()), section.size(), info);
        if (info.orientation != 6) state.SkipWithError("orientation not read");
        benchmark::DoNotOptimize(info.orientation);
    }
    state.counters["block bytes"] = double(section.size());
}
BENCHMARK(BM_ReadExifBlock64KiB)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // Qt reads this when the application object is constructed, so it has to be set first; no
    // display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    setJpegDiagnosticsEcho(false);
    // Deletes the folder and the photograph when main returns, so it must outlive the benchmark
    // run.
    QTemporaryDir dir;
    photoPath() = dir.filePath("photo.jpg");
    QFile file(photoPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(makePhoto()) <= 0) return 1;
    file.close();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
