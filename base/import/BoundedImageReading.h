#pragma once
// Reading pictures that come from outside (drops, downloads) without letting a
// file's header decide how much memory is taken.

#include <QByteArray>
#include <QImage>
#include <QString>

class QIODevice;

// The most pixels a picture from outside may claim: 8192 x 8192, whose 32-bit
// form fills Qt's own default allocation limit of 256 MiB.
constexpr qint64 kMaxImportPixels = qint64(8192) * 8192;

// Reads a picture from the device, in the given format (empty: by content).
// A picture whose header claims more than maxPixels is refused before it is
// decoded. On failure the result is null and why, when given, says what went
// wrong. The EXIF orientation is not applied: pictures from outside are used
// as they arrive.
QImage readImageBounded(QIODevice* device, const QByteArray& format, QString* why = nullptr,
                        qint64 maxPixels = kMaxImportPixels);
