/*
 * Moves pictures between files and PixelBuffer, using Qt for decoding and encoding. Both
 * directions go through 32-bit ARGB words, whose bytes in memory already have the buffer's channel
 * order, so rows are copied without swapping. Failures come back as false with a reason in text.
 */
#include "image_io.h"

#include <QImage>
#include <QImageReader>
#include <QString>
#include <QtEndian>

#include <cstdio>
#include <cstring>

// QImage::Format_ARGB32 stores each pixel as one 32-bit word 0xAARRGGBB; on a
// little-endian machine its bytes are blue, green, red, alpha: the engine's order.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "zvdev assumes a little-endian machine");

namespace zvdev {

PixelBuffer PixelBuffer::allocate(int width, int height) {
    PixelBuffer buffer;
    buffer.width = width;
    buffer.height = height;
    buffer.stride = 4 * width;
    // Widened before multiplying, so a large picture does not overflow int.
    buffer.bytes.assign(static_cast<std::size_t>(buffer.stride) * static_cast<std::size_t>(height), 0);
    return buffer;
}

// Points into bytes, so it is valid until that vector is resized, reassigned or destroyed.
ZvImage PixelBuffer::image() { return ZvImage{width, height, stride, ZvRgba8, bytes.data()}; }

bool loadImage(const std::string& path, PixelBuffer& out, std::string& error) {
    QImageReader reader(QString::fromStdString(path));
    // Applies the orientation stored in the file, so width and height may be swapped against the
    // raw pixels.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        error = "cannot read " + path + ": " + reader.errorString().toStdString();
        return false;
    }
    // Colours are not premultiplied by alpha in this format, and sources without alpha become
    // opaque.
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) {
        error = "cannot convert " + path + " to 32-bit pixels";
        return false;
    }
    out = PixelBuffer::allocate(image.width(), image.height());
    const std::size_t rowBytes = static_cast<std::size_t>(out.stride);
    // Each source row is fetched through Qt, so the copy does not depend on how Qt spaces its
    // rows.
    for (int row = 0; row < out.height; ++row)
        std::memcpy(out.bytes.data() + static_cast<std::size_t>(row) * rowBytes, image.constScanLine(row), rowBytes);
    return true;
}

bool loadImageFor(const char* command, const std::string& path, PixelBuffer& out) {
    std::string error;
    if (loadImage(path, out, error)) return true;
    std::fprintf(stderr, "zvdev %s: %s\n", command, error.c_str());
    return false;
}

bool savePng(const std::string& path, const PixelBuffer& buffer, std::string& error) {
    // A view over the buffer; save() only reads it.
    const QImage image(buffer.bytes.data(), buffer.width, buffer.height, buffer.stride, QImage::Format_ARGB32);
    // A buffer of zero width or height yields a null image and is refused here.
    if (image.isNull()) {
        error = "cannot save an empty image to " + path;
        return false;
    }
    if (!image.save(QString::fromStdString(path), "PNG")) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace zvdev
