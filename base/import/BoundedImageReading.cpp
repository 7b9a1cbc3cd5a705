#include "import/BoundedImageReading.h"

#include <QImageReader>

#include <mutex>

void usePictureAllocationLimit()
{
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kPictureAllocationLimitMb); });
}

QImage readImageBounded(QIODevice* device, const QByteArray& format, QString* why, qint64 onlyAbovePixels,
                        const DecodeControl& control)
{
    usePictureAllocationLimit();
    const DecodingPlan plan = planDecoding(device, control);
    if (plan.refused) {
        if (why) *why = plan.why;
        return QImage();
    }
    // A sequential device (none of the program's) is read as it is.
    DecodingDevice stream(device, plan.parts, control);
    if (!device->isSequential() && !stream.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (why) *why = QStringLiteral("the picture cannot be read");
        return QImage();
    }
    QImageReader reader(device->isSequential() ? device : &stream, format);
    reader.setDecideFormatFromContent(format.isEmpty());
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (size.isValid()) {
        const qint64 pixels = qint64(size.width()) * qint64(size.height());
        if (pixels > kMaxPicturePixels) {
            if (why)
                *why = QStringLiteral("the picture has %1 x %2 pixels, more than the %3 megapixels a picture may have")
                           .arg(size.width())
                           .arg(size.height())
                           .arg(kMaxPicturePixels / 1000000);
            return QImage();
        }
        if (pixels <= onlyAbovePixels) {
            if (why) why->clear();
            return QImage();
        }
    }
    QImage image = reader.read();
    if (control.stopped()) {
        if (why) *why = QStringLiteral("the reading was given up");
        return QImage();
    }
    if (image.isNull() && why) *why = reader.errorString();
    return image;
}
