#pragma once
// A small JPEG file whose frame header claims a size of the test's choice:
// what a hostile file looks like to a reader that trusts the header.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

inline QByteArray jpegClaiming(int width, int height)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::gray);
    small.save(&buffer, "JPEG");
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    const char claim[] = {char(height >> 8), char(height & 0xFF), char(width >> 8), char(width & 0xFF)};
    bytes.replace(sof + 5, 4, claim, 4);
    return bytes;
}
