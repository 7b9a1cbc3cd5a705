#include "import/BoundedImageReading.h"

#include "import/ExifOrientation.h"
#include "import/JpegDecoding.h"

#include <QImageReader>

#include <algorithm>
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

QString decoderTooLarge(qint64 bytes)
{
    return QStringLiteral("decoding the picture would take %1 MB besides its pixels, more than the %2 MB a decoder may "
                          "take")
        .arg((bytes + 999999) / 1000000)
        .arg(kMaxDecoderBytes / 1000000);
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
// What the walk and the header claim of the device's picture: its size (the
// largest the stream's structure lets the decoder make where the walk knows
// it, else the header's, read through the walked stream) and its decoder's
// own buffers. Leaves the device where it was.
struct Claim {
    bool refused = false;
    QSize size;
    qint64 decoderBytes = 0;
};

Claim claimOf(QIODevice* device, const QByteArray& format, const DecodeControl& control)
{
    usePictureAllocationLimit();
    const qint64 start = device->pos();
    const DecodingPlan plan = planDecoding(device, control);
    Claim claim;
    claim.refused = plan.refused;
    claim.decoderBytes = plan.decoderBytes;
    if (!plan.refused) claim.size = plan.largest;
    if (!plan.refused && !claim.size.isValid()) {
        DecodingDevice stream(device, plan.parts, DecodeControl{control.stop, nullptr});
        if (!device->isSequential() && stream.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            QImageReader reader(&stream, format);
            reader.setDecideFormatFromContent(format.isEmpty());
            claim.size = reader.size();
        }
    }
    device->seek(start);
    return claim;
}
}  // namespace

void usePictureAllocationLimit()
{
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kPictureAllocationLimitMb); });
}

QSize claimedImageSize(QIODevice* device, const QByteArray& format, const DecodeControl& control)
{
    const Claim claim = claimOf(device, format, control);
    return claim.refused ? QSize() : claim.size;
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
    if (plan.decoderBytes > kMaxDecoderBytes) {
        if (why) *why = decoderTooLarge(plan.decoderBytes);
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
        // Turned upright as it is decoded, by what the program's own reader
        // finds in the stream.
        if (!source->isSequential()) request.orientation = exifOrientation(source);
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

qint64 claimedDecodingBytes(QIODevice* device, const QByteArray& format, const DecodeControl& control)
{
    const Claim claim = claimOf(device, format, control);
    // A stream the walk refuses is refused at once, holding nothing.
    if (claim.refused) return 0;
    if (!claim.size.isValid()) return kMaxDecodingBytes;
    const qint64 pixels = std::min(pixelsOf(claim.size), kMaxPicturePixels + 1);
    return std::min(kMaxDecodingBytes, std::max(pixels * 8, pixels * 4 + claim.decoderBytes));
}
