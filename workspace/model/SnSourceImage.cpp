#include "model/SnSourceImage.h"

#include "engine/ZorvecEngine.h"
#include "fileio/RegularFile.h"
#include "import/BoundedImageReading.h"
#include "jobs/BackgroundJob.h"
#include "log/Log.h"
#include "model/PictureBands.h"
#include "model/WorkspaceHost.h"
#include "prompt/Prompt.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {
// Reads a photograph from a regular file only: a pipe or a device named as
// the photograph would keep the read waiting forever. A JPEG is decoded no
// larger than the smoothing to reducedSide needs; fullSize is its size undecoded.
QImage readPhotograph(const QString& fileName, QString& why, const JobControl& control, int reducedSide,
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

QImage SnSourceImage::decodeFile(const QString& fileName, QString& why, const JobControl& control)
{
    // A JPEG far larger than the photograph is kept comes from libjpeg at 1/2,
    // 1/4 or 1/8 of its size, still at least twice maximumSide long: libjpeg's
    // reduced pictures are a little softer than an average of the pixels they
    // stand for, and the smoothing over two of their pixels or more hides that
    // (a picture reduced to just maximumSide is visibly softer). It is
    // smoothed to the size the whole picture would have been, so the
    // photograph has the same size either way.
    // It comes upright, as every picture read comes.
    QSize fullSize;
    QImage loaded = readPhotograph(fileName, why, control, 2 * maximumSide, fullSize);
    if (loaded.isNull() || control.stopped()) return QImage();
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
    BackgroundJob decode(
        [fileName](const JobControl& control, QString& why) { return decodeFile(fileName, why, control); });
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

void SnSourceImage::tellNotOpened(const QString& fileName, const QString& why)
{
    logStream() << "SnSourceImage: could not open " << fileName << ": " << why;
    logEndLine();
    Prompt::ask(
        WorkspaceHost::mainWindow(), QMessageBox::Warning, WorkspaceHost::productName(),
        QCoreApplication::translate("SnSourceImage", "Sorry - could not open file %1", "%1 is filename").arg(fileName),
        QMessageBox::Ok);
}

void SnSourceImage::adoptDecoded(QImage decoded, const QString& why)
{
    if (decoded.isNull()) {
        tellNotOpened(filename, why);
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

SnSourceImage::SnSourceImage(QImage&& source, const QString& name)
{
    clear();
    filename = name;
    image = std::move(source).convertToFormat(QImage::Format_ARGB32);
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
    m_shownStale = true;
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
    copyPixels(other, JobControl(), {});
}

std::unique_ptr<SnSourceImage> SnSourceImage::copyOf(const SnSourceImage& other, const JobControl& control,
                                                     picturebands::Span span)
{
    std::unique_ptr<SnSourceImage> copy(new SnSourceImage);
    copy->clear();
    copy->m_kind = other.m_kind;
    copy->m_format = other.m_format;
    if (!copy->copyPixels(other, control, span) || (!other.image.isNull() && copy->image.isNull())) return nullptr;
    return copy;
}

bool SnSourceImage::copyPixels(const SnSourceImage& other, const JobControl& control, picturebands::Span span)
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
            // In place when the size is the same (a queued engine command
            // may hold these pixels), through the view, never detaching.
            holdImage(other.image.size(), other.image.format());
            if (m_view8.data) {
                QImage into(m_view8.data, m_view8.width, m_view8.height, m_view8.stride, other.image.format());
                if (!picturebands::copyInto(other.image, into, control, span)) return false;
            }
        }
    }
    workingImage = QImage();
    m_workingPixmap = QPixmap();
    m_workingView = View{0, 0, nullptr, 4};
    init();
    filename = other.filename;
    valid = true;
    viewsDirty = false;
    return true;
}

bool SnSourceImage::makeWorkingImage(int divisor, const JobControl& control, picturebands::Span span)
{
    if (divisor != 1 && divisor != 2 && divisor != 4 && divisor != 8) divisor = 1;
    const QSize size((image.width() + divisor - 1) / divisor, (image.height() + divisor - 1) / divisor);
    if (divisor == m_divisor && !workingImage.isNull() && workingImage.size() == size) return true;
    m_divisor = divisor;
    m_workingPixmapStale = true;
    if (divisor == 1 || image.isNull()) {
        workingImage = image;
        m_workingView = m_view8;
        return true;
    }
    workingImage = QImage(size, image.format());
    m_workingView = viewOf(workingImage);
    if (!m_workingView.data) return false;
    // Band by band: a band of working rows comes from divisor times as many
    // rows of the photograph, and the last, partial one from the last
    // divisor rows, just as the engine makes them when it scales the whole
    // picture at once. The result code is not examined.
    const int sourceHeight = m_view8.height;
    const int rows = m_workingView.height;
    const View to = m_workingView;
    const View from = m_view8;
    const bool whole = picturebands::forBands(rows, 16, control, span, [&](int first, int last) {
        const int sourceEnd = last == rows - 1 ? sourceHeight : (last + 1) * divisor;
        const int sourceFirst = std::max(0, std::min(first * divisor, sourceEnd - divisor));
        const ZvImage destination{to.width, last - first + 1, to.stride, ZvRgba8,
                                  to.data + qsizetype(first) * to.stride};
        const ZvImage source{from.width, sourceEnd - sourceFirst, from.stride, ZvRgba8,
                             from.data + qsizetype(sourceFirst) * from.stride};
        ZorvecEngine::instance().scaleImage(destination, source);
    });
    if (whole) return true;
    workingImage = QImage();
    m_workingView = View{0, 0, nullptr, 4};
    return false;
}

void SnSourceImage::markStale()
{
    m_shownStale = true;
    m_pixmapStale = true;
    if (m_kind == 1) viewsDirty = true;
}

void SnSourceImage::syncViews()
{
    // Only 16-bit pictures keep a second set of pixels to bring up to date.
    if (m_kind != 1 || !viewsDirty) return;
    viewsDirty = false;
    convert16To8();
    m_shownStale = true;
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

bool SnSourceImage::refreshShown(const JobControl& control, picturebands::Span span)
{
    if (!m_shownStale) return true;
    m_pixmapStale = true;
    if (image.format() != QImage::Format_ARGB32 || image.isNull()) {
        // Shown as Qt converts it.
        m_shown = QImage();
        m_shownStale = false;
        return true;
    }
    // Rewritten in place unless a pixmap or another picture still holds
    // them (then into new memory), premultiplied as Qt would: the pixmap
    // takes them as they are, with no scan for alpha and no second conversion.
    if (m_shown.size() != image.size() || !m_shown.isDetached())
        m_shown = QImage(image.size(), QImage::Format_ARGB32_Premultiplied);
    else
        m_shown.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    if (!m_shown.isNull() && !picturebands::premultiplyInto(image, m_shown, control, span)) {
        m_shown = QImage();
        return false;
    }
    // Without memory for them, Qt's own conversion makes the pixmap.
    m_shownStale = false;
    return true;
}

bool SnSourceImage::prepareShown(const JobControl& control, picturebands::Span span)
{
    return refreshShown(control, span);
}

void SnSourceImage::shareShownFrom(const SnSourceImage& other)
{
    m_shown = other.m_shown;
    m_shownStale = other.m_shownStale;
    m_pixmapStale = true;
}

void SnSourceImage::adoptShown(QImage shown)
{
    if (shown.size() != image.size() || shown.format() != QImage::Format_ARGB32_Premultiplied) return;
    m_pixmap = QPixmap();
    picturebands::releaseElsewhere(std::exchange(m_shown, std::move(shown)));
    m_shownStale = false;
    m_pixmapStale = true;
}

void SnSourceImage::deleteElsewhere(SnSourceImage* photograph)
{
    if (!photograph) return;
    photograph->m_pixmap = QPixmap();
    photograph->m_workingPixmap = QPixmap();
    QThreadPool::globalInstance()->start([photograph] { delete photograph; });
}

const QPixmap& SnSourceImage::pixmap()
{
    if (m_shownStale) {
        // Let go of the shown pixels first, so that they are rewritten in place.
        m_pixmap = QPixmap();
        refreshShown(JobControl(), {});
    }
    if (m_pixmapStale) {
        m_pixmapStale = false;
        m_pixmap = m_shown.isNull() ? QPixmap::fromImage(image) : QPixmap::fromImage(m_shown, Qt::NoFormatConversion);
    }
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

QImage SnSourceImage::trimmedPicture(const QImage& picture, QPoint& topLeft, const JobControl& control,
                                     picturebands::Span span)
{
    const int middle = span.from + (span.to - span.from) / 2;
    const QImage pixels = picture.format() == QImage::Format_ARGB32 ? picture
                                                                    : picture.convertToFormat(QImage::Format_ARGB32);
    const QRect box = picturebands::opaqueBounds(pixels, control, {span.from, middle});
    if (box.isNull()) return QImage();
    // The box's rows of the picture, without a copy.
    const QImage part(pixels.constScanLine(box.top()) + qsizetype(box.left()) * 4, box.width(), box.height(),
                      pixels.bytesPerLine(), QImage::Format_ARGB32);
    QImage trimmed(box.size(), QImage::Format_ARGB32_Premultiplied);
    if (trimmed.isNull() || !picturebands::premultiplyInto(part, trimmed, control, {middle, span.to})) return QImage();
    topLeft = box.topLeft();
    return trimmed;
}

QPixmap SnSourceImage::trimmedPixmap(QPoint& topLeft) const
{
    return QPixmap::fromImage(trimmedPicture(image, topLeft), Qt::NoFormatConversion);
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
