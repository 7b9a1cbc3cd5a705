#pragma once
// Reading pictures that come from outside (photographs, drops, downloads, the
// backdrop) without letting a file's header decide how much memory is taken.

#include "import/DecodingWork.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

// Qt's image readers refuse a picture whose pixels need more memory than
// their allocation limit, which is one setting for the whole process and by
// default far smaller than a picture of kMaxPicturePixels. It is made room
// for such a picture at its deepest (four channels of 16 bits): in megabytes.
constexpr int kPictureAllocationLimitMb = int((kMaxPicturePixels * 8 + (1 << 20) - 1) >> 20);

// Sets Qt's allocation limit to kPictureAllocationLimitMb, once for the whole
// process. The program calls it at start, before any thread reads a picture;
// every read below makes sure of it too.
void usePictureAllocationLimit();

// Reads a picture from the device, in the given format (empty: by content).
// A picture whose header claims more than kMaxPicturePixels is refused before
// it is decoded, and so is one whose header claims no more than
// onlyAbovePixels: a caller that keeps only the largest picture skips the
// decoding of those that cannot win. So is one whose stream's structure lets
// its decoder make more than kMaxPicturePixels, whatever its header claims
// (planDecoding: a GIF's screen, the pictures inside an icon), and a picture
// the decoder made larger than that is not returned. The decoder's work is
// bounded too (planDecoding: a JPEG's scans, a PNG's chunks), and it reads
// through a DecodingDevice: control may stop it and hears its progress. A
// decode holds at most kMaxDecodingBytes: a picture whose pixels, as large as
// they are decoded, and what its decoder would keep besides them (a
// progressive JPEG's coefficients, the pictures inside an MNG, a copy turned
// upright) would take more is refused before it is decoded.
// JPEG pictures are decoded row by row (decodeJpeg), so that a stop is heard
// within rows, and come upright by their first EXIF block's orientation, as
// the program's own reader (JpegInfo) finds it; where reducedSide is given,
// one may be decoded at 1/2, 1/4 or 1/8 of its size as long as its longer
// side stays at least reducedSide, and fullSize then says the size it has
// undecoded (upright). The other pictures come upright too: a PNG by its
// eXIf chunk, a WebP by its EXIF chunk, and any other by the orientation its
// Qt reader reports (a TIFF's). On failure the result is null and why, when
// given, says what went wrong (left empty for a picture skipped). Every
// picture from outside is read here, whichever way it came in.
QImage readImageBounded(QIODevice* device, const QByteArray& format, QString* why = nullptr, qint64 onlyAbovePixels = 0,
                        const JobControl& control = {}, int reducedSide = 0, QSize* fullSize = nullptr);

// The size of the picture on the device as readImageBounded would first see
// it: the largest its stream's structure lets the decoder make where the walk
// knows it, else its header's. The header is read through the walked stream,
// so that a decoder reading it meets only the parts the decode would read (a
// PNG's header read inflates every text chunk before its pixels). Invalid
// when the stream is refused or its header does not say. Leaves the device
// where it was.
QSize claimedImageSize(QIODevice* device, const QByteArray& format, const JobControl& control = {});

// What a decode of the device's picture may hold, as its header and the
// structure of its stream claim it: its pixels at 8 bytes each, or what one
// decode of it holds by the count of kMaxDecodingBytes (its pixels at full
// size, what its decoder keeps besides them, a copy turned upright),
// whichever is more. A picture that says nothing of its size is counted at
// kMaxDecodingBytes; one that is refused before its decode (by the walk, the
// cap or the bound) at nothing. The device is left where it was.
qint64 claimedDecodingBytes(QIODevice* device, const QByteArray& format, const JobControl& control = {});
