#include "fileio/WholeFile.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace wholefile {

namespace {
void tell(QString* why, const QString& text)
{
    if (why) *why = text;
}

const QString& givenUp()
{
    static const QString text = QStringLiteral("given up");
    return text;
}
}  // namespace

bool commit(QSaveFile& file, QString* why, const WriteChecks& checks)
{
    // The flush is what meets a full disk for a small file; an error left by
    // an earlier write counts as well.
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        tell(why, file.errorString());
        file.cancelWriting();
        return false;
    }
    // On the disk before the last question: the step that cannot be taken
    // back is then only the new file's name.
    if (file.handle() >= 0 && ::fdatasync(file.handle()) != 0 && errno != EINVAL) {
        tell(why, QString::fromLocal8Bit(std::strerror(errno)));
        file.cancelWriting();
        return false;
    }
    if ((checks.keepGoing && !checks.keepGoing()) || (checks.mayCommit && !checks.mayCommit())) {
        tell(why, givenUp());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        tell(why, file.errorString());
        return false;
    }
    return true;
}

bool write(const QString& fileName, QByteArrayView bytes, QString* why, const WriteChecks& checks)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        tell(why, file.errorString());
        return false;
    }
    // In parts, so that a write given up stops soon.
    constexpr qsizetype kPart = qsizetype(4) << 20;
    for (qsizetype at = 0; at < bytes.size(); at += kPart) {
        if (checks.keepGoing && !checks.keepGoing()) {
            tell(why, givenUp());
            file.cancelWriting();
            return false;
        }
        const qsizetype part = std::min(kPart, bytes.size() - at);
        if (file.write(bytes.data() + at, part) != part) {
            tell(why, file.errorString());
            file.cancelWriting();
            return false;
        }
    }
    return commit(file, why, checks);
}

QByteArray encodePicture(const QImage& picture, const QByteArray& format, int quality, QString* why)
{
    QByteArray bytes;
    if (picture.isNull()) {
        tell(why, QStringLiteral("no picture"));
        return bytes;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(picture)) {
        tell(why, writer.errorString());
        return QByteArray();
    }
    return bytes;
}

bool writePicture(const QString& fileName, const QImage& picture, const QByteArray& format, int quality, QString* why)
{
    const QByteArray bytes = encodePicture(picture, format, quality, why);
    return !bytes.isEmpty() && write(fileName, bytes, why);
}

}  // namespace wholefile
