#include "import/BoundedImageReading.h"

#include <QImageReader>

QImage readImageBounded(QIODevice* device, const QByteArray& format, QString* why, qint64 maxPixels)
{
    QImageReader reader(device, format);
    reader.setDecideFormatFromContent(format.isEmpty());
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * qint64(size.height()) > maxPixels) {
        if (why) *why = QStringLiteral("picture of %1 x %2 pixels refused").arg(size.width()).arg(size.height());
        return QImage();
    }
    QImage image = reader.read();
    if (image.isNull() && why) *why = reader.errorString();
    return image;
}
