#include "import/JpegDecoding.h"

#include <QByteArray>
#include <QColorSpace>
#include <QIODevice>
#include <QList>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
}

namespace {

const QString kGivenUp = QStringLiteral("the reading was given up");

// The bytes read from the device at a time.
constexpr qint64 kInputBlock = 64 * 1024;
// The rows asked of libjpeg at a time: a stop is heard between them.
constexpr int kRowsAtATime = 16;

// libjpeg reports an error by calling error_exit, which must not return: it
// jumps back to the step that called libjpeg. Between a step's setjmp and its
// libjpeg call no object with a destructor is alive; everything a decode
// owns lives in the Decoding record, which outlives every step.
struct ErrorManager {
    jpeg_error_mgr base;  // first: libjpeg knows only this part
    std::jmp_buf jump;
    bool stopped = false;
    char message[JMSG_LENGTH_MAX] = {};
};

struct SourceManager {
    jpeg_source_mgr base;
    QIODevice* device = nullptr;
    const JobControl* control = nullptr;
    JOCTET block[kInputBlock];
};

struct ProgressManager {
    jpeg_progress_mgr base;
    const JobControl* control = nullptr;
};

[[noreturn]] void stopDecoding(j_common_ptr info)
{
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    error->stopped = true;
    std::longjmp(error->jump, 1);
}

extern "C" {

void errorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings (damaged data the decoder works around) are not reported: a
// damaged file may bring millions of them.
void outputMessage(j_common_ptr) {}

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    if (source->control->stopped()) stopDecoding(reinterpret_cast<j_common_ptr>(info));
    qint64 got = source->device->read(reinterpret_cast<char*>(source->block), kInputBlock);
    if (got <= 0) {
        if (source->control->stopped()) stopDecoding(reinterpret_cast<j_common_ptr>(info));
        // The stream ended early: an end-of-image marker lets libjpeg finish
        // the picture with what it has, as its own readers do.
        source->block[0] = JOCTET(0xff);
        source->block[1] = JOCTET(JPEG_EOI);
        got = 2;
    }
    source->base.next_input_byte = source->block;
    source->base.bytes_in_buffer = size_t(got);
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count)
{
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    if (count <= 0) return;
    if (size_t(count) <= source->base.bytes_in_buffer) {
        source->base.next_input_byte += count;
        source->base.bytes_in_buffer -= size_t(count);
        return;
    }
    const qint64 beyond = qint64(count) - qint64(source->base.bytes_in_buffer);
    source->base.bytes_in_buffer = 0;
    QIODevice* device = source->device;
    // Past the end: the next fill finds nothing and ends the stream.
    if (!device->seek(std::min(device->size(), device->pos() + beyond))) device->seek(device->size());
}

void termSource(j_decompress_ptr) {}

void reportProgress(j_common_ptr info)
{
    auto* progress = reinterpret_cast<ProgressManager*>(info->progress);
    const JobControl& control = *progress->control;
    if (control.stopped()) stopDecoding(info);
    const jpeg_progress_mgr& p = progress->base;
    if (!control.permille || p.total_passes <= 0 || p.pass_limit <= 0) return;
    const double pass = std::min(1.0, double(p.pass_counter) / double(p.pass_limit));
    const double done = (double(p.completed_passes) + pass) / double(p.total_passes);
    control.permille->store(std::clamp(int(done * 1000), 0, 999), std::memory_order_relaxed);
}

}  // extern "C"

// One decode: libjpeg's records and the buffers it reads into.
struct Decoding {
    jpeg_decompress_struct info{};
    ErrorManager error;
    ProgressManager progress;
    std::unique_ptr<SourceManager> source = std::make_unique<SourceManager>();
    bool created = false;

    Decoding(QIODevice* device, const JobControl& control)
    {
        info.err = jpeg_std_error(&error.base);
        error.base.error_exit = errorExit;
        error.base.output_message = outputMessage;
        source->base.init_source = initSource;
        source->base.fill_input_buffer = fillInput;
        source->base.skip_input_data = skipInput;
        source->base.resync_to_restart = jpeg_resync_to_restart;
        source->base.term_source = termSource;
        source->base.next_input_byte = nullptr;
        source->base.bytes_in_buffer = 0;
        source->device = device;
        source->control = &control;
        progress.base.progress_monitor = reportProgress;
        progress.control = &control;
    }
    ~Decoding()
    {
        if (created) jpeg_destroy_decompress(&info);
    }
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;
};

// The steps of a decode that call libjpeg: each false when libjpeg failed or
// the decode was given up. Every call into libjpeg that may fail is made in
// one of them.
bool readHeader(Decoding& d)
{
    if (setjmp(d.error.jump)) return false;
    jpeg_create_decompress(&d.info);
    d.created = true;
    d.info.src = &d.source->base;
    d.info.progress = &d.progress.base;
    jpeg_save_markers(&d.info, JPEG_COM, 0xffff);
    jpeg_save_markers(&d.info, JPEG_APP0 + 2, 0xffff);  // the ICC profile
    jpeg_read_header(&d.info, TRUE);
    jpeg_calc_output_dimensions(&d.info);
    return true;
}

// Sets what the decode makes: its colour space and how much smaller.
bool chooseOutput(Decoding& d, J_COLOR_SPACE space, unsigned int denominator)
{
    if (setjmp(d.error.jump)) return false;
    d.info.out_color_space = space;
    d.info.scale_num = 1;
    d.info.scale_denom = denominator;
    jpeg_calc_output_dimensions(&d.info);
    return true;
}

bool startDecompressing(Decoding& d)
{
    if (setjmp(d.error.jump)) return false;
    jpeg_start_decompress(&d.info);
    return true;
}

bool readRows(Decoding& d, JSAMPROW* rows, int count)
{
    if (setjmp(d.error.jump)) return false;
    int done = 0;
    while (done < count) done += int(jpeg_read_scanlines(&d.info, rows + done, JDIMENSION(count - done)));
    return true;
}

bool finishDecompressing(Decoding& d)
{
    if (setjmp(d.error.jump)) return false;
    jpeg_finish_decompress(&d.info);
    return true;
}

// Picks how much smaller the picture is decoded: the largest of 1/2, 1/4 and
// 1/8 that leaves its longer side at least side.
unsigned int reduction(const jpeg_decompress_struct& info, int side)
{
    if (side <= 0) return 1;
    const qint64 longer = std::max(info.image_width, info.image_height);
    unsigned int denominator = 1;
    while (denominator < 8 && (longer + 2 * denominator - 1) / (2 * denominator) >= side) denominator *= 2;
    return denominator;
}

// The texts of the comment markers, as Qt's reader takes them: "key: value",
// or the whole comment as the "Description".
void takeComments(const jpeg_decompress_struct& info, QImage& image)
{
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_COM) continue;
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(marker->data),
                                               qsizetype(marker->data_length));
        const qsizetype colon = text.indexOf(QLatin1String(": "));
        if (colon < 0 || text.indexOf(QLatin1Char(' ')) < colon)
            image.setText(QStringLiteral("Description"), text);
        else
            image.setText(text.left(colon), text.mid(colon + 2));
    }
}

// The ICC profile of the APP2 markers, in their order; empty when none.
QByteArray iccProfile(const jpeg_decompress_struct& info)
{
    static const char signature[] = "ICC_PROFILE";               // with its zero byte
    constexpr unsigned int headerBytes = sizeof(signature) + 2;  // and the marker's number and count
    QByteArray profile;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 2 || marker->data_length <= 128 + 4 + headerBytes) continue;
        if (std::memcmp(marker->data, signature, sizeof(signature)) != 0) continue;
        profile.append(reinterpret_cast<const char*>(marker->data) + headerBytes,
                       qsizetype(marker->data_length - headerBytes));
    }
    return profile;
}

void takeDensity(const jpeg_decompress_struct& info, QImage& image)
{
    if (info.density_unit == 1) {  // dots per inch
        image.setDotsPerMeterX(int(100. * info.X_density / 2.54));
        image.setDotsPerMeterY(int(100. * info.Y_density / 2.54));
    } else if (info.density_unit == 2) {  // dots per centimetre
        image.setDotsPerMeterX(int(100. * info.X_density));
        image.setDotsPerMeterY(int(100. * info.Y_density));
    }
}

// Inks to colours: Adobe writes CMYK inverted (0 is full ink), and every
// reader takes it so.
void cmykToRgb(const JSAMPLE* in, QRgb* out, int width)
{
    for (int x = 0; x < width; ++x, in += 4) {
        const int k = in[3];
        out[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
    }
}

QImage failed(QString* why, const QString& reason)
{
    if (why) *why = reason;
    return QImage();
}

// Where the decoded rows go in the upright picture: the stored pixel (x, y)
// of a picture stored width x height lands at the byte origin + x * alongRow
// + y * acrossRows of the picture's pixels. Turned a quarter (5 to 8), a
// stored row becomes a column.
struct Placement {
    qsizetype origin = 0;
    qsizetype alongRow = 0;
    qsizetype acrossRows = 0;
    bool turned = false;
};

Placement placementFor(int orientation, int width, int height, int pixelBytes, qsizetype bytesPerLine)
{
    // The upright column and row of the stored pixel (x, y): X = ax x + bx y
    // + cx, Y = ay x + by y + cy.
    int ax = 1, bx = 0, cx = 0, ay = 0, by = 1, cy = 0;
    // clang-format off
    switch (orientation) {
    case 2: ax = -1; cx = width - 1; break;                                           // mirrored left to right
    case 3: ax = -1; cx = width - 1; by = -1; cy = height - 1; break;                 // upside down
    case 4: by = -1; cy = height - 1; break;                                          // mirrored top to bottom
    case 5: ax = 0; bx = 1; ay = 1; by = 0; break;                                    // mirrored along the main diagonal
    case 6: ax = 0; bx = -1; cx = height - 1; ay = 1; by = 0; break;                  // turned a quarter clockwise
    case 7: ax = 0; bx = -1; cx = height - 1; ay = -1; by = 0; cy = width - 1; break; // along the other diagonal
    case 8: ax = 0; bx = 1; ay = -1; by = 0; cy = width - 1; break;                   // turned a quarter anticlockwise
    default: break;
    }
    // clang-format on
    Placement p;
    p.origin = qsizetype(cx) * pixelBytes + qsizetype(cy) * bytesPerLine;
    p.alongRow = qsizetype(ax) * pixelBytes + qsizetype(ay) * bytesPerLine;
    p.acrossRows = qsizetype(bx) * pixelBytes + qsizetype(by) * bytesPerLine;
    p.turned = orientation >= 5 && orientation <= 8;
    return p;
}

// Puts count decoded rows, the first of them the stored row first, where
// they belong in the upright picture.
template <int PixelBytes>
void placeRows(uchar* pixels, const Placement& p, const JSAMPROW* rows, int first, int count, int width)
{
    uchar* const start = pixels + p.origin + qsizetype(first) * p.acrossRows;
    if (!p.turned) {
        for (int i = 0; i < count; ++i) {
            uchar* out = start + qsizetype(i) * p.acrossRows;
            const JSAMPLE* in = rows[i];
            for (int x = 0; x < width; ++x, in += PixelBytes, out += p.alongRow) std::memcpy(out, in, PixelBytes);
        }
        return;
    }
    // A stored row is a column now: each upright row takes a run of count
    // pixels at a time, one from each stored row.
    for (int x = 0; x < width; ++x) {
        uchar* out = start + qsizetype(x) * p.alongRow;
        for (int i = 0; i < count; ++i, out += p.acrossRows)
            std::memcpy(out, rows[i] + qsizetype(x) * PixelBytes, PixelBytes);
    }
}

}  // namespace

bool isJpegStream(QIODevice* device)
{
    char head[2] = {};
    return device && device->peek(head, 2) == 2 && uchar(head[0]) == 0xff && uchar(head[1]) == 0xd8;
}

QImage decodeJpeg(QIODevice* device, const JpegDecodeRequest& request, const JobControl& control, QString* why,
                  QSize* fullSize)
{
    if (control.stopped()) return failed(why, kGivenUp);
    Decoding d(device, control);
    const auto libjpegFailed = [&] {
        if (d.error.stopped) return failed(why, kGivenUp);
        if (d.error.base.msg_code == JERR_NO_BACKING_STORE)
            return failed(why, QStringLiteral("decoding the picture would take more than the %1 MB one decode may take")
                                   .arg(kMaxDecodingBytes / 1000000));
        return failed(why, QString::fromLocal8Bit(d.error.message));
    };
    if (!readHeader(d)) return libjpegFailed();
    jpeg_decompress_struct& info = d.info;
    const int orientation = request.orientation >= 1 && request.orientation <= 8 ? request.orientation : 1;
    const bool turned = orientation >= 5;
    const QSize stored(int(info.image_width), int(info.image_height));
    const QSize full = turned ? stored.transposed() : stored;
    if (fullSize) *fullSize = full;
    if (request.acceptSize && !request.acceptSize(full, why)) return QImage();

    // The colour spaces Qt's reader takes: one channel of grey, three of
    // colour, four of inks.
    QImage::Format format = QImage::Format_Invalid;
    J_COLOR_SPACE space = info.out_color_space;
    if (info.out_color_space == JCS_GRAYSCALE && info.output_components == 1) {
        format = QImage::Format_Grayscale8;
    } else if (info.out_color_space == JCS_RGB && info.output_components == 3) {
        // Written straight into 32-bit pixels, the fourth byte opaque.
        space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
        format = QImage::Format_RGB32;
    } else if (info.out_color_space == JCS_CMYK && info.output_components == 4) {
        format = QImage::Format_RGB32;
    } else {
        return failed(why, QStringLiteral("the picture has %1 colour channels of a kind that cannot be shown")
                               .arg(info.num_components));
    }
    if (!chooseOutput(d, space, reduction(info, request.reducedSide))) return libjpegFailed();
    const int width = int(info.output_width);
    const int height = int(info.output_height);
    const bool inks = info.out_color_space == JCS_CMYK;
    const int pixelBytes = format == QImage::Format_Grayscale8 ? 1 : 4;

    // The decode's memory: its pixels (the picture as large as it is
    // decoded, and the rows decoded elsewhere first: inks, to be made
    // colours, and rows of a picture to be turned, to be placed) and what
    // libjpeg keeps besides them. libjpeg may take what the pixels leave of
    // the bound: buffers of the whole picture that need more are refused
    // rather than taken.
    const int imageWidth = turned ? height : width;
    const int imageHeight = turned ? width : height;
    const qint64 pixelsBytes = qint64((imageWidth * pixelBytes + 3) / 4 * 4) * imageHeight +  // rows of whole words
                               (inks ? qint64(width) * 4 * kRowsAtATime : 0) +
                               (orientation != 1 ? qint64(width) * pixelBytes * kRowsAtATime : 0);
    const qint64 besides = std::max<qint64>(0, request.decoderBytes);
    if (besides + pixelsBytes > kMaxDecodingBytes) return failed(why, decodingTooLarge(besides, besides + pixelsBytes));
    d.info.mem->max_memory_to_use = long(kMaxDecodingBytes - pixelsBytes);

    QImage image(imageWidth, imageHeight, format);
    if (image.isNull()) return failed(why, QStringLiteral("there is not enough memory for the picture"));
    // The saved markers go with the header's memory once decompressing starts.
    takeDensity(info, image);
    if (turned) {
        const int across = image.dotsPerMeterX();
        image.setDotsPerMeterX(image.dotsPerMeterY());
        image.setDotsPerMeterY(across);
    }
    takeComments(info, image);
    if (const QByteArray profile = iccProfile(info); !profile.isEmpty())
        image.setColorSpace(QColorSpace::fromIccProfile(profile));
    // Rows decoded elsewhere first: inks, to be made colours, and rows of a
    // picture to be turned, to be placed. An upright picture's colours are
    // decoded straight into its rows.
    QByteArray inkRows;
    if (inks) inkRows.resize(qsizetype(width) * 4 * kRowsAtATime);
    QByteArray storedRows;
    if (orientation != 1) storedRows.resize(qsizetype(width) * pixelBytes * kRowsAtATime);
    const Placement placement = placementFor(orientation, width, height, pixelBytes, image.bytesPerLine());

    if (!startDecompressing(d)) return libjpegFailed();
    JSAMPROW rows[kRowsAtATime];
    JSAMPROW colours[kRowsAtATime];
    while (info.output_scanline < info.output_height) {
        if (control.stopped()) return failed(why, kGivenUp);
        const int first = int(info.output_scanline);
        const int count = std::min(kRowsAtATime, height - first);
        for (int i = 0; i < count; ++i) {
            colours[i] = orientation != 1
                             ? reinterpret_cast<JSAMPROW>(storedRows.data()) + qsizetype(i) * width * pixelBytes
                             : image.scanLine(first + i);
            rows[i] = inks ? reinterpret_cast<JSAMPROW>(inkRows.data()) + qsizetype(i) * width * 4 : colours[i];
        }
        if (!readRows(d, rows, count)) return libjpegFailed();
        if (inks)
            for (int i = 0; i < count; ++i) cmykToRgb(rows[i], reinterpret_cast<QRgb*>(colours[i]), width);
        if (orientation == 1) continue;
        if (pixelBytes == 1)
            placeRows<1>(image.bits(), placement, colours, first, count, width);
        else
            placeRows<4>(image.bits(), placement, colours, first, count, width);
    }
    if (!finishDecompressing(d)) return libjpegFailed();

    if (control.permille) control.permille->store(1000, std::memory_order_relaxed);
    return image;
}
