#include "import/ExifOrientation.h"

#include "import/JpegInfo.h"

#include <QColorSpace>
#include <QIODevice>

int exifOrientation(QIODevice* device)
{
    if (!device || device->isSequential()) return 0;
    const qint64 start = device->pos();
    JpegInfo info;
    const int orientation = readJpegInfo(*device, info, false) ? info.orientation : 0;
    device->seek(start);
    return orientation;
}

int exifBlockOrientation(const QByteArray& block)
{
    const qsizetype skipped = block.startsWith(QByteArrayLiteral("Exif\0\0")) ? 6 : 0;
    JpegInfo info;
    readExifTiff(reinterpret_cast<const uchar*>(block.constData()) + skipped, block.size() - skipped, info);
    return info.orientation;
}

int exifOrientationOf(QImageIOHandler::Transformations transformation)
{
    switch (int(transformation)) {
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    default: return 1;
    }
}

QImage turnedUpright(QImage image, int orientation)
{
    if (orientation < 2 || orientation > 8) return image;
    // Mirrored across (2, 7, and 3 and 8 as both), down (4, 5, and 3 and 8),
    // then turned a quarter clockwise (5 to 8).
    const bool across = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool down = orientation == 3 || orientation == 4 || orientation == 5 || orientation == 8;
    if (across || down) image = std::move(image).mirrored(across, down);
    if (orientation < 5) return image;
    QImage turned = image.transformed(QTransform().rotate(90));
    if (turned.isNull()) return turned;
    // Qt's turn keeps the texts but drops the colour space; the density turns too.
    turned.setColorSpace(image.colorSpace());
    turned.setDotsPerMeterX(image.dotsPerMeterY());
    turned.setDotsPerMeterY(image.dotsPerMeterX());
    return turned;
}

QTransform exifOrientationTransform(int orientation)
{
    // The operations act on the picture in the reverse order of the calls:
    // "rotate, then scale" mirrors first and rotates after.
    QTransform m;
    // clang-format off
    switch (orientation) {
    case 2: m.scale(-1, 1); break;                    // mirrored left to right
    case 3: m.rotate(180); break;                     // upside down
    case 4: m.rotate(180); m.scale(-1, 1); break;     // mirrored top to bottom
    case 5: m.rotate(-90); m.scale(-1, 1); break;     // mirrored along the main diagonal
    case 6: m.rotate(90); break;                      // turned a quarter clockwise
    case 7: m.rotate(90); m.scale(-1, 1); break;      // mirrored along the other diagonal
    case 8: m.rotate(-90); break;                     // turned a quarter anticlockwise
    default: break;
    }
    // clang-format on
    return m;
}

QTransform exifOrientationMatrix(const QString& fileName)
{
    JpegInfo info;
    if (!loadJpegInfo(fileName, info)) return QTransform();
    return exifOrientationTransform(info.orientation);
}

void applyExifOrientation(QImage& image, const QString& fileName)
{
    const QTransform m = exifOrientationMatrix(fileName);
    if (!m.isIdentity()) image = image.transformed(m);
}
