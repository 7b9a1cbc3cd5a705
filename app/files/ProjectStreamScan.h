#pragma once
// A walk over one variant in the data-stream encoding the project stream
// uses (Qt 4.4), before Qt's own reader sees it. Qt's reader trusts the
// counts it reads: a list that claims four thousand million entries makes it
// reserve room for all of them, and deep nesting runs its recursion out of
// stack. The walk accepts only the value kinds a masking state holds, checks
// every count and length against the bytes that are there, every PNG picture
// against its chunk structure and a size cap, and bounds the nesting.

#include <QByteArray>

namespace projectstream {

// Whether data[pos..] begins with one complete variant that passes; on
// success pos is moved past it.
bool scanVariant(const QByteArray& data, qsizetype& pos);

// The largest picture (in pixels) a stream may carry.
qint64 maxPicturePixels();

}  // namespace projectstream
