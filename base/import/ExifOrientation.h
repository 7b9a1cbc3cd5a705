#pragma once
// Turning photographs upright by the EXIF orientation of their file: a JPEG's
// EXIF segment, a PNG's eXIf chunk, a WebP's EXIF chunk, or what Qt's reader
// says of the others (a TIFF's orientation tag).

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QString>
#include <QTransform>

class QIODevice;

// The EXIF orientation (1..8) of the JPEG stream at the device's position, as
// the program's own reader (JpegInfo) finds it; 0 when it has none, or is no
// JPEG or cannot be read. The device is left where it was.
int exifOrientation(QIODevice* device);

// The EXIF orientation (1..8) an EXIF block gives, its TIFF part as a PNG's
// eXIf or a WebP's EXIF chunk holds it (an "Exif\0\0" before it, as some
// writers put it, is passed over); 0 when it has none or cannot be read.
int exifBlockOrientation(const QByteArray& block);

// The EXIF orientation (1..8) of a transformation Qt's reader reports.
int exifOrientationOf(QImageIOHandler::Transformations transformation);

// The picture turned upright from the EXIF orientation it was stored in
// (any other value leaves it as it is), as Qt's reader turns it: mirrored
// where it is, and turned a quarter (5 to 8) into a copy.
QImage turnedUpright(QImage image, int orientation);

// The transform that turns the file's picture upright; the identity when the
// file has no EXIF orientation, is no JPEG file or cannot be read.
QTransform exifOrientationMatrix(const QString& fileName);

// The transform for an EXIF orientation value (1..8); the identity for any other.
QTransform exifOrientationTransform(int orientation);

// Replaces the image by its upright form.
void applyExifOrientation(QImage& image, const QString& fileName);
