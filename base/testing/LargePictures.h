#pragma once
// Legitimate pictures of a phone's or a camera's size (tens to a hundred and
// fifty megapixels) in each format a photograph comes in, for the tests of
// the paths a large photograph takes. Each is made the first time a test asks
// for it and kept in the build's test data folder for the tests after it.
// The picture is smooth shading with blocks of colour: quick to make and to
// compress, with edges for the engine to find.

#include <QSize>
#include <QString>

namespace largepictures {

enum class Format { BaselineJpeg, ProgressiveJpeg, Png, Tiff, Gif, Ico };

// A short name ("baseline JPEG") and the file suffix ("jpg").
const char* name(Format format);
const char* suffix(Format format);

// The picture's file; empty (with why) when it cannot be made.
QString file(Format format, QSize size, QString* why = nullptr);

// The picture the files hold, at that size: the colour of a pixel.
unsigned pixel(int x, int y, QSize size);

}  // namespace largepictures
