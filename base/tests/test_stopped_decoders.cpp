// Every decoder of Qt's that reads through a DecodingDevice ends cleanly when
// the decode is given up while it reads: the device then ends the data, and
// no decoder takes that for anything worse (libtiff took an error's -1 for a
// count and cleared the byte before its buffer, which the address sanitizer
// sees).

#include "import/DecodingWork.h"
#include "testing/LargePictures.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// A buffer that sets the stop once a read comes past a given byte (its
// position is still the read's start while it reads).
class StoppingBuffer : public QBuffer {
public:
    StoppingBuffer(const QByteArray& bytes, qint64 stopAt, std::atomic<bool>& stop) : m_stopAt(stopAt), m_stop(stop)
    {
        setData(bytes);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 got = QBuffer::readData(data, maxSize);
        if (pos() + got >= m_stopAt) m_stop.store(true);
        return got;
    }

private:
    qint64 m_stopAt;
    std::atomic<bool>& m_stop;
};

}  // namespace

TEST(StoppedDecoders, EveryDecoderEndsCleanlyWhenTheDataEndsForAStop)
{
    const QImage picture = largepictures::photograph(QSize(1200, 900));
    struct Case {
        const char* format;
        int compression;
        QImage picture;
    };
    const Case cases[] = {
        {"png", -1, picture},
        {"tiff", 0, picture},
        {"tiff", 1, picture},
        {"bmp", -1, picture},
        {"webp", -1, picture},
        {"ppm", -1, picture},
        {"ico", -1, picture.scaled(256, 256)},
        {"gif", -1, largepictures::indexed(QSize(1200, 900))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.compression));
        const QByteArray bytes = QByteArray(c.format) == "gif"
                                     ? largepictures::gif(c.picture)
                                     : largepictures::encoded(c.picture, c.format, false, c.compression);
        ASSERT_FALSE(bytes.isEmpty());
        std::atomic<bool> stop{false};
        StoppingBuffer source(bytes, bytes.size() / 3, stop);
        source.open(QIODevice::ReadOnly);
        DecodingDevice stream(&source, {}, {&stop, nullptr});
        ASSERT_TRUE(stream.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QImageReader reader(&stream, c.format);
        reader.read();  // whatever the decoder makes of a stream that ends
        EXPECT_TRUE(stop.load()) << "the decoder never came past a third of its stream: "
                                 << reader.errorString().toStdString();
    }
}
