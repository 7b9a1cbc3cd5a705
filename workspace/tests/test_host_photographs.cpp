// Photographs a host program hands over as raw pixels: 16-bit channels at
// either full scale, or 8-bit channels. The picture shows them as 8-bit
// pixels, keeps buffers of its own, and goes through analysis and cut-out on
// the real engine in its own pixel format.

#include "ModelFixture.h"
#include "model/GenerateMaskCommand.h"

#include <QImageReader>
#include <QTemporaryDir>
#include <cstring>

namespace {

quint32 fullScaleOf(int format)
{
    return format == ZvRgba16 ? 0xFFFF : format == ZvRgba16Half ? 0x8000 : 0xFF;
}

// A 16-bit channel (full scale 0xFFFF) in a format's range, rounded.
quint32 inFormat(quint32 value, int format)
{
    return (value * fullScaleOf(format) + 0x7FFF) / 0xFFFF;
}

// What the picture shows for a channel of a format: rounded to 8 bits.
int shown(quint32 value, int format)
{
    const quint32 full = fullScaleOf(format);
    return int(qMin<quint32>(255, (value * 255 + full / 2) / full));
}

// Pixels as a host hands them over: blue, green, red, alpha in memory.
struct HostPixels {
    int width = 0;
    int height = 0;
    int stride = 0;
    int format = 0;
    QByteArray bytes;

    int pixelBytes() const { return format == ZvRgba8 ? 4 : 8; }
    quint32 channel(int x, int y, int c) const
    {
        const char* p = bytes.constData() + qsizetype(y) * stride + qsizetype(x) * pixelBytes();
        if (format == ZvRgba8) return uchar(p[c]);
        quint16 v;
        memcpy(&v, p + 2 * c, 2);
        return v;
    }
    // The 8-bit pixels the program is to show for these.
    QImage shownImage() const
    {
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y,
                               qRgba(shown(channel(x, y, 2), format), shown(channel(x, y, 1), format),
                                     shown(channel(x, y, 0), format), shown(channel(x, y, 3), format)));
        return image;
    }
};

// The host's pixels of a 16-bit picture in a format, each row followed by
// `padding` bytes the picture must not read.
HostPixels hostPixelsOf(const QImage& sixteen, int format, int padding = 0)
{
    HostPixels h;
    h.width = sixteen.width();
    h.height = sixteen.height();
    h.format = format;
    h.stride = h.width * h.pixelBytes() + padding;
    h.bytes.fill('\xAB', qsizetype(h.stride) * h.height);
    for (int y = 0; y < h.height; ++y) {
        for (int x = 0; x < h.width; ++x) {
            const QRgba64 c = sixteen.pixelColor(x, y).rgba64();
            const quint32 channels[4] = {inFormat(c.blue(), format), inFormat(c.green(), format),
                                         inFormat(c.red(), format), inFormat(c.alpha(), format)};
            char* p = h.bytes.data() + qsizetype(y) * h.stride + qsizetype(x) * h.pixelBytes();
            for (int i = 0; i < 4; ++i) {
                if (format == ZvRgba8) {
                    p[i] = char(channels[i]);
                } else {
                    const quint16 v = quint16(channels[i]);
                    memcpy(p + 2 * i, &v, 2);
                }
            }
        }
    }
    return h;
}

SnSourceImage* handOver(const HostPixels& h, const QString& name)
{
    return new SnSourceImage(h.width, h.height, h.stride, h.format, h.bytes.constData(), name);
}

// The 16-bit pixels of a picture, row by row.
quint32 channel16(const SnSourceImage& picture, int x, int y, int c)
{
    const SnSourceImage::View& v = picture.fullView16();
    quint16 value;
    memcpy(&value, v.data + qsizetype(y) * v.stride + qsizetype(x) * 8 + 2 * c, 2);
    return value;
}

// The 8-bit pixels the program is to show for a 16-bit picture's pixels.
QImage shownImageOf(const SnSourceImage& picture)
{
    QImage image(picture.fullView16().width, picture.fullView16().height, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           qRgba(shown(channel16(picture, x, y, 2), picture.format()),
                                 shown(channel16(picture, x, y, 1), picture.format()),
                                 shown(channel16(picture, x, y, 0), picture.format()),
                                 shown(channel16(picture, x, y, 3), picture.format())));
    return image;
}

// A 16-bit picture whose channels use the whole range, translucent pixels included.
QImage rampPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA64);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y,
                                QColor::fromRgba64(quint16(x * 4099 + y * 13), quint16(65535 - x * 2731 - y * 7),
                                                   quint16((x * y * 977) & 0xFFFF),
                                                   quint16(y == 1 ? x * 4369 : 65535)));
    return image;
}

}  // namespace

TEST(HostPhotograph, EachKindShowsItsPixelsAsRounded8BitPixelsAndKeepsBuffersOfItsOwn)
{
    const QImage picture = rampPicture(16, 5);
    for (const int format : {ZvRgba8, ZvRgba16, ZvRgba16Half}) {
        SCOPED_TRACE(format);
        const HostPixels host = hostPixelsOf(picture, format, 12);
        SnSourceImage photo(host.width, host.height, host.stride, format, host.bytes.constData(),
                            QStringLiteral("host"));
        ASSERT_TRUE(photo.isValid());
        const bool wide = format != ZvRgba8;
        EXPECT_EQ(photo.kind(), wide ? 1 : 2);
        EXPECT_EQ(photo.format(), format);
        EXPECT_EQ(photo.fileName(), QStringLiteral("host"));
        EXPECT_EQ(photo.fullImage().format(), QImage::Format_ARGB32);
        EXPECT_EQ(photo.fullImage(), host.shownImage());

        // The engine is given the pixels in their own format, in a buffer of
        // the picture's own whose rows hold the host's rows.
        const ZvImage engine = photo.engineImage();
        EXPECT_EQ(engine.pixelFormat, format);
        EXPECT_EQ(engine.width, 16);
        EXPECT_EQ(engine.height, 5);
        EXPECT_EQ(engine.data, wide ? photo.fullView16().data : photo.fullView().data);
        EXPECT_NE(static_cast<const void*>(engine.data), static_cast<const void*>(host.bytes.constData()));
        for (int y = 0; y < 5; ++y)
            ASSERT_EQ(memcmp(engine.data + qsizetype(y) * engine.stride, host.bytes.constData() + y * host.stride,
                             size_t(16 * host.pixelBytes())),
                      0)
                << "row " << y;

        // The fingerprint reads the start of the pixels the engine is given.
        const quint16 crc = qChecksum(QByteArrayView(reinterpret_cast<const char*>(engine.data), 16));
        EXPECT_EQ(photo.fingerprint(), quint16(crc ^ 5 ^ 16));

        // Only pictures held in an image are saved with their pixels.
        const QVariantMap saved = photo.toVariantMap();
        EXPECT_EQ(saved.value("imageMaster_").toInt(), photo.kind());
        EXPECT_EQ(saved.value("format_").toInt(), format);
        EXPECT_FALSE(saved.contains("imageImage_"));

        // A copy (the cut-out image) has buffers of its own with the same pixels.
        SnSourceImage copy(photo);
        EXPECT_EQ(copy.kind(), photo.kind());
        EXPECT_EQ(copy.format(), format);
        EXPECT_EQ(copy.fullImage(), photo.fullImage());
        const ZvImage copied = copy.engineImage();
        EXPECT_EQ(copied.pixelFormat, format);
        EXPECT_NE(copied.data, engine.data);
        EXPECT_EQ(memcmp(copied.data, engine.data, size_t(engine.stride) * 5), 0);
    }
}

TEST(HostPhotograph, PixelsThatCannotBeTakenLeaveThePictureInvalid)
{
    const QByteArray bytes(4096, '\x7F');
    const struct {
        const char* name;
        int width, height, stride, format;
        const char* pixels;
    } cases[] = {
        {"no pixels", 4, 4, 32, ZvRgba16, nullptr},
        {"no width", 0, 4, 32, ZvRgba16, bytes.constData()},
        {"negative height", 4, -4, 32, ZvRgba16, bytes.constData()},
        {"rows shorter than the width", 4, 4, 31, ZvRgba16, bytes.constData()},
        {"8-bit rows shorter than the width", 4, 4, 15, ZvRgba8, bytes.constData()},
        {"status bytes", 4, 4, 4, 0, bytes.constData()},
        {"an unknown format", 4, 4, 32, 4, bytes.constData()},
        {"more pixels than a host may hand over", 1 << 16, 1 << 12, 8 << 16, ZvRgba16, bytes.constData()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SnSourceImage photo(c.width, c.height, c.stride, c.format, c.pixels, QStringLiteral("host"));
        EXPECT_FALSE(photo.isValid());
        EXPECT_TRUE(photo.fullImage().isNull());
        EXPECT_EQ(photo.kind(), 0);
        EXPECT_EQ(photo.fingerprint(), 0);
    }
}

TEST(HostPhotograph, The8BitViewFollowsThe16BitPixelsOnlyOnceMarkedStale)
{
    for (const int format : {ZvRgba16, ZvRgba16Half}) {
        SCOPED_TRACE(format);
        const HostPixels host = hostPixelsOf(rampPicture(8, 3), format);
        SnSourceImage cutout(host.width, host.height, host.stride, format, host.bytes.constData(),
                             QStringLiteral("cut-out"));
        const QImage before = cutout.fullImage().copy();
        const QPixmap shownBefore = cutout.pixmap();
        // What the engine does to a cut-out: it writes the 16-bit pixels.
        const quint16 full = quint16(fullScaleOf(format));
        const quint16 written[4] = {full, 0, quint16(full / 2), full};
        memcpy(cutout.fullView16().data + 8 * 2, written, 8);
        const QRgb expected = qRgba(shown(full / 2, format), 0, 255, 255);

        cutout.syncViews();
        EXPECT_EQ(cutout.fullImage(), before) << "not marked stale";

        cutout.markStale();
        cutout.syncViews();
        EXPECT_EQ(cutout.fullImage().pixel(2, 0), expected);
        EXPECT_EQ(cutout.fullImage(), shownImageOf(cutout));
        EXPECT_EQ(cutout.fullView().data, cutout.fullImage().constBits());
        EXPECT_EQ(cutout.pixmap().toImage().convertToFormat(QImage::Format_ARGB32).pixel(2, 0), expected);
        EXPECT_NE(shownBefore.toImage().convertToFormat(QImage::Format_ARGB32).pixel(2, 0), expected);
    }
}

// The three host pixel formats, through the masking model on the real engine.
class HostPhotographModelTest : public MaskingModelTest, public ::testing::WithParamInterface<int> {};

TEST_P(HostPhotographModelTest, A16BitPngHandedOverIsAnalysedAndCutOutInItsOwnFormat)
{
    const int format = GetParam();
    const QRect object(30, 30, 110, 60);
    // A 16-bit photograph whose low bits vary from pixel to pixel: two colours
    // once brought to 8 bits.
    QImage drawn(160, 120, QImage::Format_RGBA64);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const int d = (x * 37 + y * 11) % 201 - 100;
            const QColor base = object.contains(x, y) ? QColor(220, 40, 30) : QColor(40, 70, 200);
            drawn.setPixelColor(x, y,
                                QColor::fromRgba64(quint16(base.red() * 257 + d), quint16(base.green() * 257 + d),
                                                   quint16(base.blue() * 257 + d), 65535));
        }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sixteen.png"));
    ASSERT_TRUE(drawn.save(path));
    QImageReader reader(path);
    const QImage read = reader.read();
    ASSERT_EQ(read.depth(), 64) << "the file holds 16-bit channels";
    ASSERT_EQ(read.pixelColor(7, 3).rgba64(), drawn.pixelColor(7, 3).rgba64());

    const HostPixels host = hostPixelsOf(read, format);
    QSignalSpy cutoutShown(model.get(), &GmModel::cutoutChanged);
    ASSERT_TRUE(model->setImage(handOver(host, path), nullptr, 1));
    ASSERT_TRUE(waitIdle(*thread));
    ASSERT_TRUE(zv::hasSegmentation(model->segmentationStuff()->segmentationSession));
    SnSourceImage* photo = model->photo();
    SnSourceImage* cutout = model->cutoutImage();
    const bool wide = format != ZvRgba8;
    EXPECT_EQ(photo->kind(), wide ? 1 : 2);
    EXPECT_EQ(cutout->kind(), photo->kind());
    EXPECT_EQ(cutout->format(), format);
    EXPECT_EQ(photo->fullImage(), host.shownImage());
    // The session itself runs on the 8-bit working picture.
    EXPECT_TRUE(engine.calls().contains(QStringLiteral("beginSession(160,120,640,%1)").arg(ZvRgba8)));

    // Erase the background: the cut-out is made in the photograph's format.
    QImage background = strokeOver(QRect(0, 0, 160, 120));
    for (int y = object.top(); y <= object.bottom(); ++y)
        memset(background.scanLine(y) + object.left(), 0, size_t(object.width()));
    engine.clearCalls();
    thread->submit(new ZvCmdSelect(model.get(), background, 15, ZvStatusDelete, 0, false));
    ASSERT_TRUE(waitIdle(*thread));
    const QStringList generations = engine.calls().filter(QStringLiteral("generateMask"));
    ASSERT_FALSE(generations.isEmpty());
    for (const QString& call : generations) EXPECT_EQ(call, QStringLiteral("generateMask(%1,%1)").arg(format));
    EXPECT_EQ(ZvCmdGenerateMask::cutoutModificationCount, thread->modificationCount());

    const quint32 opaque = fullScaleOf(format);
    const int band = 4;  // the blend band the automatic marking lays along the border
    const ZvImage out = cutout->engineImage();
    const ZvImage in = photo->engineImage();
    const int bytes = wide ? 8 : 4;
    auto channelOf = [&](const ZvImage& image, int x, int y, int c) -> quint32 {
        const unsigned char* p = image.data + qsizetype(y) * image.stride + qsizetype(x) * bytes;
        if (!wide) return p[c];
        quint16 v;
        memcpy(&v, p + 2 * c, 2);
        return v;
    };
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) {
            const bool inObject = object.contains(x, y);
            if (object.adjusted(-band, -band, band, band).contains(x, y) &&
                !object.adjusted(band, band, -band, -band).contains(x, y))
                continue;
            ASSERT_EQ(channelOf(out, x, y, 3), inObject ? opaque : 0u) << x << "," << y;
            for (int c = 0; inObject && c < 3; ++c)
                ASSERT_EQ(channelOf(out, x, y, c), channelOf(in, x, y, c)) << x << "," << y;
        }
    }
    // What is shown of the cut-out is its pixels brought to 8 bits, and the
    // picture handed on is the one shown.
    QImage shownCutout(160, 120, QImage::Format_ARGB32);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            shownCutout.setPixel(x, y,
                                 qRgba(shown(channelOf(out, x, y, 2), format), shown(channelOf(out, x, y, 1), format),
                                       shown(channelOf(out, x, y, 0), format), shown(channelOf(out, x, y, 3), format)));
    EXPECT_EQ(cutout->fullImage(), shownCutout);
    ASSERT_FALSE(cutoutShown.isEmpty());
    EXPECT_EQ(cutoutShown.last().at(0).value<QImage>(), cutout->fullImage());
    EXPECT_EQ(qAlpha(cutout->fullImage().pixel(80, 60)), 255);
    EXPECT_EQ(qAlpha(cutout->fullImage().pixel(5, 5)), 0);

    // Starting again puts the photograph's pixels back into the cut-out's
    // own buffer, where the engine keeps writing.
    model->resetRegionFlags();
    const ZvImage again = cutout->engineImage();
    EXPECT_EQ(again.data, out.data);
    EXPECT_EQ(memcmp(again.data, in.data, size_t(in.stride) * 120), 0);
    EXPECT_EQ(cutout->fullImage(), photo->fullImage());
}

INSTANTIATE_TEST_SUITE_P(Formats, HostPhotographModelTest, ::testing::Values(ZvRgba8, ZvRgba16, ZvRgba16Half),
                         [](const auto& info) {
                             return std::string(info.param == ZvRgba8    ? "EightBit"
                                                : info.param == ZvRgba16 ? "SixteenBit"
                                                                         : "SixteenBitHalfScale");
                         });
