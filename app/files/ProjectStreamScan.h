#pragma once
// A walk over one variant in the data-stream encoding the project stream
// uses (Qt 4.4), before Qt's own reader sees it. Qt's reader trusts the
// counts it reads: a list that claims four thousand million entries makes it
// reserve room for all of them, and deep nesting runs its recursion out of
// stack. The walk accepts only the value kinds a masking state holds, checks
// every count and length against the bytes that are there, every PNG picture
// against its chunk structure and a size cap, and bounds the nesting. What
// Qt's reader would make of the stream is bounded as a whole too: the pixels
// of all its pictures, the number of its values and the bytes of the rest.

#include "import/BoundedImageReading.h"

#include <QByteArray>
#include <QStringList>

namespace projectstream {

// A masking state holds a photograph, its cut-out, a status picture of at
// most their size and the patches' bitmaps, which are smaller still.
constexpr qint64 kMaxStatePixels = 3 * kMaxPicturePixels;
// Far more values (map entries, list items, strings of a list) and bytes
// besides the pictures than any masking state holds.
constexpr qint64 kMaxStateValues = qint64(1) << 20;
constexpr qint64 kMaxStateDataBytes = qint64(256) << 20;
// The largest stream: two photograph-sized pictures stored at four bytes a
// pixel and the rest, with room to spare.
constexpr qint64 kMaxStateBytes = 10 * kMaxPicturePixels;

// Whether data[pos..] begins with one complete variant that passes; on
// success pos is moved past it.
bool scanVariant(const QByteArray& data, qsizetype& pos);

// The same for a masking state, a map whose top level has the given keys: a
// picture under any other key is refused (the state never reads it, and
// Qt's reader would decode it all the same).
bool scanState(const QByteArray& data, qsizetype& pos, const QStringList& keys);

// The largest picture (in pixels) a stream may carry.
qint64 maxPicturePixels();

}  // namespace projectstream
