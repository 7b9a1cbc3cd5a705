#pragma once
// JPEG pictures decoded through libjpeg's own interface, row by row, so that a
// decode that is given up stops within a few rows (a large progressive
// picture within its current band of blocks), reports its progress as it goes,
// and may be decoded directly at 1/2, 1/4 or 1/8 of its size.
//
// The picture is what Qt's JPEG reader makes of the same stream: grayscale
// pictures in QImage::Format_Grayscale8, colour and CMYK ones (Adobe's
// inverted inks, YCCK too) in QImage::Format_RGB32, the comments as texts,
// the density as dots per metre, the ICC profile as the colour space, turned
// upright as the request's orientation says. One decode holds at most
// kMaxDecodingBytes: a picture whose pixels, as large as they are decoded,
// and what the walk of its stream found libjpeg keeps besides them would
// need more is refused before anything is decoded, and libjpeg's own memory
// manager is held to what the pixels leave of the bound, so that buffers of
// the whole picture the walk did not count (a stream it misjudged, or none
// walked) are refused rather than taken.

#include "import/DecodingWork.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

class QIODevice;

// Whether the device's next bytes begin a JPEG stream (it is not read).
bool isJpegStream(QIODevice* device);

// What a decode is to make of a JPEG stream.
struct JpegDecodeRequest {
    // The picture's size as its frame header gives it is judged before any
    // pixel is decoded: false refuses it (why says so) and ends the decode
    // with a null picture and nothing else done.
    std::function<bool(QSize size, QString* why)> acceptSize;
    // The shortest the longer side may become when the picture is decoded
    // reduced: the largest of 1/2, 1/4 and 1/8 that leaves it at least this
    // long is taken. 0: the picture at its full size.
    int reducedSide = 0;
    // The EXIF orientation (1..8) of the stored picture: its rows are placed
    // as they come, so that the picture is upright without a second copy.
    // Any other value leaves it as it is stored.
    int orientation = 1;
    // What libjpeg keeps besides the picture, as the walk of the stream
    // found it (planDecoding: a progressive picture's coefficients, the
    // segments it keeps), whatever size the picture is decoded at.
    qint64 decoderBytes = 0;
};

// Decodes the JPEG stream from the device's position. control stops the
// decode (it then ends with a null picture and why "the reading was given
// up") and hears its progress. fullSize, when given, is the size the
// picture has undecoded, upright. A stream that ends early gives the rows read, the
// rest grey, as libjpeg makes them.
QImage decodeJpeg(QIODevice* device, const JpegDecodeRequest& request, const JobControl& control, QString* why,
                  QSize* fullSize = nullptr);
