// JPEG pictures decoded row by row through libjpeg: every encoding reads as
// Qt's reader read it, upright as Qt turns it by its EXIF orientation, a stop
// is heard within a few rows, and a reduced decode keeps the longer side at
// least as long as asked.

#include "ExifFixtures.h"
#include "JpegEncodings.h"
#include "import/BoundedImageReading.h"
#include "import/JpegDecoding.h"
#include "import/JpegInfo.h"
#include "testing/HostilePictures.h"
#include "testing/LargePictures.h"
#include "testing/ProcessMemory.h"
#include "testing/ThreadTime.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <time.h>

namespace {

QImage photograph(int width, int height)
{
    return largepictures::photograph(QSize(width, height));
}

QImage qtReads(const QByteArray& bytes, QSize scaledSize = QSize(), bool turned = false)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(turned);
    if (scaledSize.isValid()) reader.setScaledSize(scaledSize);
    return reader.read();
}

QImage weRead(const QByteArray& bytes, QString* why, const JobControl& control = {}, int reducedSide = 0,
              QSize* fullSize = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readImageBounded(&buffer, QByteArray(), why, 0, control, reducedSide, fullSize);
}

// The bytes with one that is no marker before the frame header, as a damaged
// file has it: libjpeg passes over it, with a warning.
QByteArray strayByteBeforeTheFrame(QByteArray bytes)
{
    bytes.insert(bytes.indexOf(QByteArray("\xff\xc2", 2)), '\x5a');
    return bytes;
}

// The bytes with comments of 64 kB each, this many of them, after the start
// of the image: libjpeg keeps them for the picture's texts.
QByteArray withComments(QByteArray bytes, int comments)
{
    QByteArray comment("\xff\xfe\xff\xff", 4);
    comment += QByteArray(0xffff - 2, 'c');
    bytes.insert(2, comment.repeated(comments));
    return bytes;
}

// What the process's peak memory grew by since it was made the present, in kB.
qint64 grownKb(qint64 beforeKb)
{
    return processmemory::statusKilobytes("VmHWM:") - beforeKb;
}

// A buffer that sets the stop once the decoder has come past a given byte,
// and notes when (in the reading thread's processor time) and what is read
// after. The decoder is the reader of more than a peek from the start (the
// walk of the stream's structure before it starts after the signature).
class StoppingBuffer : public QBuffer {
public:
    StoppingBuffer(const QByteArray& bytes, qint64 stopAt, std::atomic<bool>& stop) : m_stopAt(stopAt), m_stop(stop)
    {
        setData(bytes);
    }
    qint64 readAfterStop() const { return m_afterStop; }
    double stoppedAtCpuMs() const { return m_stoppedAt; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        m_armed = m_armed || (pos() == 0 && maxSize >= 64);
        const qint64 got = QBuffer::readData(data, maxSize);
        if (m_stop.load() && got > 0) m_afterStop += got;
        if (m_armed && pos() + got >= m_stopAt && !m_stop.load()) {
            m_stop.store(true);
            m_stoppedAt = threadCpuMs();
        }
        return got;
    }

private:
    qint64 m_stopAt;
    std::atomic<bool>& m_stop;
    qint64 m_afterStop = 0;
    double m_stoppedAt = 0;
    bool m_armed = false;
};

}  // namespace

// Every encoding of the table, at an even and at an odd size, and cut short,
// decodes to what Qt's reader makes of it: the same pixel format and pixels,
// texts, density and colour space. A stream of two colour channels, which
// Qt's reader refuses, is refused too.
TEST(JpegDecoding, EveryEncodingReadsAsQtsReaderReadsIt)
{
    for (const QSize size : {QSize(640, 480), QSize(333, 217)}) {
        const QImage picture = photograph(size.width(), size.height());
        for (const jpegencodings::Encoding& encoding : jpegencodings::table()) {
            const QByteArray bytes = jpegencodings::encode(picture, encoding);
            for (const bool cut : {false, true}) {
                SCOPED_TRACE(std::string(encoding.name) + (cut ? ", cut short " : " ") + std::to_string(size.width()));
                const QByteArray stream = cut ? bytes.left(bytes.size() * 3 / 5) : bytes;
                const QImage expected = qtReads(stream);
                QString why;
                const QImage decoded = weRead(stream, &why);
                ASSERT_FALSE(expected.isNull());
                ASSERT_FALSE(decoded.isNull()) << why.toStdString();
                EXPECT_EQ(decoded.format(), expected.format());
                EXPECT_EQ(decoded.size(), expected.size());
                EXPECT_TRUE(decoded == expected) << "the pixels differ";
                EXPECT_EQ(decoded.textKeys(), expected.textKeys());
                for (const QString& key : expected.textKeys()) EXPECT_EQ(decoded.text(key), expected.text(key));
                EXPECT_EQ(decoded.dotsPerMeterX(), expected.dotsPerMeterX());
                EXPECT_EQ(decoded.dotsPerMeterY(), expected.dotsPerMeterY());
                EXPECT_EQ(decoded.colorSpace(), expected.colorSpace());
                EXPECT_EQ(decoded.colorSpace().iccProfile(), expected.colorSpace().iccProfile());
            }
        }
    }

    // Two channels of an unknown kind.
    const QByteArray twoChannels = jpegencodings::encode(photograph(16, 16),
                                                         {"two channels", jpegencodings::Colours::TwoUnknown, 1, 1});
    EXPECT_TRUE(qtReads(twoChannels).isNull());
    QString why;
    EXPECT_TRUE(weRead(twoChannels, &why).isNull());
    EXPECT_TRUE(why.contains(QStringLiteral("2 colour channels"))) << why.toStdString();
}

// A picture stored as a phone stores it, with an EXIF orientation, comes
// upright: for each of the eight orientations, of grey, colours and inks,
// baseline and progressive, the pixels Qt's reader makes when it turns the
// picture itself, with the stored picture's colour space and its density
// turned with it. Reduced, it is as long
// across as asked, and the size it has undecoded is the upright one.
TEST(JpegDecoding, EveryOrientationComesUprightAsQtsReaderTurnsIt)
{
    setJpegDiagnosticsEcho(false);
    const QImage picture = photograph(333, 217);
    for (const jpegencodings::Encoding& encoding :
         {jpegencodings::Encoding{"4:2:0"}, jpegencodings::Encoding{"grey", jpegencodings::Colours::Grey, 1, 1},
          jpegencodings::Encoding{"CMYK progressive", jpegencodings::Colours::Cmyk, 1, 1, true},
          jpegencodings::Encoding{"density", jpegencodings::Colours::YCbCr, 2, 2, false, false, false, 0, 90, true}}) {
        const QByteArray plain = jpegencodings::encode(picture, encoding);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(encoding.name) + ", orientation " + std::to_string(orientation));
            const bool turned = orientation >= 5;
            const QByteArray bytes = fixtures::withSection(
                plain, fixtures::exifSection(fixtures::orientationTiff(orientation, orientation % 2 == 0)));
            const QImage expected = qtReads(bytes, QSize(), true);
            QString why;
            QSize full;
            const QImage decoded = weRead(bytes, &why, {}, 0, &full);
            ASSERT_FALSE(decoded.isNull()) << why.toStdString();
            EXPECT_EQ(decoded.format(), expected.format());
            EXPECT_EQ(decoded.size(), turned ? QSize(217, 333) : QSize(333, 217));
            EXPECT_EQ(full, decoded.size());
            // Qt's turning drops the colour space; it is the stored picture's.
            const QImage stored = qtReads(plain);
            EXPECT_EQ(decoded.colorSpace(), stored.colorSpace());
            QImage turnedByQt = expected;
            turnedByQt.setColorSpace(decoded.colorSpace());
            EXPECT_TRUE(decoded == turnedByQt) << "not turned as Qt turns it";
            EXPECT_EQ(decoded.dotsPerMeterX(), turned ? stored.dotsPerMeterY() : stored.dotsPerMeterX());
            EXPECT_EQ(decoded.dotsPerMeterY(), turned ? stored.dotsPerMeterX() : stored.dotsPerMeterY());

            const QImage reduced = weRead(bytes, &why, {}, 100, &full);
            EXPECT_EQ(reduced.size(), turned ? QSize(109, 167) : QSize(167, 109));
            EXPECT_EQ(full, decoded.size());
        }
    }
    setJpegDiagnosticsEcho(true);
}

// A decode given up while it reads stops before it reads a block further
// (a baseline picture between its rows, a progressive one within its scans)
// and says why, having done little after the stop: less than a quarter of a
// whole decode's work, counted in processor time (freeing the rows decoded
// so far included; Qt's reader decoded on to the last row, about half of
// it). One not given up counts its progress up to 1000. Processor time also
// takes in what the machine charges to whichever thread runs (its
// interrupts, a host that takes the processor away), now and then far more
// than a few milliseconds: each is measured three times and the least
// judged, since a decode that goes on after the stop does so every time.
TEST(JpegDecoding, AStopIsHeardWithinRows)
{
    const QImage picture = photograph(3000, 2000);
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        jpegencodings::Encoding encoding{"", jpegencodings::Colours::YCbCr, 2, 2, progressive};
        const QByteArray bytes = jpegencodings::encode(picture, encoding);

        double whole = 1e9;
        double afterStop = 1e9;
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::atomic<bool> stop{false};
            std::atomic<int> permille{0};
            QString why;
            const double before = threadCpuMs();
            ASSERT_FALSE(weRead(bytes, &why, {&stop, &permille}).isNull()) << why.toStdString();
            whole = std::min(whole, threadCpuMs() - before);
            EXPECT_EQ(permille.load(), 1000);

            permille = 0;
            StoppingBuffer buffer(bytes, bytes.size() / 3, stop);
            buffer.open(QIODevice::ReadOnly);
            const QImage given = readImageBounded(&buffer, QByteArray(), &why, 0, {&stop, &permille});
            afterStop = std::min(afterStop, threadCpuMs() - buffer.stoppedAtCpuMs());
            EXPECT_TRUE(given.isNull());
            EXPECT_EQ(why, QStringLiteral("the reading was given up"));
            EXPECT_LT(permille.load(), 1000);
            EXPECT_EQ(buffer.readAfterStop(), 0) << "read on after the stop";
        }
        EXPECT_LT(afterStop, whole / 4) << "a whole decode takes " << whole << " ms";
    }
}

// Asked to keep the longer side at least a length, a JPEG is decoded at the
// largest of 1/2, 1/4 and 1/8 that does, as libjpeg scales it when Qt's
// reader is asked for that size; the size it has undecoded is told. A
// picture no longer than the length, and any other format, read whole.
TEST(JpegDecoding, AReducedDecodeKeepsTheLongerSideAtLeastTheAskedLength)
{
    const QImage picture = photograph(2600, 1000);
    const QByteArray bytes = jpegencodings::encode(picture, {"4:2:0"});
    struct Case {
        int side;
        QSize expected;
    };
    for (const Case& c : {Case{1280, QSize(1300, 500)}, Case{650, QSize(650, 250)}, Case{651, QSize(1300, 500)},
                          Case{300, QSize(325, 125)}, Case{100, QSize(325, 125)}, Case{2600, QSize(2600, 1000)},
                          Case{4000, QSize(2600, 1000)}}) {
        SCOPED_TRACE(c.side);
        QString why;
        QSize full;
        const QImage reduced = weRead(bytes, &why, {}, c.side, &full);
        ASSERT_EQ(reduced.size(), c.expected) << why.toStdString();
        EXPECT_EQ(full, QSize(2600, 1000));
        EXPECT_TRUE(reduced == qtReads(bytes, c.expected)) << "not as libjpeg scales it";
    }
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&png, "PNG"));
    QSize full;
    EXPECT_EQ(weRead(png.data(), nullptr, {}, 300, &full).size(), QSize(2600, 1000));
    EXPECT_EQ(full, QSize(2600, 1000));
}

// One decode holds at most 1280 MB: its pixels, as large as they are read,
// and what libjpeg keeps besides them (a progressive picture's coefficients,
// as many whatever size it is read at). A picture of 12500 x 12500 of four
// inks, 1251 MB, is refused read whole and read reduced as a photograph from
// a file is; so is it after a stray byte before its frame header, which
// libjpeg passes over, and one of 12440 x 12440 inks (1238 MB, and 39 MB of
// pixels read reduced) with 10 MB of comments, which libjpeg keeps too. One
// of 12500 x 12500 of three colours, 939 MB, is refused whole (625 MB of
// pixels) but opens reduced (3125 x 3125), and one of 12000 x 9000 sampled
// 4:4:4, 648 MB, opens reduced (3000 x 2250) and whole (432 MB of pixels).
// A refused one is refused before it is decoded, saying why, the memory
// hardly grown; an opened one took no more than the bound. (Each is a few
// hundred bytes, but for its comments: every block's coefficients are
// nothing.)
TEST(JpegDecoding, OneDecodeHoldsItsPixelsAsReadAndItsCoefficientsWithinTheBound)
{
    if (!processmemory::resetPeak()) GTEST_SKIP() << "the peak memory cannot be measured here (/proc/self/clear_refs)";
    const QByteArray photograph = hostile::emptyProgressiveJpeg(12000, 9000, 3);
    const QByteArray colours = hostile::emptyProgressiveJpeg(12500, 12500, 3);
    const QByteArray inks = hostile::emptyProgressiveJpeg(12500, 12500, 4);
    struct Case {
        const char* name;
        QByteArray bytes;
        int reducedSide;
        QSize opened;     // invalid: refused
        const char* why;  // what the refusal says
    };
    const Case cases[] = {
        {"12500 x 12500 of four inks, reduced", inks, 2560, QSize(), "1251 MB besides its pixels, 1291 MB with them"},
        {"12500 x 12500 of four inks, whole", inks, 0, QSize(), "1251 MB besides its pixels, 1877 MB with them"},
        {"four inks after a stray byte", strayByteBeforeTheFrame(inks), 0, QSize(), "1251 MB besides its pixels"},
        {"four inks with 10 MB of comments, reduced", withComments(hostile::emptyProgressiveJpeg(12440, 12440, 4), 153),
         2560, QSize(), "1249 MB besides its pixels, 1287 MB with them"},
        {"12500 x 12500 of three colours, whole", colours, 0, QSize(), "939 MB besides its pixels, 1564 MB with them"},
        {"12500 x 12500 of three colours, reduced", colours, 2560, QSize(3125, 3125), nullptr},
        {"12000 x 9000 sampled 4:4:4, reduced", photograph, 2560, QSize(3000, 2250), nullptr},
        {"12000 x 9000 sampled 4:4:4, whole", photograph, 0, QSize(12000, 9000), nullptr},
    };
    // The bound, and what the sanitizer adds to what the process holds: its
    // shadow of the memory, and freed memory it holds back.
    qint64 boundKb = kMaxDecodingBytes / 1024 + 64 * 1024;
    if (processmemory::kUnderSanitizer) boundKb += boundKb / 8 + 256 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = processmemory::statusKilobytes("VmRSS:");
        ASSERT_TRUE(processmemory::resetPeak());
        QString why;
        const QImage image = weRead(c.bytes, &why, {}, c.reducedSide);
        const qint64 grown = grownKb(before);
        std::printf("%s: %s, the memory grown by %lld MB at its peak\n", c.name,
                    image.isNull() ? qPrintable(why) : "opened", grown / 1024);
        if (c.opened.isValid()) {
            EXPECT_TRUE(image.size() == c.opened) << (image.isNull() ? "refused: " + why.toStdString()
                                                                     : "read at " + std::to_string(image.width()) +
                                                                           " x " + std::to_string(image.height()));
            EXPECT_LT(grown, boundKb);
        } else {
            EXPECT_TRUE(image.isNull()) << "opened, taking " << grown / 1024 << " MB";
            EXPECT_TRUE(why.contains(QLatin1String(c.why)) && why.contains(QLatin1String("1280 MB one decode")))
                << "refused as: " << why.toStdString();
            EXPECT_LT(grown, 64 * 1024);
        }
    }
}

// libjpeg's own memory manager is held to what the pixels leave of the
// bound, whatever the walk before the decode found: of a stream whose
// coefficients no walk counted (here none walked it), the 1352 MB of a
// progressive picture of 13000 x 13000 of four inks, read at an eighth of
// its size (11 MB of pixels), are refused as libjpeg is about to take them,
// with the reason and the memory hardly grown.
TEST(JpegDecoding, LibjpegItselfIsHeldToTheBoundWhateverTheWalkCounted)
{
    if (!processmemory::resetPeak()) GTEST_SKIP() << "the peak memory cannot be measured here (/proc/self/clear_refs)";
    QBuffer buffer;
    buffer.setData(hostile::emptyProgressiveJpeg(13000, 13000, 4));
    buffer.open(QIODevice::ReadOnly);
    JpegDecodeRequest request;
    request.reducedSide = 1;  // 1625 x 1625; nothing counted besides the pixels
    const qint64 before = processmemory::statusKilobytes("VmRSS:");
    ASSERT_TRUE(processmemory::resetPeak());
    QString why;
    const QImage image = decodeJpeg(&buffer, request, {}, &why);
    const qint64 grown = grownKb(before);
    EXPECT_TRUE(image.isNull()) << "decoded to " << image.width() << " x " << image.height()
                                << ": libjpeg took its buffers past the bound, the memory grown by " << grown / 1024
                                << " MB at its peak";
    EXPECT_TRUE(why == QStringLiteral("decoding the picture would take more than the 1280 MB one decode may take"))
        << "refused as: " << why.toStdString();
    EXPECT_LT(grown, 64 * 1024);
}
