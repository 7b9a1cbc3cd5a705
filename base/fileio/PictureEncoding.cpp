/*
 * Encodes a picture as PNG or JPEG into a byte array, one row at a time. png and jpeg both pass
 * through encoded, which brings the pixels into a format the encoder accepts and turns a failure
 * into an empty array and a reason. Each fills a work structure and gives it to encodePng or
 * encodeJpeg, which drive the library; its callbacks find their state through that structure.
 * Library errors return by longjmp, which runs no destructors, so the image band, row buffer and
 * output belong to the callers' frames. keepGoing, when set, is asked before each row.
 */
#include "fileio/PictureEncoding.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace pictureencoding {

namespace {

// Appends the bytes, false when there is no memory for them (nothing may
// be thrown through the libraries' frames).
bool appendBytes(QByteArray& out, const void* data, size_t length)
{
    try {
        out.append(static_cast<const char*>(data), qsizetype(length));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void tell(QString* why, const QString& text)
{
    if (why) *why = text;
}

// The picture in one of the formats whose rows the encoders take as they
// stand (32 bits a pixel, or three bytes for a JPEG); others are converted
// whole first, which is rare.
QImage encodable(const QImage& picture, bool forJpeg)
{
    switch (picture.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied: return picture;
    case QImage::Format_RGB888:
    case QImage::Format_Grayscale8:
        // For a PNG these two leave the switch and are converted, since encodePng describes its
        // rows to libpng as four bytes a pixel.
        if (forJpeg) return picture;
        break;
    default: break;
    }
    if (forJpeg) return picture.convertToFormat(QImage::Format_RGB888);
    // An alpha format is chosen only for a picture that has alpha, so opaque ones are written as
    // plain RGB.
    return picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// ---- PNG

struct PngWork {
    const QImage* picture = nullptr;
    const KeepGoing* keepGoing = nullptr;
    QByteArray* out = nullptr;
    QImage* band = nullptr;  // rows of straight pixels, for a picture of premultiplied ones
    int bandTop = 0;
    bool alpha = false;
    bool stopped = false;
    // A fixed array, so that the error callback can store its text without allocating.
    char message[200] = {};
};

// The row of a picture of premultiplied pixels in straight ones, converted
// as Qt converts them, a band of rows at a time; null when there is no
// memory for the band.
const uchar* straightRow(PngWork& work, int y)
{
    constexpr int kBandRows = 64;
    QImage& band = *work.band;
    // The band serves as a cache for rows asked for in rising order. With 100 rows, y = 0 converts
    // rows 0 to 63, the next 63 calls reuse them, and y = 64 converts the remaining 36.
    if (band.isNull() || y < work.bandTop || y >= work.bandTop + band.height()) {
        const QImage& picture = *work.picture;
        try {
            const int rows = std::min(kBandRows, picture.height() - y);
            // This image only wraps the source's rows, without copying them; the conversion then
            // gives the band pixels of its own.
            band = QImage(picture.constScanLine(y), picture.width(), rows, picture.bytesPerLine(),
                          QImage::Format_ARGB32_Premultiplied)
                       .convertToFormat(QImage::Format_ARGB32);
        } catch (const std::bad_alloc&) {
            band = QImage();
        }
        if (band.isNull()) return nullptr;
        work.bandTop = y;
    }
    return band.constScanLine(y - work.bandTop);
}

void pngError(png_structp png, png_const_charp message)
{
    auto* work = static_cast<PngWork*>(png_get_error_ptr(png));
    // The text is copied before the jump, cut to fit and terminated. libpng requires that this
    // callback does not return.
    qstrncpy(work->message, message ? message : "unknown error", sizeof work->message);
    png_longjmp(png, 1);
}

// Warnings (a value adjusted) are not reported.
void pngWarning(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep data, size_t length)
{
    auto* work = static_cast<PngWork*>(png_get_io_ptr(png));
    // png_error does not come back: it calls pngError, which jumps to the handler in encodePng.
    if (!appendBytes(*work->out, data, length)) png_error(png, "out of memory");
}

// Nothing to do, as pngWrite has already appended the bytes to the output.
void pngFlush(png_structp) {}

// Every call into libpng is made here, between its jump point and its end;
// nothing here needs destroying but libpng's own structures.
bool encodePng(PngWork& work)
{
    // Failures of the two creation calls show as null, so they are handled before the jump point
    // exists.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &work, pngError, pngWarning);
    if (!png) {
        qstrncpy(work.message, "out of memory", sizeof work.message);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        qstrncpy(work.message, "out of memory", sizeof work.message);
        return false;
    }
    // setjmp answers 0 when first called and non-zero when pngError jumps back. Both pointers were
    // set before it and do not change until they are destroyed, so the handler can rely on their
    // values.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const QImage& picture = *work.picture;
    png_set_write_fn(png, &work, pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(picture.width()), png_uint_32(picture.height()), 8,
                 work.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    // The resolution is a chunk ahead of the pixels, so it must be set before png_write_info. It
    // is left out unless both directions are known.
    if (picture.dotsPerMeterX() > 0 && picture.dotsPerMeterY() > 0)
        png_set_pHYs(png, info, png_uint_32(picture.dotsPerMeterX()), png_uint_32(picture.dotsPerMeterY()),
                     PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // A pixel of 32 bits as it lies in memory.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png_set_bgr(png);
    // An opaque pixel lies as B, G, R, unused: the call above puts the colours in RGB order and
    // this one drops the fourth byte. It must follow png_write_info, because libpng checks the
    // colour type written there.
    if (!work.alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
#else
    // In this byte order a pixel lies as A, R, G, B, so alpha is moved to the end, or the unused
    // first byte is dropped.
    if (work.alpha)
        png_set_swap_alpha(png);
    else
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
#endif
    const bool premultiplied = picture.format() == QImage::Format_ARGB32_Premultiplied;
    for (int y = 0; y < picture.height(); ++y) {
        if (*work.keepGoing && !(*work.keepGoing)()) {
            // Tells a stop from an error: message stays empty here, and png reports givenUp()
            // instead.
            work.stopped = true;
            png_destroy_write_struct(&png, &info);
            return false;
        }
        const uchar* line = premultiplied ? straightRow(work, y) : picture.constScanLine(y);
        if (!line) png_error(png, "out of memory");
        // libpng transforms its own copy of the row, so casting away const does not alter the
        // picture.
        png_write_row(png, const_cast<png_bytep>(line));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- JPEG

struct JpegError {
    // Must stay the first member: the callbacks receive just a pointer to the base and cast it to
    // the whole structure.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    // libjpeg requires that error_exit does not return. The message is formatted first, while the
    // compressor still exists.
    std::longjmp(error->jump, 1);
}

// Warnings and traces are not reported.
void jpegOutputMessage(j_common_ptr) {}

struct JpegDestination {
    // First member for the same reason as in JpegError: info->dest is cast back to the whole
    // structure.
    jpeg_destination_mgr base;
    QByteArray* out = nullptr;
    JOCTET block[64 * 1024];
};

void jpegFail(j_common_ptr info, const char* message)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    qstrncpy(error->message, message, sizeof error->message);
    std::longjmp(error->jump, 1);
}

void jpegInitDestination(j_compress_ptr info)
{
    auto* destination = reinterpret_cast<JpegDestination*>(info->dest);
    // jpeg_start_compress calls this before anything is written, so the block needs no earlier
    // setup.
    destination->base.next_output_byte = destination->block;
    destination->base.free_in_buffer = sizeof destination->block;
}

boolean jpegEmptyBuffer(j_compress_ptr info)
{
    auto* destination = reinterpret_cast<JpegDestination*>(info->dest);
    // libjpeg calls this when the block is full, and the whole block counts whatever
    // free_in_buffer says at that moment.
    if (!appendBytes(*destination->out, destination->block, sizeof destination->block))
        jpegFail(reinterpret_cast<j_common_ptr>(info), "out of memory");
    destination->base.next_output_byte = destination->block;
    destination->base.free_in_buffer = sizeof destination->block;
    // TRUE means the block was emptied and compression goes on; FALSE would suspend it.
    return TRUE;
}

void jpegTermDestination(j_compress_ptr info)
{
    auto* destination = reinterpret_cast<JpegDestination*>(info->dest);
    // The last block is usually part full: with 65000 of its 65536 bytes free, 536 are appended.
    const size_t used = sizeof destination->block - destination->base.free_in_buffer;
    if (!appendBytes(*destination->out, destination->block, used))
        jpegFail(reinterpret_cast<j_common_ptr>(info), "out of memory");
}

struct JpegWork {
    const QImage* picture = nullptr;
    const KeepGoing* keepGoing = nullptr;
    int quality = 75;
    uchar* row = nullptr;  // a row of three bytes a pixel
    bool stopped = false;
    jpeg_compress_struct info;
    JpegError error;
    JpegDestination destination;
};

// The resolution as the JFIF header holds it: in dots an inch or a
// centimetre, whichever comes nearer to whole numbers.
void setDensity(jpeg_compress_struct& info, const QImage& picture)
{
    const double x = picture.dotsPerMeterX(), y = picture.dotsPerMeterY();
    // An unknown resolution leaves the density that jpeg_set_defaults chose.
    if (x <= 0 || y <= 0) return;
    const auto off = [](double v) { return std::abs(v - std::round(v)); };
    // The factor 2.54 puts both roundings on the scale of dots an inch. At 11811 dots a metre the
    // inch values are 299.9994, off by 0.0006 each, and the centimetre values 118.11, off by 0.11
    // each: 0.0012 is less than 0.5588, so 300 dots an inch is stored. A tie goes to centimetres.
    const bool inches = off(x * 0.0254) + off(y * 0.0254) < (off(x / 100.) + off(y / 100.)) * 2.54;
    const double scale = inches ? 0.0254 : 0.01;
    info.density_unit = inches ? 1 : 2;
    // The header field has 16 bits, so larger values are capped, and a tiny resolution becomes 1
    // rather than 0.
    info.X_density = UINT16(std::clamp(std::lround(x * scale), 1L, 65535L));
    info.Y_density = UINT16(std::clamp(std::lround(y * scale), 1L, 65535L));
}

// Every call into libjpeg is made here, between its jump point and its end.
bool encodeJpeg(JpegWork& work)
{
    // The error handler comes before jpeg_create_compress, because that call can already fail.
    // jpeg_std_error fills in all the default callbacks, so the two replacements must follow it.
    work.info.err = jpeg_std_error(&work.error.base);
    work.error.base.error_exit = jpegErrorExit;
    work.error.base.output_message = jpegOutputMessage;
    if (setjmp(work.error.jump)) {
        jpeg_destroy_compress(&work.info);
        return false;
    }
    jpeg_create_compress(&work.info);
    work.destination.base.init_destination = jpegInitDestination;
    work.destination.base.empty_output_buffer = jpegEmptyBuffer;
    work.destination.base.term_destination = jpegTermDestination;
    // Attached after creation, which clears the structure apart from a few fields such as err.
    work.info.dest = &work.destination.base;
    const QImage& picture = *work.picture;
    work.info.image_width = JDIMENSION(picture.width());
    work.info.image_height = JDIMENSION(picture.height());
    const bool grey = picture.format() == QImage::Format_Grayscale8;
    work.info.input_components = grey ? 1 : 3;
    work.info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; they also reset density and
    // quality, so those two are set afterwards.
    jpeg_set_defaults(&work.info);
    setDensity(work.info, picture);
    jpeg_set_quality(&work.info, work.quality, TRUE);
    jpeg_start_compress(&work.info, TRUE);
    const bool asStored = grey || picture.format() == QImage::Format_RGB888;
    // jpeg_write_scanlines advances next_scanline, which makes it the loop's counter.
    while (work.info.next_scanline < work.info.image_height) {
        if (*work.keepGoing && !(*work.keepGoing)()) {
            work.stopped = true;
            jpeg_destroy_compress(&work.info);
            return false;
        }
        const uchar* line = picture.constScanLine(int(work.info.next_scanline));
        if (!asStored) {
            // The 32-bit formats are packed into three bytes a pixel, pixel x going to bytes 3x to
            // 3x + 2. Alpha is dropped and the colour values are taken as stored.
            const auto* in = reinterpret_cast<const QRgb*>(line);
            for (int x = 0; x < picture.width(); ++x) {
                work.row[3 * x] = uchar(qRed(in[x]));
                work.row[3 * x + 1] = uchar(qGreen(in[x]));
                work.row[3 * x + 2] = uchar(qBlue(in[x]));
            }
            line = work.row;
        }
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(line)};
        jpeg_write_scanlines(&work.info, rows, 1);
    }
    // Writes out what is still buffered and ends in jpegTermDestination, so it must come before
    // the structure is destroyed.
    jpeg_finish_compress(&work.info);
    jpeg_destroy_compress(&work.info);
    return true;
}

}  // namespace

QString givenUp()
{
    return QStringLiteral("given up");
}

namespace {

// The picture in the form its encoder takes (opaque: without alpha), encoded
// by encode into bytes; what went wrong is said in why.
template <typename Encode>
QByteArray encoded(const QImage& source, bool opaque, QString* why, Encode encode)
{
    if (source.isNull()) {
        tell(why, QStringLiteral("no picture"));
        return {};
    }
    QByteArray bytes;
    // Covers the conversion and whatever encode allocates before it enters its library, such as
    // the JPEG row buffer.
    try {
        const QImage picture = encodable(source, opaque);
        if (picture.isNull()) {
            tell(why, QStringLiteral("out of memory"));
            return {};
        }
        QString failure;
        if (encode(picture, bytes, failure)) return bytes;
        // bytes may hold part of a picture by now; it is discarded, so a caller gets either a
        // complete encoding or an empty array.
        tell(why, failure);
    } catch (const std::bad_alloc&) {
        tell(why, QStringLiteral("out of memory"));
    }
    return {};
}

}  // namespace

QByteArray png(const QImage& source, const KeepGoing& keepGoing, QString* why)
{
    return encoded(source, false, why, [&](const QImage& picture, QByteArray& bytes, QString& failure) {
        QImage band;
        PngWork work;
        work.picture = &picture;
        work.keepGoing = &keepGoing;
        work.out = &bytes;
        work.band = &band;
        // encodable has left one of three 32-bit formats here, and the other two carry alpha.
        work.alpha = picture.format() != QImage::Format_RGB32;
        if (encodePng(work)) return true;
        failure = work.stopped ? givenUp() : QString::fromLatin1(work.message);
        return false;
    });
}

QByteArray jpeg(const QImage& source, int quality, const KeepGoing& keepGoing, QString* why)
{
    return encoded(source, true, why, [&](const QImage& picture, QByteArray& bytes, QString& failure) {
        // The width is widened before multiplying, so that three times a large width cannot
        // overflow an int.
        std::vector<uchar> row(size_t(picture.width()) * 3);
        // On the heap because the structure contains the 64 KiB output block.
        auto work = std::make_unique<JpegWork>();
        work->picture = &picture;
        work->keepGoing = &keepGoing;
        // A negative quality asks for the default of 75, and values above 100 count as 100.
        work->quality = quality < 0 ? 75 : std::min(quality, 100);
        work->row = row.data();
        work->destination.out = &bytes;
        if (encodeJpeg(*work)) return true;
        failure = work->stopped ? givenUp() : QString::fromLatin1(work->error.message);
        return false;
    });
}

}  // namespace pictureencoding
