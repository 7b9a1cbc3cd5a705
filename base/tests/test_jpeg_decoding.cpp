// JPEG pictures decoded row by row through libjpeg: every encoding reads as
// Qt's reader read it, a stop is heard within a few rows, and a reduced
// decode keeps the longer side at least as long as asked.

#include "JpegEncodings.h"
#include "import/BoundedImageReading.h"
#include "import/JpegDecoding.h"
#include "testing/LargePictures.h"
#include "testing/ThreadTime.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <gtest/gtest.h>

#include <atomic>
#include <time.h>

namespace {

QImage photograph(int width, int height)
{
    return largepictures::photograph(QSize(width, height));
}

QImage qtReads(const QByteArray& bytes, QSize scaledSize = QSize())
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false);
    if (scaledSize.isValid()) reader.setScaledSize(scaledSize);
    return reader.read();
}

QImage weRead(const QByteArray& bytes, QString* why, const DecodeControl& control = {}, int reducedSide = 0,
              QSize* fullSize = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readImageBounded(&buffer, QByteArray(), why, 0, control, reducedSide, fullSize);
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

// A decode given up while it reads stops before it reads a block further
// (a baseline picture between its rows, a progressive one within its scans)
// and says why, having done little after the stop: less than a quarter of a
// whole decode's work, counted in processor time (freeing the rows decoded
// so far included; Qt's reader decoded on to the last row, about half of
// it). One not given up counts its progress up to 1000.
TEST(JpegDecoding, AStopIsHeardWithinRows)
{
    const QImage picture = photograph(3000, 2000);
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        jpegencodings::Encoding encoding{"", jpegencodings::Colours::YCbCr, 2, 2, progressive};
        const QByteArray bytes = jpegencodings::encode(picture, encoding);

        std::atomic<bool> stop{false};
        std::atomic<int> permille{0};
        QString why;
        const double before = threadCpuMs();
        ASSERT_FALSE(weRead(bytes, &why, {&stop, &permille}).isNull()) << why.toStdString();
        const double whole = threadCpuMs() - before;
        EXPECT_EQ(permille.load(), 1000);

        permille = 0;
        StoppingBuffer buffer(bytes, bytes.size() / 3, stop);
        buffer.open(QIODevice::ReadOnly);
        const QImage given = readImageBounded(&buffer, QByteArray(), &why, 0, {&stop, &permille});
        const double afterStop = threadCpuMs() - buffer.stoppedAtCpuMs();
        EXPECT_TRUE(given.isNull());
        EXPECT_LT(afterStop, whole / 4) << "a whole decode takes " << whole << " ms";
        EXPECT_EQ(why, QStringLiteral("the reading was given up"));
        EXPECT_LT(permille.load(), 1000);
        EXPECT_EQ(buffer.readAfterStop(), 0) << "read on after the stop";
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
