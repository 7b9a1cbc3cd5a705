#pragma once
// Writes a variant in the data-stream encoding of Qt 4.4, as Qt's own
// operator does, except that the pictures in it are encoded as PNG files
// beforehand, on worker threads, and each distinct picture once. Photographs
// (32-bit pictures) are stored in their PNG files without compression: they
// hardly shrink, and Qt's PNG writer took over a second for each one; index
// pictures compress well and quickly and keep Qt's own PNG writer.

#include "import/DecodingWork.h"

#include <QDataStream>
#include <QVariant>

class QIODevice;

namespace projectstream {

// Writes the variant; control may stop it between rows of a picture and
// between slices of what it writes (the stream's status is then
// WriteFailed), and hears its progress.
void writeVariant(QDataStream& out, const QVariant& value, const JobControl& control = {});

// Writes a whole project stream at the device's position: the header (magic,
// version, the photograph's fingerprint) and the masking state. Touches
// nothing but its arguments, so any thread may call it. False when writing
// failed or was stopped.
bool writeStream(QIODevice& device, quint16 fingerprint, const QVariant& state, const JobControl& control = {});

}  // namespace projectstream
