// The PNG and JPEG encodings of saved pictures: what they hold read back as
// the picture was, and an encoding given up, at its start or half-way, or
// one that fails, says why to its caller only; neither library writes a
// word onto standard error or through Qt's messages.

#include "fileio/PictureEncoding.h"
#include "testing/SaidDuring.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

QImage noisyEncodable(int width, int height, QImage::Format format, quint32 seed)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) line[x] = random.generate();
    }
    picture.setDotsPerMeterX(11811);  // 300 dots an inch
    picture.setDotsPerMeterY(5906);   // 150
    return picture.convertToFormat(format);
}

QImage encodedReadBack(const QByteArray& bytes, const char* format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    return reader.read();
}

}  // namespace

// A PNG holds the pixels exactly (premultiplied ones as Qt takes them back to
// straight ones) and the resolution; a JPEG comes near the colours, as its
// pixels hold them, and keeps the resolution in whole dots an inch.
TEST(PictureEncoding, WhatIsEncodedReadsBackAsThePicture)
{
    const QImage::Format formats[] = {
        QImage::Format_RGB32,  QImage::Format_ARGB32,     QImage::Format_ARGB32_Premultiplied,
        QImage::Format_RGB888, QImage::Format_Grayscale8, QImage::Format_RGBA64};
    for (const QImage::Format format : formats) {
        SCOPED_TRACE(format);
        const QImage picture = noisyEncodable(37, 150, format, 7);
        QString why;
        const QByteArray png = pictureencoding::png(picture, {}, &why);
        ASSERT_FALSE(png.isEmpty()) << why.toStdString();
        const QImage fromPng = encodedReadBack(png, "png");
        const QImage::Format straight = picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        EXPECT_TRUE(fromPng.convertToFormat(straight) == picture.convertToFormat(straight));
        EXPECT_EQ(fromPng.dotsPerMeterX(), 11811);
        EXPECT_EQ(fromPng.dotsPerMeterY(), 5906);

        const QByteArray jpeg = pictureencoding::jpeg(picture, 100, {}, &why);
        ASSERT_FALSE(jpeg.isEmpty()) << why.toStdString();
        const QImage fromJpeg = encodedReadBack(jpeg, "jpeg");
        ASSERT_EQ(fromJpeg.size(), picture.size());
        // Random pixels lose most to the halved colour resolution; a
        // picture of one colour comes back near it everywhere.
        const QRgb colour = qRgb(200, 40, 90);
        QImage flat(picture.size(), format);
        flat.fill(QColor::fromRgb(colour));
        const QImage flatBack = encodedReadBack(pictureencoding::jpeg(flat, 100), "jpeg");
        for (int y = 0; y < flat.height(); ++y)
            for (int x = 0; x < flat.width(); ++x) {
                const QRgb want = flat.pixel(x, y), got = flatBack.pixel(x, y);
                ASSERT_LE(std::abs(qRed(got) - qRed(want)) + std::abs(qGreen(got) - qGreen(want)) +
                              std::abs(qBlue(got) - qBlue(want)),
                          6)
                    << x << "," << y;
            }
        EXPECT_EQ(qRound(fromJpeg.dotsPerMeterX() * 0.0254), 300);
        EXPECT_EQ(qRound(fromJpeg.dotsPerMeterY() * 0.0254), 150);
    }
    // A picture of premultiplied pixels goes into a JPEG as if on black.
    QImage halfRed(4, 4, QImage::Format_ARGB32_Premultiplied);
    halfRed.fill(qRgba(128, 0, 0, 128));
    const QRgb back = encodedReadBack(pictureencoding::jpeg(halfRed, 100), "jpeg").pixel(1, 1);
    EXPECT_NEAR(qRed(back), 128, 3);
    EXPECT_NEAR(qGreen(back), 0, 3);
}

// Given up before the first row, half-way, or failing in the library:
// nothing comes back, the reason is told, and nothing is said anywhere else.
TEST(PictureEncoding, AnEncodingGivenUpOrFailedSaysSoOnlyToItsCaller)
{
    const QImage picture = noisyEncodable(300, 200, QImage::Format_RGB32, 3);
    QImage tooWide(65501, 1, QImage::Format_RGB32);
    tooWide.fill(Qt::white);
    struct Case {
        const char* name;
        bool png;
        const QImage* picture;
        int rowsBeforeStop;  // -1: never stopped
        QString why;
    };
    const Case cases[] = {
        {"a PNG given up at its start", true, &picture, 0, "given up"},
        {"a PNG given up half-way", true, &picture, 100, "given up"},
        {"a JPEG given up at its start", false, &picture, 0, "given up"},
        {"a JPEG given up half-way", false, &picture, 100, "given up"},
        {"a JPEG wider than the format allows", false, &tooWide, -1, "Maximum supported image dimension"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int rows = 0;
        const pictureencoding::KeepGoing keepGoing = [&] { return c.rowsBeforeStop < 0 || rows++ < c.rowsBeforeStop; };
        QByteArray bytes = "left from before";
        QString why;
        const std::string said = saidDuring([&] {
            bytes = c.png ? pictureencoding::png(*c.picture, keepGoing, &why)
                          : pictureencoding::jpeg(*c.picture, 90, keepGoing, &why);
        });
        EXPECT_TRUE(bytes.isEmpty());
        EXPECT_TRUE(why.startsWith(c.why)) << why.toStdString();
        EXPECT_EQ(said, "");
        // It was asked as far as the stop, and no further.
        if (c.rowsBeforeStop >= 0) {
            EXPECT_EQ(rows, c.rowsBeforeStop + 1);
        }
    }
}
