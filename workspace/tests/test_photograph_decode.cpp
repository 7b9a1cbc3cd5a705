// A large JPEG photograph opened from a file is decoded no larger than the
// photograph it becomes needs (libjpeg reduces it while it decodes), and the
// photograph is what decoding it whole and scaling it smoothly made: the
// same size, upright by its EXIF orientation, within a level or so of the
// same pixels.

#include "ExifFixtures.h"
#include "model/SnSourceImage.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// A photograph's kind of picture: soft shapes and gradients, a little grain.
QImage photograph(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 grain = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            grain = grain * 1664525u + 1013904223u;
            const int g = int(grain >> 29);
            const double wave = 40 * std::sin(x / 97.0) * std::cos(y / 131.0);
            line[x] = qRgb(std::clamp(int(60 + x * 150 / width + wave) + g, 0, 255),
                           std::clamp(int(90 + y * 120 / height - wave) + g, 0, 255),
                           std::clamp(int(120 + wave * 1.5) + g, 0, 255));
        }
    }
    return image;
}

double meanDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qRed(p[x]) - qRed(q[x])) + std::abs(qGreen(p[x]) - qGreen(q[x])) +
                   std::abs(qBlue(p[x]) - qBlue(q[x]));
    }
    return sum / (3.0 * a.width() * a.height());
}

}  // namespace

TEST(PhotographDecode, ALargeJpegBecomesThePhotographAWholeDecodeMade)
{
    QTemporaryDir dir;
    const QImage picture = photograph(5600, 4200);
    for (const int orientation : {1, 6}) {
        SCOPED_TRACE(orientation);
        const QString name = dir.filePath(QStringLiteral("photo%1.jpg").arg(orientation));
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fixtures::withSection(fixtures::jpegBytes(picture),
                                         fixtures::exifSection(fixtures::orientationTiff(orientation, false))));
        file.close();

        // What opening it made before: Qt's reader, whole and upright, scaled smoothly.
        QImageReader reader(name);
        reader.setAutoTransform(true);
        const QImage before = reader.read()
                                  .scaled(QSize(SnSourceImage::maximumSide, SnSourceImage::maximumSide),
                                          Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_ARGB32);

        QString why;
        const QImage decoded = SnSourceImage::decodeFile(name, why);
        ASSERT_FALSE(decoded.isNull()) << why.toStdString();
        EXPECT_EQ(decoded.size(), orientation == 6 ? QSize(960, 1280) : QSize(1280, 960));
        ASSERT_EQ(decoded.size(), before.size());
        EXPECT_EQ(decoded.format(), QImage::Format_ARGB32);
        EXPECT_LT(meanDifference(decoded, before), 1.0);
    }
}
