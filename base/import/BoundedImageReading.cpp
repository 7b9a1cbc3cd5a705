#include "import/BoundedImageReading.h"

#include "import/JpegDecoding.h"

#include <QImageReader>

#include <mutex>

namespace {
qint64 pixelsOf(QSize size)
{
    return qint64(size.width()) * qint64(size.height());
}

QString tooLarge(QSize size)
{
    return QStringLiteral("the picture has %1 x %2 pixels, more than the %3 megapixels a picture may have")
        .arg(size.width())
        .arg(size.height())
        .arg(kMaxPicturePixels / 1000000);
}

// Whether a picture of this size is to be decoded: not above the cap (why
// says so), and above onlyAbovePixels (why left empty).
bool wanted(QSize size, qint64 onlyAbovePixels, QString* why)
{
    if (pixelsOf(size) > kMaxPicturePixels) {
        if (why) *why = tooLarge(size);
        return false;
    }
    if (pixelsOf(size) <= onlyAbovePixels) {
        if (why) why->clear();
        return false;
    }
    return true;
}
}  // namespace

void usePictureAllocationLimit()
{
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kPictureAllocationLimitMb); });
}

QSize claimedImageSize(QIODevice* device, const QByteArray& format, const DecodeControl& control)
{
    usePictureAllocationLimit();
    const qint64 start = device->pos();
    const DecodingPlan plan = planDecoding(device, control);
    QSize size;
    if (!plan.refused) size = plan.largest;
    if (!plan.refused && !size.isValid()) {
        DecodingDevice stream(device, plan.parts, DecodeControl{control.stop, nullptr});
        if (!device->isSequential() && stream.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            QImageReader reader(&stream, format);
            reader.setDecideFormatFromContent(format.isEmpty());
            size = reader.size();
        }
    }
    device->seek(start);
    return size;
}

QImage readImageBounded(QIODevice* device, const QByteArray& format, QString* why, qint64 onlyAbovePixels,
                        const DecodeControl& control, int reducedSide, QSize* fullSize)
{
    usePictureAllocationLimit();
    const DecodingPlan plan = planDecoding(device, control);
    if (plan.refused) {
        if (why) *why = plan.why;
        return QImage();
    }
    // What the stream's structure lets the decoder make, whatever its header claims.
    if (plan.largest.isValid() && pixelsOf(plan.largest) > kMaxPicturePixels) {
        if (why) *why = tooLarge(plan.largest);
        return QImage();
    }
    // A sequential device (none of the program's) is read as it is. The
    // JPEG decoder reports its own progress, by rows rather than bytes.
    const bool jpeg = isJpegStream(device);
    DecodingDevice stream(device, plan.parts, jpeg ? DecodeControl{control.stop, nullptr} : control);
    if (!device->isSequential() && !stream.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (why) *why = QStringLiteral("the picture cannot be read");
        return QImage();
    }
    QIODevice* source = device->isSequential() ? device : &stream;
    QImage image;
    if (jpeg) {
        JpegDecodeRequest request;
        request.acceptSize = [onlyAbovePixels](QSize size, QString* reason) {
            return wanted(size, onlyAbovePixels, reason);
        };
        request.reducedSide = reducedSide;
        stream.decoderAtWork();
        QString reason;
        image = decodeJpeg(source, request, control, &reason, fullSize);
        if (why) *why = reason;
    } else {
        QImageReader reader(source, format);
        reader.setDecideFormatFromContent(format.isEmpty());
        reader.setAutoTransform(false);
        const QSize size = reader.size();
        if (size.isValid() && !wanted(size, onlyAbovePixels, why)) return QImage();
        if (reader.error() != QImageReader::UnsupportedFormatError) stream.decoderAtWork();
        image = reader.read();
        if (control.stopped()) {
            if (why) *why = QStringLiteral("the reading was given up");
            return QImage();
        }
        if (image.isNull() && why) *why = reader.errorString();
        if (fullSize) *fullSize = image.size();
    }
    // The picture made, whatever any header said.
    if (pixelsOf(image.size()) > kMaxPicturePixels) {
        if (why) *why = tooLarge(image.size());
        return QImage();
    }
    return image;
}
