#pragma once
// Writes a variant in the data-stream encoding of Qt 4.4, as Qt's own
// operator does, except that the pictures in it are encoded as PNG files
// beforehand, on worker threads, and each distinct picture once. Photographs
// (32-bit pictures) are stored in their PNG files without compression: they
// hardly shrink, and Qt's PNG writer took over a second for each one; index
// pictures compress well and quickly and keep Qt's own PNG writer.

#include <QDataStream>
#include <QVariant>

namespace projectstream {

void writeVariant(QDataStream& out, const QVariant& value);

}  // namespace projectstream
