#pragma once
// Turning photographs upright by the EXIF orientation of their JPEG file.

#include <QImage>
#include <QString>
#include <QTransform>

class QIODevice;

// The EXIF orientation (1..8) of the JPEG stream at the device's position, as
// the program's own reader (JpegInfo) finds it; 0 when it has none, or is no
// JPEG or cannot be read. The device is left where it was.
int exifOrientation(QIODevice* device);

// The transform that turns the file's picture upright; the identity when the
// file has no EXIF orientation, is no JPEG file or cannot be read.
QTransform exifOrientationMatrix(const QString& fileName);

// The transform for an EXIF orientation value (1..8); the identity for any other.
QTransform exifOrientationTransform(int orientation);

// Replaces the image by its upright form.
void applyExifOrientation(QImage& image, const QString& fileName);
