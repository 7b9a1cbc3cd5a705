/*
 * Puts bytes or an encoded picture into a file so that the target name gets either the whole new
 * content or keeps what it had. QSaveFile writes to a temporary file and renames it only in
 * commit(), the last step of write(). Pictures are encoded fully in memory first, so a failed
 * encoding never opens the file. Failures return false or empty bytes and put the reason in why,
 * which success leaves untouched.
 */
#include "save/WholeFile.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

namespace wholefile {

namespace {
void tell(QString* why, const QString& text)
{
    if (why) *why = text;
}
}  // namespace

bool commit(QSaveFile& file, QString* why)
{
    // The flush is what meets a full disk for a small file; an error left by
    // an earlier write counts as well.
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        // Read before cancelWriting(), which sets an error of its own.
        tell(why, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        tell(why, file.errorString());
        return false;
    }
    return true;
}

bool write(const QString& fileName, QByteArrayView bytes, QString* why)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        tell(why, file.errorString());
        return false;
    }
    if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
        tell(why, file.errorString());
        file.cancelWriting();
        return false;
    }
    return commit(file, why);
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
        // Not the buffer, which may hold part of a picture: writePicture() takes any non-empty
        // result as success.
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
