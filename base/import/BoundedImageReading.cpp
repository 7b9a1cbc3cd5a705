#include "import/BoundedImageReading.h"

#include <QImageReader>

#include <mutex>

void usePictureAllocationLimit()
{
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kPictureAllocationLimitMb); });
}

QImage readImageBounded(QIODevice* device, const QByteArray& format, QString* why, qint64 onlyAbovePixels)
{
    usePictureAllocationLimit();
    QImageReader reader(device, format);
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
    if (image.isNull() && why) *why = reader.errorString();
    return image;
}
