// The cap on a picture's pixels holds for what its decoder would make, not
// for what its header says: a GIF whose screen is huge behind a frame of one
// pixel, an icon whose directory says 16 x 16 and an Apple icon that says
// nothing, both holding a huge PNG, and MNG animations whose frame, picture
// or magnified picture is huge, are refused before they are decoded, with
// the process's memory hardly grown. Icons, GIFs and MNGs of ordinary sizes
// read as before.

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
