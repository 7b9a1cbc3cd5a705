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
// The bytes a pixel of the reader's picture takes; 4 where the reader does
// not say before its decode. Only a reader that read the header is asked (one
// that could not may answer with a format it never set), and a format it
// names that is none of Qt's counts as 4 too.
int bytesPerPixel(QImageReader& reader)
{
    if (!reader.size().isValid()) return 4;
    const QImage::Format format = reader.imageFormat();
    if (format <= QImage::Format_Invalid || format >= QImage::NImageFormats) return 4;
    return std::max(1, (QImage::toPixelFormat(format).bitsPerPixel() + 7) / 8);
}

// The EXIF orientation (1..8) of a picture other than a JPEG: its EXIF block
// where the walk found one (a PNG's, a WebP's), as much of it as an EXIF
// block may hold, else what its reader says (a TIFF's orientation tag).
int orientationOf(QIODevice* device, const DecodingPlan& plan, QImageReader& reader)
{
    if (plan.exif.length > 0) {
        const qint64 start = device->pos();
        QByteArray block;
        if (device->seek(plan.exif.offset)) block = device->read(std::min(plan.exif.length, kMaxExifBlockBytes));
        device->seek(start);
        return exifBlockOrientation(block);
    }
    return exifOrientationOf(reader.transformation());
}

// What the walk and the header claim of the device's picture: its size (the
// largest the stream's structure lets the decoder make where the walk knows
// it, else the header's, read through the walked stream), its decoder's own
// buffers, and what one decode of it holds by the bound's count (its pixels
// as the header says they come, 4 bytes each for a JPEG, and their turned
// copy for a picture turned a quarter after its decode). Leaves the device
// where it was.
struct Claim {
    bool refused = false;
    QSize size;
    qint64 decoderBytes = 0;
    qint64 heldBytes = 0;
};

Claim claimOf(QIODevice* device, const QByteArray& format, const JobControl& control)
{
    usePictureAllocationLimit();
    const qint64 start = device->pos();
    const DecodingPlan plan = planDecoding(device, control);
    Claim claim;
    claim.refused = plan.refused;
    claim.decoderBytes = plan.decoderBytes;
    if (!plan.refused) claim.size = plan.largest;
    int pixelBytes = 4;
    bool turnedCopy = false;
    if (!plan.refused && !device->isSequential()) {
        const bool jpeg = isJpegStream(device);
        DecodingDevice stream(device, plan.parts, JobControl{control.stop, nullptr});
        if (stream.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            QImageReader reader(&stream, format);
            reader.setDecideFormatFromContent(format.isEmpty());
            if (!claim.size.isValid()) claim.size = reader.size();
            // A JPEG is decoded into 4 bytes a pixel at most, turned as its
            // rows are placed.
            if (!jpeg) {
                pixelBytes = bytesPerPixel(reader);
                turnedCopy = orientationOf(device, plan, reader) >= 5;
            }
        }
    }
    claim.heldBytes = decodingBytes(claim.decoderBytes, claim.size, pixelBytes, turnedCopy);
    device->seek(start);
    return claim;
}
}  // namespace

void usePictureAllocationLimit()
{
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kPictureAllocationLimitMb); });
}

QSize claimedImageSize(QIODevice* device, const QByteArray& format, const JobControl& control)
{
    const Claim claim = claimOf(device, format, control);
    return claim.refused ? QSize() : claim.size;
}

QImage readImageBounded(QIODevice* device, const QByteArray& format, QString* why, qint64 onlyAbovePixels,
                        const JobControl& control, int reducedSide, QSize* fullSize)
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
    DecodingDevice stream(device, plan.parts, jpeg ? JobControl{control.stop, nullptr} : control);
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
        // What libjpeg keeps besides the picture, counted with the picture at
        // the size it is decoded.
        request.decoderBytes = plan.decoderBytes;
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
        // Turned upright after its decode, by its EXIF block or what its
        // reader says; a quarter turn holds the picture twice meanwhile.
        const int orientation = device->isSequential() ? 1 : orientationOf(device, plan, reader);
        const QSize made = plan.largest.isValid() ? plan.largest : size;
        const qint64 held = decodingBytes(plan.decoderBytes, made, bytesPerPixel(reader), orientation >= 5);
        if (held > kMaxDecodingBytes) {
            if (why) *why = decodingTooLarge(plan.decoderBytes, held);
            return QImage();
        }
        if (reader.error() != QImageReader::UnsupportedFormatError) stream.decoderAtWork();
        image = reader.read();
        if (control.stopped()) {
            if (why) *why = QStringLiteral("the reading was given up");
            return QImage();
        }
        if (image.isNull() && why) *why = reader.errorString();
        if (pixelsOf(image.size()) <= kMaxPicturePixels) image = turnedUpright(std::move(image), orientation);
        if (fullSize) *fullSize = image.size();
    }
    // The picture made, whatever any header said.
    if (pixelsOf(image.size()) > kMaxPicturePixels) {
        if (why) *why = tooLarge(image.size());
        return QImage();
    }
    return image;
}

qint64 claimedDecodingBytes(QIODevice* device, const QByteArray& format, const JobControl& control)
{
    const Claim claim = claimOf(device, format, control);
    // A stream the walk refuses, a picture past the cap and one whose decode
    // would hold more than the bound are refused before they are decoded,
    // holding nothing.
    if (claim.refused) return 0;
    if (!claim.size.isValid()) return kMaxDecodingBytes;
    if (pixelsOf(claim.size) > kMaxPicturePixels || claim.heldBytes > kMaxDecodingBytes) return 0;
    return std::max(pixelsOf(claim.size) * 8, claim.heldBytes);
}
