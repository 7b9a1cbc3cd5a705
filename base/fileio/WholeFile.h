#pragma once
// Writing a file the user named whole or not at all. QSaveFile writes into a
// temporary file beside the target and renames it over the target on
// commit(), but commit() does not see a failed flush of what still sat in its
// buffer (writes of less than 16 KB): on a full disk it renames a cut-short
// file over the old one and reports success. These helpers check every write
// and the flush before they commit.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

class QImage;
class QSaveFile;

namespace wholefile {

// What a write that may be given up asks as it goes (any thread): whether to
// go on, between the parts it writes and once everything has reached the
// disk; and, last, whether the new file may take the old one's place, which
// cannot be taken back. A false answer to either leaves the old file as it
// was, and why says "given up". Unset, they answer true.
struct WriteChecks {
    std::function<bool()> keepGoing;
    std::function<bool()> mayCommit;
};

// Flushes the open save file, checks that nothing went wrong while it was
// written, brings it to the disk and commits it; on any failure the writing
// is cancelled (the old file stays as it was) and why, when given, says what
// went wrong.
bool commit(QSaveFile& file, QString* why = nullptr, const WriteChecks& checks = {});

// Writes the bytes as the named file, whole or not at all.
bool write(const QString& fileName, QByteArrayView bytes, QString* why = nullptr, const WriteChecks& checks = {});

// The picture encoded in the format (a quality as QImageWriter takes it, -1
// for the format's default); an empty array when it cannot be encoded.
QByteArray encodePicture(const QImage& picture, const QByteArray& format, int quality = -1, QString* why = nullptr);

// Encodes the picture, then writes it as the named file, whole or not at all.
bool writePicture(const QString& fileName, const QImage& picture, const QByteArray& format, int quality = -1,
                  QString* why = nullptr);

}  // namespace wholefile
