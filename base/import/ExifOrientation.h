#pragma once
// Turning photographs upright by the EXIF orientation of their JPEG file.

#include <QImage>
#include <QString>
#include <QTransform>

// The transform that turns the file's picture upright; the identity when the
// file has no EXIF orientation or is no JPEG file.
QTransform exifOrientationMatrix(const QString& fileName);

// Replaces the image by its upright form.
void applyExifOrientation(QImage& image, const QString& fileName);
