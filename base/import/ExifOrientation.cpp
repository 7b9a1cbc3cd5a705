#include "import/ExifOrientation.h"

#include "import/JpegInfo.h"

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
