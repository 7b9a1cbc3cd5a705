#include "import/ExifOrientation.h"

#include <QImageReader>

QTransform exifOrientationMatrix(const QString& fileName)
{
    QImageReader reader(fileName);
    if (reader.format() != "jpeg") return QTransform();
    QTransform m;
    switch (reader.transformation()) {
    case QImageIOHandler::TransformationMirror: m.scale(-1, 1); break;
    case QImageIOHandler::TransformationRotate180: m.rotate(180); break;
    case QImageIOHandler::TransformationFlip: m.rotate(180); m.scale(-1, 1); break;
    case QImageIOHandler::TransformationFlipAndRotate90: m.rotate(90); m.scale(-1, 1); break;
    case QImageIOHandler::TransformationRotate90: m.rotate(90); break;
    case QImageIOHandler::TransformationMirrorAndRotate90: m.rotate(-90); m.scale(-1, 1); break;
    case QImageIOHandler::TransformationRotate270: m.rotate(-90); break;
    default: break;
    }
    return m;
}

void applyExifOrientation(QImage& image, const QString& fileName)
{
    const QTransform m = exifOrientationMatrix(fileName);
    if (!m.isIdentity()) image = image.transformed(m);
}
