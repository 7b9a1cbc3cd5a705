// The bounded reading of pictures from outside bounds the decoder's work, not
// only the pixels: hostile small files are refused or read without their
// costly parts, real pictures read as before, and a decode reports how far it
// has read and stops when it is given up.

#include "ExifFixtures.h"
#include "LocalHttpServer.h"
#include "import/BoundedImageReading.h"
#include "import/ImageReceiver.h"
#include "testing/HostilePictures.h"
#include "testing/OversizedPictures.h"
#include "testing/ScriptedPrompt.h"
#include "testing/ThreadTime.h"
#include "testing/WaitUntil.h"

#include <QBuffer>
#include <QImageWriter>
#include <QMimeData>
#include <QPointer>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

QImage noisy(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) line[x] = random.generate() | 0xff000000u;
    }
    return image;
}

QByteArray written(const QImage& image, const char* format, bool progressive = false)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.setText("Comment", "kept");
    EXPECT_TRUE(writer.write(image));
    return buffer.data();
}

QImage read(const QByteArray& bytes, QString* why, const JobControl& control = {})
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readImageBounded(&buffer, QByteArray(), why, 0, control);
}

}  // namespace

// A progressive JPEG of 4000 x 4000 pixels with thousands of empty scans is
// refused for its scans, before any is decoded, and a JPEG of 80 kB with
// 20000 empty comments for them (libjpeg walks the list of those it keeps
// for each it adds: 200 million steps, and for the 16 million of a 64 MB
// download hours); a PNG with hundreds of text chunks inflating to
// megabytes each is read without its text. Ordinary pictures, progressive
// ones and ones with some text, read whole with it.
TEST(DecodingWork, HostileFilesAreBoundedAndRealOnesReadAsBefore)
{
    QString why;
    EXPECT_TRUE(read(hostile::scanBombJpeg(4000, 3000), &why).isNull());
    EXPECT_TRUE(why.contains(QStringLiteral("more than 100 scans"))) << why.toStdString();
    const QImage comments = read(hostile::commentBombJpeg(64, 20000), &why);
    EXPECT_TRUE(comments.isNull()) << "decoded rather than refused for its comments";
    EXPECT_TRUE(why.contains(QStringLiteral("more than 4096 comments"))) << why.toStdString();
    const QImage someComments = read(hostile::commentBombJpeg(64, 4000), &why);
    EXPECT_EQ(someComments.size(), QSize(64, 64)) << why.toStdString();

    const QImage texts = read(hostile::textChunkPng(500, 300, 4 << 20), &why);
    ASSERT_FALSE(texts.isNull()) << why.toStdString();
    EXPECT_EQ(texts.size(), QSize(500, 500));
    EXPECT_EQ(texts.pixel(250, 250), qRgb(200, 60, 40));
    EXPECT_TRUE(texts.textKeys().isEmpty());

    const QImage photo = noisy(640, 480);
    for (const char* format : {"jpeg", "png"}) {
        for (const bool progressive : {false, true}) {
            const QImage again = read(written(photo, format, progressive), &why);
            ASSERT_EQ(again.size(), photo.size()) << format << " " << why.toStdString();
            if (QByteArray(format) == "png") {
                EXPECT_EQ(again.convertToFormat(photo.format()), photo);
            }
            EXPECT_EQ(again.text("Comment"), QStringLiteral("kept")) << format;
        }
    }
    EXPECT_FALSE(read(hostile::textChunkPng(50, kMaxPngTextChunks, 100), &why).textKeys().isEmpty());
}

namespace {
// A buffer that counts the bytes read from it within one span.
class CountingBuffer : public QBuffer {
public:
    CountingBuffer(const QByteArray& bytes, qint64 from, qint64 to) : m_from(from), m_to(to)
    {
        setData(bytes);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 readWithin() const { return m_within; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 at = pos();
        const qint64 got = QBuffer::readData(data, maxSize);
        if (got > 0) m_within += std::max<qint64>(0, std::min(at + got, m_to) - std::max(at, m_from));
        return got;
    }

private:
    qint64 m_from;
    qint64 m_to;
    qint64 m_within = 0;
};
}  // namespace

// What a picture claims to be, read before its decode (a fetched picture's
// turn among the decodes waits on it), is read as the decode reads: a PNG's
// text chunks beyond the bounds stay unread (its decoder inflates every one
// to find the header's size: a minute's work for these), and the size is the
// header's, or what the stream lets the decoder make.
TEST(DecodingWork, AClaimedSizeIsReadWithoutWhatTheDecodeLeavesOut)
{
    const int chunks = 150;
    const QByteArray texts = hostile::textChunkPng(500, chunks, 4 << 20);
    const qint64 textStart = 8 + 25;
    const qint64 textEnd = texts.size() - hostile::textChunkPng(500, 0, 4 << 20).size() + textStart;
    CountingBuffer buffer(texts, textStart, textEnd);
    EXPECT_EQ(claimedImageSize(&buffer, "png"), QSize(500, 500));
    EXPECT_EQ(buffer.pos(), 0);
    // The walk reads each chunk's length and type, nothing of its text.
    EXPECT_LE(buffer.readWithin(), 8 * chunks) << "of " << textEnd - textStart << " bytes of text chunks";

    QBuffer gif;
    gif.setData(oversized::gifWithScreen(20000, 10000));
    gif.open(QIODevice::ReadOnly);
    EXPECT_EQ(claimedImageSize(&gif, QByteArray()), QSize(20000, 10000));

    QBuffer refused;
    refused.setData(hostile::scanBombJpeg(400, 300));
    refused.open(QIODevice::ReadOnly);
    EXPECT_FALSE(claimedImageSize(&refused, "jpeg").isValid());
}

// What a fetched picture's decode claims among those in flight is what it
// holds by the count that bounds one decode: a progressive JPEG's pixels at
// their full size (4 bytes each) with its coefficients, a PNG's or a TIFF's
// pixels at their depth and twice over when a copy of them is turned upright
// a quarter, and never less than 8 bytes a pixel. A picture refused before
// its decode, by the bound or the walk, holds nothing and claims nothing.
TEST(DecodingWork, AClaimIsWhatTheDecodeHoldsByTheCountOfTheBound)
{
    const auto claimOf = [](const QByteArray& bytes) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        const qint64 claim = claimedDecodingBytes(&buffer, QByteArray());
        EXPECT_EQ(buffer.pos(), 0);
        return claim;
    };
    // A 16-bit picture with an orientation tag or an EXIF block.
    QImage deep(300, 200, QImage::Format_RGBA64);
    deep.fill(QColor(20, 40, 60));
    const auto tiff = [&](bool turned) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tiff");
        writer.setTransformation(turned ? QImageIOHandler::TransformationRotate90
                                        : QImageIOHandler::TransformationMirror);
        EXPECT_TRUE(writer.write(deep));
        return buffer.data();
    };
    const auto png = [&](int orientation) {
        QByteArray bytes = written(deep, "png");
        bytes.insert(8 + 25, fixtures::pngChunk("eXIf", fixtures::orientationTiff(orientation, false)));
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        qint64 claim;
    };
    const Case cases[] = {
        {"12000 x 9000 progressive, 4:4:4", hostile::emptyProgressiveJpeg(12000, 9000, 3),
         qint64(12000) * 9000 * 4 + 648 * 1000 * 1000},
        {"12000 x 9000 progressive, 4:2:0", hostile::emptyProgressiveJpeg(12000, 9000, 3, 2, 2),
         qint64(12000) * 9000 * 8},
        {"16-bit TIFF turned a quarter", tiff(true), 300 * 200 * 8 * 2},
        {"16-bit TIFF mirrored", tiff(false), 300 * 200 * 8},
        {"16-bit PNG turned a quarter", png(6), 300 * 200 * 8 * 2},
        {"16-bit PNG upside down", png(3), 300 * 200 * 8},
        {"12500 x 12500 progressive of three colours", hostile::emptyProgressiveJpeg(12500, 12500, 3), 0},
        {"12500 x 12500 progressive of four inks", hostile::emptyProgressiveJpeg(12500, 12500, 4), 0},
        {"scan bomb", hostile::scanBombJpeg(400, 300), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(claimOf(c.bytes), c.claim);
    }
}

// The decode counts up to 1000 as it reads; once given up (here from another
// thread, while it reads), it ends with nothing and says why.
TEST(DecodingWork, ADecodeReportsProgressAndStopsWhenGivenUp)
{
    const QByteArray png = written(noisy(2000, 2000), "png");
    std::atomic<bool> stop{false};
    std::atomic<int> permille{0};
    QString why;
    ASSERT_FALSE(read(png, &why, {&stop, &permille}).isNull());
    EXPECT_EQ(permille.load(), 1000);

    permille = 0;
    std::thread stopper([&] {
        while (permille.load() == 0) std::this_thread::yield();
        stop = true;
    });
    const QImage given = read(png, &why, {&stop, &permille});
    stopper.join();
    EXPECT_TRUE(given.isNull());
    EXPECT_LT(permille.load(), 1000);
    EXPECT_EQ(why, QStringLiteral("the reading was given up"));
}

// Web addresses of the hostile pictures, dropped: their fetch and decode cost
// the window's thread a moment of its processor (decoding either whole takes
// many seconds of one, and so, for the PNG, did reading the size its header
// claims). The scan bomb is refused with the box; the text-chunk PNG arrives,
// without its text. The window's thread's own processor time is what the
// work would take from the window, whatever else the machine does.
TEST(DecodingWork, FetchedHostilePicturesDoNotHoldTheEventLoop)
{
    ScriptedPrompt prompt;
    LocalHttpServer server;
    ASSERT_TRUE(server.listening());
    server.route("/scans.jpg", LocalHttpServer::Reply::ok("image/jpeg", hostile::scanBombJpeg(4000, 6000)));
    server.route("/texts.png", LocalHttpServer::Reply::ok("image/png", hostile::textChunkPng(500, 150, 4 << 20)));
    for (const char* path : {"/scans.jpg", "/texts.png"}) {
        SCOPED_TRACE(path);
        QObject context;
        QList<NamedImage> delivered;
        QMimeData data;
        data.setUrls({server.url(QString::fromLatin1(path))});
        const qsizetype boxes = prompt.asked().size();
        if (QByteArray(path) == "/scans.jpg") prompt.answerButton(QMessageBox::Ok);
        const double before = threadCpuMs();
        QPointer<ImageReceiver> receiver = ImageReceiver::receive(
            &data, &context, [&](const NamedImage& image) { delivered.append(image); });
        ASSERT_TRUE(waitUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return receiver.isNull();
            },
            "the drop to be done"));
        // The local server's replies are served on this thread too.
        const double spent = threadCpuMs() - before;
        std::printf("%s: %.1f ms of the window's thread\n", path, spent);
        EXPECT_LT(spent, 1000) << "ms of the window's thread's processor";
        if (QByteArray(path) == "/scans.jpg") {
            EXPECT_TRUE(delivered.isEmpty());
            EXPECT_EQ(prompt.asked().size(), boxes + 1);
        } else {
            ASSERT_EQ(delivered.size(), 1);
            EXPECT_EQ(delivered[0].size(), QSize(500, 500));
            EXPECT_TRUE(delivered[0].textKeys().isEmpty());
        }
    }
}
