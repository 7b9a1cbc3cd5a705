// The cap on a picture's pixels holds for what its decoder would make, not
// for what its header says: a GIF whose screen is huge behind a frame of one
// pixel, an icon whose directory says 16 x 16 and an Apple icon that says
// nothing, both holding a huge PNG, and MNG animations whose frame, picture
// or magnified picture is huge, are refused before they are decoded, with
// the process's memory hardly grown. Icons, GIFs and MNGs of ordinary sizes
// read as before.

#include "ExifFixtures.h"
#include "import/BoundedImageReading.h"
#include "testing/OversizedPictures.h"
#include "testing/ProcessMemory.h"

#include <QBuffer>
#include <QImageWriter>
#include <gtest/gtest.h>

namespace {

QImage read(const QByteArray& bytes, QString* why)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readImageBounded(&buffer, QByteArray(), why);
}

QByteArray written(const QImage& image, const char* format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format;
    return buffer.data();
}

}  // namespace

TEST(PictureCap, WhatTheDecoderWouldMakeIsCappedNotWhatTheHeaderSays)
{
    if (!processmemory::resetPeak()) GTEST_SKIP() << "the peak memory cannot be measured here (/proc/self/clear_refs)";
    const QByteArray huge = oversized::zeroPng(17000, 17000);
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* size;
    };
    const Case cases[] = {
        {"GIF of a huge screen", oversized::gifWithScreen(16000, 16000), "16000 x 16000"},
        {"icon of 16 x 16 holding a huge PNG", oversized::iconHolding(huge), "17000 x 17000"},
        {"Apple icon holding a huge PNG", oversized::appleIconHolding(huge), "17000 x 17000"},
        {"MNG of a huge frame", oversized::mngWithFrame(30000, 10000), "30000 x 10000"},
        {"MNG holding a huge picture", oversized::mngWithFrame(300, 200, 17000, 17000), "17000 x 17000"},
        {"MNG magnifying a picture", oversized::mngWithFrame(300, 200, 1000, 1000, 200), "200000 x 200000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = processmemory::statusKilobytes("VmRSS:");
        ASSERT_TRUE(processmemory::resetPeak());
        QString why;
        EXPECT_TRUE(read(c.bytes, &why).isNull());
        const qint64 grownKb = processmemory::statusKilobytes("VmHWM:") - before;
        EXPECT_TRUE(why.contains(QLatin1String(c.size)) && why.contains(QLatin1String("megapixels")))
            << why.toStdString();
        // The file and what reading it takes; the picture alone would be a gigabyte.
        EXPECT_LT(grownKb, 64 * 1024);
        std::printf("%s: refused, the memory grown by %lld kB at its peak\n", c.name, grownKb);
    }
}

TEST(PictureCap, OrdinaryIconsAndGifsReadAsBefore)
{
    QImage picture(256, 256, QImage::Format_ARGB32);
    picture.fill(qRgba(200, 100, 50, 255));
    QString why;
    const QImage icon = read(written(picture, "ico"), &why);
    ASSERT_EQ(icon.size(), QSize(256, 256)) << why.toStdString();
    EXPECT_EQ(icon.pixel(10, 10), qRgba(200, 100, 50, 255));
    const QImage apple = read(written(picture, "icns"), &why);
    ASSERT_EQ(apple.size(), QSize(256, 256)) << why.toStdString();
    EXPECT_EQ(apple.pixel(10, 10), qRgba(200, 100, 50, 255));
    // A PNG held in an icon whose directory says 16 x 16 reads at its own size.
    const QImage held = read(oversized::iconHolding(written(picture, "png")), &why);
    EXPECT_EQ(held.size(), QSize(256, 256)) << why.toStdString();
    const QImage mng = read(oversized::mngWithFrame(300, 200), &why);
    EXPECT_EQ(mng.size(), QSize(300, 200)) << why.toStdString();
    const QImage gif = read(oversized::gifWithScreen(300, 200), &why);
    ASSERT_EQ(gif.size(), QSize(300, 200)) << why.toStdString();
}

// A picture turned upright a quarter after its decode is held twice while it
// turns, and that counts in what one decode may hold: a PNG of 9000 x 9000
// pixels of 16-bit channels (648 MB) stored on its side is refused before it
// is decoded, the memory hardly grown, and a fetched one claims nothing.
TEST(PictureCap, ATurnedCopyCountsInTheBoundOfOneDecode)
{
    if (!processmemory::resetPeak()) GTEST_SKIP() << "the peak memory cannot be measured here (/proc/self/clear_refs)";
    QByteArray png = oversized::zeroPng(9000, 9000, 16);
    png.insert(8 + 25, fixtures::pngChunk("eXIf", fixtures::orientationTiff(6, false)));
    const qint64 before = processmemory::statusKilobytes("VmRSS:");
    ASSERT_TRUE(processmemory::resetPeak());
    QString why;
    const QImage image = read(png, &why);
    const qint64 grownKb = processmemory::statusKilobytes("VmHWM:") - before;
    EXPECT_TRUE(image.isNull()) << "opened, the memory grown by " << grownKb / 1024 << " MB at its peak";
    EXPECT_TRUE(why.contains(QLatin1String("1296 MB turned upright, more than the 1280 MB one decode may take")))
        << why.toStdString();
    EXPECT_LT(grownKb, 64 * 1024);
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(claimedDecodingBytes(&buffer, QByteArray()), 0);
}
