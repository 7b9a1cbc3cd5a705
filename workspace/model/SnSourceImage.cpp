#include "model/SnSourceImage.h"

#include "engine/ZorvecEngine.h"
#include "fileio/RegularFile.h"
#include "import/BackgroundDecode.h"
#include "import/BoundedImageReading.h"
#include "import/ExifOrientation.h"
#include "log/Log.h"
#include "model/WorkspaceHost.h"
#include "prompt/Prompt.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {
// Reads a photograph from a regular file only: a pipe or a device named as
// the photograph would keep the read waiting forever. A JPEG is decoded no
// larger than the smoothing to reducedSide needs; fullSize is its size undecoded.
QImage readPhotograph(const QString& fileName, QString& why, const DecodeControl& control, int reducedSide,
                      QSize& fullSize)
{
    QFile file;
    if (!openRegularFile(file, fileName, &why)) return QImage();
    return readImageBounded(&file, QFileInfo(fileName).suffix().toLower().toLatin1(), &why, 0, control, reducedSide,
                            &fullSize);
}

// The largest picture a host may hand over, in pixels (1 GiB of 16-bit pixels).
constexpr qint64 hostPixelLimit = qint64(1) << 27;

// A 16-bit channel brought to 8 bits, rounded, for the full scale of its format.
inline int to8(quint32 value, quint32 fullScale)
{
    return int(qMin<quint32>(255, (value * 255 + fullScale / 2) / fullScale));
}

SnSourceImage::View viewOf(QImage& image)
{
    SnSourceImage::View v;
    if (image.isNull()) return v;
    v.width = image.width();
    v.height = image.height();
    v.stride = int(image.bytesPerLine());
    v.data = image.bits();
    return v;
}
}  // namespace

QImage SnSourceImage::decodeFile(const QString& fileName, QString& why, const DecodeControl& control)
{
    // A JPEG far larger than the photograph is kept comes from libjpeg at 1/2,
    // 1/4 or 1/8 of its size, still at least twice maximumSide long: libjpeg's
    // reduced pictures are a little softer than an average of the pixels they
    // stand for, and the smoothing over two of their pixels or more hides that
    // (a picture reduced to just maximumSide is visibly softer). It is
    // smoothed to the size the whole picture would have been, so the
    // photograph has the same size either way.
    QSize fullSize;
    QImage loaded = readPhotograph(fileName, why, control, 2 * maximumSide, fullSize);
    if (loaded.isNull() || control.stopped()) return QImage();
    const QTransform upright = exifOrientationMatrix(fileName);
    if (!upright.isIdentity()) {
        loaded = loaded.transformed(upright);
        fullSize = upright.mapRect(QRect(QPoint(0, 0), fullSize)).size();
    }
    if (control.stopped()) return QImage();
    if (fullSize.width() > maximumSide || fullSize.height() > maximumSide)
        loaded = loaded.scaled(fullSize.scaled(QSize(maximumSide, maximumSide), Qt::KeepAspectRatio),
                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (control.stopped()) return QImage();
    // Converted in its own buffer where the format allows (32-bit pixels
    // without alpha): no second copy of the picture on the way to the engine.
    loaded = std::move(loaded).convertToFormat(QImage::Format_ARGB32);
    if (loaded.isNull()) why = QStringLiteral("out of memory");
    return loaded;
}

SnSourceImage::SnSourceImage(const QString& fileName)
{
    clear();
    filename = fileName;
    if (fileName.isEmpty()) return;
    // Read on a thread of its own, with progress and Cancel: a large or
    // hostile file never holds the window.
    BackgroundDecode decode(
        [fileName](const DecodeControl& control, QString& why) { return decodeFile(fileName, why, control); });
    if (!decode.wait(WorkspaceHost::mainWindow(), openingLabel(fileName))) {
        logStream() << "SnSourceImage: the opening of " << fileName << " was given up";
        logEndLine();
        return;
    }
    adoptDecoded(decode.takeImage(), decode.why());
}

QString SnSourceImage::openingLabel(const QString& fileName)
{
    return QCoreApplication::translate("SnSourceImage", "Opening %1", "%1 is filename")
        .arg(QFileInfo(fileName).fileName());
}

SnSourceImage::SnSourceImage(const QString& fileName, QImage decoded, const QString& why)
{
    clear();
    filename = fileName;
    if (fileName.isEmpty()) return;
    adoptDecoded(std::move(decoded), why);
}

void SnSourceImage::adoptDecoded(QImage decoded, const QString& why)
{
    if (decoded.isNull()) {
        logStream() << "SnSourceImage: could not open " << filename << ": " << why;
        logEndLine();
        Prompt::ask(WorkspaceHost::mainWindow(), QMessageBox::Warning, WorkspaceHost::productName(),
                    QCoreApplication::translate("SnSourceImage", "Sorry - could not open file %1", "%1 is filename")
                        .arg(filename),
                    QMessageBox::Ok);
        return;
    }
    // Taken over, not shared: the view below writes into these pixels, and a
    // shared picture would be copied whole for it.
    image = std::move(decoded);
    m_kind = 0;
    m_format = 1;
    valid = true;
    init();
}

SnSourceImage::SnSourceImage(const QImage& source, const QString& name)
{
    clear();
    filename = name;
    image = source.convertToFormat(QImage::Format_ARGB32);
    valid = !image.isNull();
    init();
}

SnSourceImage::SnSourceImage(int width, int height, int stride, int pixelFormat, const void* pixels,
                             const QString& name)
{
    clear();
    filename = name;
    try {
        takeHostPixels(width, height, stride, pixelFormat, static_cast<const uchar*>(pixels));
    } catch (const std::bad_alloc&) {
        clear();
        filename = name;
    }
    init();
}

void SnSourceImage::takeHostPixels(int width, int height, int stride, int pixelFormat, const uchar* pixels)
{
    const bool wide = pixelFormat == ZvRgba16 || pixelFormat == ZvRgba16Half;
    if (!wide && pixelFormat != ZvRgba8) return;
    const qint64 pixelBytes = wide ? 8 : 4;
    if (!pixels || width <= 0 || height <= 0 || qint64(width) * height > hostPixelLimit ||
        qint64(stride) < pixelBytes * width)
        return;
    if (!wide) {
        QImage held(width, height, QImage::Format_ARGB32);
        if (held.isNull()) return;
        for (int y = 0; y < height; ++y) memcpy(held.scanLine(y), pixels + qint64(y) * stride, size_t(width) * 4);
        image = held;
        m_kind = 2;
    } else {
        m_pixels16.resize(size_t(width) * size_t(height) * 4);
        for (int y = 0; y < height; ++y)
            memcpy(m_pixels16.data() + size_t(y) * size_t(width) * 4, pixels + qint64(y) * stride, size_t(width) * 8);
        m_view16 = View{width, height, reinterpret_cast<unsigned char*>(m_pixels16.data()), width * 8};
        m_kind = 1;
    }
    m_format = wide ? pixelFormat : ZvRgba8;
    valid = true;
}

SnSourceImage::SnSourceImage(const QVariantMap& saved)
{
    clear();
    valid = saved.value(QStringLiteral("valid_")).toBool();
    filename = saved.value(QStringLiteral("filename_")).toString();
    // Only pictures held in an image are saved with their pixels, and those
    // are always 8-bit: whatever "imageMaster_" and "format_" say, the
    // restored picture is kind 0 in format 1.
    m_kind = 0;
    m_format = 1;
    const QImage stored = saved.value(QStringLiteral("imageImage_")).value<QImage>();
    if (!stored.isNull()) image = stored.convertToFormat(QImage::Format_ARGB32);
    init();
}

SnSourceImage::SnSourceImage(const SnSourceImage& other)
{
    clear();
    m_kind = other.m_kind;
    m_format = other.m_format;
    copyPixelsFrom(other);
}

SnSourceImage::~SnSourceImage() = default;

void SnSourceImage::clear()
{
    filename.clear();
    valid = false;
    viewsDirty = false;
    image = QImage();
    workingImage = QImage();
    m_pixmap = QPixmap();
    m_shown = QImage();
    m_workingPixmap = QPixmap();
    m_workingView = View{0, 0, nullptr, 4};
    m_view8 = View{0, 0, nullptr, 4};
    m_view16 = View{0, 0, nullptr, 8};
    m_pixels16.clear();
    m_kind = 0;
    m_format = 1;
}

void SnSourceImage::init()
{
    // Kind 2 keeps its 8-bit pixels in `image` already; kind 1 shows an
    // 8-bit copy of its 16-bit pixels there.
    if (m_kind == 1) convert16To8();
    // Pixels already in view stay where they are, even while copies handed
    // out share them: the engine and queued commands hold that buffer.
    if (image.isNull() || m_view8.data != image.constBits()) m_view8 = viewOf(image);
    m_pixmapStale = true;
    logStream() << "SnSourceImage::init " << filename << ", (width, height) = (" << image.width() << ", "
                << image.height() << ")";
    logEndLine();
}

QVariantMap SnSourceImage::toVariantMap() const
{
    QVariantMap m;
    m.insert(QStringLiteral("valid_"), valid);
    m.insert(QStringLiteral("filename_"), filename);
    m.insert(QStringLiteral("format_"), m_format);
    m.insert(QStringLiteral("imageMaster_"), m_kind);
    if (m_kind == 0) m.insert(QStringLiteral("imageImage_"), image);
    return m;
}

void SnSourceImage::copyPixelsFrom(const SnSourceImage& other)
{
    m_kind = other.m_kind;
    m_format = other.m_format;
    if (m_kind == 1) {
        // Same size: copied in place, so that a queued engine command that
        // holds this buffer still writes into live pixels.
        if (m_pixels16.size() == other.m_pixels16.size())
            std::copy(other.m_pixels16.begin(), other.m_pixels16.end(), m_pixels16.begin());
        else
            m_pixels16 = other.m_pixels16;
        m_view16 = other.m_view16;
        m_view16.data = m_pixels16.empty() ? nullptr : reinterpret_cast<unsigned char*>(m_pixels16.data());
    } else {
        m_pixels16.clear();
        m_view16 = View{0, 0, nullptr, 8};
        if (other.image.isNull()) {
            image = QImage();
        } else {
            holdImage(other.image.size(), other.image.format());
            const qsizetype rowBytes = qMin(qsizetype(m_view8.stride), other.image.bytesPerLine());
            for (int y = 0; y < m_view8.height; ++y)
                memcpy(m_view8.data + qsizetype(y) * m_view8.stride, other.image.constScanLine(y), size_t(rowBytes));
        }
    }
    workingImage = QImage();
    m_workingPixmap = QPixmap();
    m_workingView = View{0, 0, nullptr, 4};
    init();
    filename = other.filename;
    valid = true;
    viewsDirty = false;
}

void SnSourceImage::makeWorkingImage(int divisor)
{
    if (divisor != 1 && divisor != 2 && divisor != 4 && divisor != 8) divisor = 1;
    m_divisor = divisor;
    m_workingPixmapStale = true;
    if (divisor == 1 || image.isNull()) {
        workingImage = image;
        m_workingView = m_view8;
        return;
    }
    workingImage = QImage((image.width() + divisor - 1) / divisor, (image.height() + divisor - 1) / divisor,
                          image.format());
    m_workingView = viewOf(workingImage);
    const ZvImage destination{m_workingView.width, m_workingView.height, m_workingView.stride, ZvRgba8,
                              m_workingView.data};
    const ZvImage source{m_view8.width, m_view8.height, m_view8.stride, ZvRgba8, m_view8.data};
    // Scaling touches no library state, so it runs here in the GUI thread.
    ZorvecEngine::instance().scaleImage(destination, source);
}

void SnSourceImage::markStale()
{
    m_pixmapStale = true;
    if (m_kind == 1) viewsDirty = true;
}

void SnSourceImage::syncViews()
{
    // Only 16-bit pictures keep a second set of pixels to bring up to date.
    if (m_kind != 1 || !viewsDirty) return;
    viewsDirty = false;
    convert16To8();
    m_pixmapStale = true;
}

void SnSourceImage::holdImage(QSize size, QImage::Format format)
{
    if (!image.isNull() && image.size() == size && image.format() == format && m_view8.data == image.constBits())
        return;
    image = QImage(size, format);
    m_view8 = viewOf(image);
}

void SnSourceImage::convert16To8()
{
    const int width = m_view16.width;
    const int height = m_view16.height;
    if (!m_view16.data || width <= 0 || height <= 0) {
        image = QImage();
        return;
    }
    holdImage(QSize(width, height), QImage::Format_ARGB32);
    if (!m_view8.data) return;
    const quint32 fullScale = m_format == ZvRgba16Half ? 0x8000 : 0xFFFF;
    for (int y = 0; y < height; ++y) {
        const quint16* from = m_pixels16.data() + size_t(y) * size_t(width) * 4;
        QRgb* to = reinterpret_cast<QRgb*>(m_view8.data + qsizetype(y) * m_view8.stride);
        for (int x = 0; x < width; ++x, from += 4)
            to[x] = qRgba(to8(from[2], fullScale), to8(from[1], fullScale), to8(from[0], fullScale),
                          to8(from[3], fullScale));
    }
}

namespace {
/** Writes rows first .. last of an ARGB32 image into `to` (rows `stride`
 *  bytes apart) premultiplied, with Qt's own conversion: a few rows at a
 *  time through a small image that stays in the processor's cache, so each
 *  pixel is read and written once. */
void premultiplyRows(const QImage& from, uchar* to, qsizetype stride, int first, int last)
{
    constexpr int bandRows = 16;
    const size_t rowBytes = size_t(from.width()) * 4;
    QImage band(from.width(), bandRows, QImage::Format_ARGB32);
    for (int y0 = first; y0 <= last; y0 += bandRows) {
        const int rows = std::min(bandRows, last - y0 + 1);
        if (!band.isNull()) {
            band.reinterpretAsFormat(QImage::Format_ARGB32);
            for (int y = 0; y < rows; ++y) memcpy(band.scanLine(y), from.constScanLine(y0 + y), rowBytes);
            band.convertTo(QImage::Format_ARGB32_Premultiplied);
        }
        if (band.isNull() || band.format() != QImage::Format_ARGB32_Premultiplied) {
            // Out of memory for the small image: pixel by pixel, with the
            // premultiplication Qt's conversion makes.
            band = QImage();
            for (int y = y0; y < y0 + rows; ++y) {
                const QRgb* in = reinterpret_cast<const QRgb*>(from.constScanLine(y));
                QRgb* out = reinterpret_cast<QRgb*>(to + qsizetype(y) * stride);
                for (int x = 0; x < from.width(); ++x) out[x] = qPremultiply(in[x]);
            }
            continue;
        }
        for (int y = 0; y < rows; ++y) memcpy(to + qsizetype(y0 + y) * stride, band.constScanLine(y), rowBytes);
    }
}

/** premultiplyRows over the whole image, a large one in bands of rows on a
 *  few threads that are joined before it returns. */
void premultiplyInto(const QImage& from, QImage& to)
{
    uchar* bits = to.bits();
    const qsizetype stride = to.bytesPerLine();
    const int height = from.height();
    const int threads = std::clamp(std::min(QThread::idealThreadCount(), 4), 1, std::max(1, height / 256));
    std::vector<std::thread> helpers;
    int first = 0;
    for (int i = 1; i < threads; ++i) {
        const int next = int(qint64(height) * i / threads);
        try {
            helpers.emplace_back(premultiplyRows, std::cref(from), bits, stride, first, next - 1);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the rest is done here
        }
        first = next;
    }
    premultiplyRows(from, bits, stride, first, height - 1);
    for (std::thread& helper : helpers) helper.join();
}
}  // namespace

const QPixmap& SnSourceImage::pixmap()
{
    if (!m_pixmapStale) return m_pixmap;
    m_pixmapStale = false;
    if (image.format() != QImage::Format_ARGB32 || image.isNull()) {
        m_shown = QImage();
        m_pixmap = QPixmap::fromImage(image);
        return m_pixmap;
    }
    // Let go of the shown pixels first, so that they are rewritten in place
    // (unless a copy of the pixmap still holds them: then into new memory),
    // premultiplied as Qt would; the pixmap takes them as they are, with no
    // scan for alpha and no second conversion.
    m_pixmap = QPixmap();
    if (m_shown.size() != image.size() || !m_shown.isDetached())
        m_shown = QImage(image.size(), QImage::Format_ARGB32_Premultiplied);
    else
        m_shown.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    if (m_shown.isNull()) {
        // No memory for the shown pixels: Qt's own conversion, or an empty pixmap.
        m_pixmap = QPixmap::fromImage(image);
        return m_pixmap;
    }
    premultiplyInto(image, m_shown);
    m_pixmap = QPixmap::fromImage(m_shown, Qt::NoFormatConversion);
    return m_pixmap;
}

const QPixmap& SnSourceImage::workingPixmap()
{
    if (m_workingPixmapStale) {
        m_workingPixmap = workingImage.isNull() ? QPixmap() : QPixmap::fromImage(workingImage);
        m_workingPixmapStale = false;
    }
    return m_workingPixmap;
}

QPixmap SnSourceImage::trimmedPixmap(QPoint& topLeft) const
{
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) == 0) continue;
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    }
    if (right < 0) return QPixmap();
    const QRect box(QPoint(left, top), QPoint(right, bottom));
    topLeft = box.topLeft();
    return QPixmap::fromImage(image.copy(box));
}

quint16 SnSourceImage::fingerprint() const
{
    if (!valid) return 0;
    const View& v = m_kind == 1 ? m_view16 : m_view8;
    if (!v.data || v.width <= 0) return 0;
    const quint16 crc = qChecksum(QByteArrayView(reinterpret_cast<const char*>(v.data), v.width));
    return quint16((crc ^ quint16(v.height) ^ quint16(v.width)) & 0xFFFF);
}

ZvImage SnSourceImage::engineImage()
{
    if (m_kind == 0 || m_kind == 2)
        return ZvImage{m_view8.width, m_view8.height, m_view8.stride, ZvRgba8, m_view8.data};
    if (m_kind == 1) return ZvImage{m_view16.width, m_view16.height, m_view16.stride, m_format, m_view16.data};
    return ZvImage{0, 0, 0, 0, nullptr};
}
