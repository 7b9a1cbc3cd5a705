#include "model/SnSourceImage.h"

#include "engine/ZorvecEngine.h"
#include "import/ExifOrientation.h"
#include "log/Log.h"
#include "model/WorkspaceHost.h"
#include "prompt/Prompt.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageReader>

namespace {
// A hostile file cannot make the reader allocate more than this (MB).
constexpr int readerAllocationLimit = 1024;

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

QImage SnSourceImage::decodeFile(const QString& fileName)
{
    QImageReader reader(fileName);
    reader.setAutoTransform(false);
    reader.setAllocationLimit(readerAllocationLimit);
    QImage loaded = reader.read();
    if (loaded.isNull()) return QImage();
    applyExifOrientation(loaded, fileName);
    if (loaded.width() > maximumSide || loaded.height() > maximumSide)
        loaded = loaded.scaled(QSize(maximumSide, maximumSide), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return loaded.convertToFormat(QImage::Format_ARGB32);
}

SnSourceImage::SnSourceImage(const QString& fileName)
{
    clear();
    filename = fileName;
    if (fileName.isEmpty()) return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const QImage decoded = decodeFile(fileName);
    QGuiApplication::restoreOverrideCursor();
    adoptDecoded(decoded);
}

SnSourceImage::SnSourceImage(const QString& fileName, const QImage& decoded)
{
    clear();
    filename = fileName;
    if (fileName.isEmpty()) return;
    adoptDecoded(decoded);
}

void SnSourceImage::adoptDecoded(const QImage& decoded)
{
    if (decoded.isNull()) {
        Prompt::ask(WorkspaceHost::mainWindow(), QMessageBox::Warning, WorkspaceHost::productName(),
                    QCoreApplication::translate("SnSourceImage", "Sorry - could not open file %1", "%1 is filename")
                        .arg(filename),
                    QMessageBox::Ok);
        return;
    }
    image = decoded;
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

SnSourceImage::SnSourceImage(const QVariantMap& saved)
{
    clear();
    valid = saved.value(QStringLiteral("valid_")).toBool();
    filename = saved.value(QStringLiteral("filename_")).toString();
    if (saved.contains(QStringLiteral("format_"))) m_format = saved.value(QStringLiteral("format_")).toInt();
    if (saved.contains(QStringLiteral("imageMaster_"))) m_kind = saved.value(QStringLiteral("imageMaster_")).toInt();
    // Only pictures held in an image are saved with their pixels.
    if (m_kind != 0) {
        m_kind = 0;
        m_format = 1;
    }
    const QImage stored = saved.value(QStringLiteral("imageImage_")).value<QImage>();
    if (!stored.isNull()) image = stored.convertToFormat(QImage::Format_ARGB32);
    init();
}

SnSourceImage::SnSourceImage(const SnSourceImage& other)
{
    clear();
    m_kind = other.m_kind;
    m_format = other.m_format;
    image = QImage(other.image.size(), other.image.isNull() ? QImage::Format_ARGB32 : other.image.format());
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
    m_workingPixmap = QPixmap();
    m_workingView = View{0, 0, nullptr, 4};
    m_view8 = View{0, 0, nullptr, 4};
    m_view16 = View{0, 0, nullptr, 8};
    m_kind = 0;
    m_format = 1;
}

void SnSourceImage::init()
{
    m_view8 = viewOf(image);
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
    if (image.size() != other.image.size() || image.format() != other.image.format())
        image = QImage(other.image.size(), other.image.format());
    if (!other.image.isNull()) {
        const qsizetype rowBytes = qMin(image.bytesPerLine(), other.image.bytesPerLine());
        for (int y = 0; y < image.height(); ++y)
            memcpy(image.scanLine(y), other.image.constScanLine(y), size_t(rowBytes));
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

void SnSourceImage::syncViews()
{
    // Only 16-bit pictures keep a second set of pixels to bring up to date.
    if (m_kind != 1 || !viewsDirty) return;
    viewsDirty = false;
    m_pixmapStale = true;
}

const QPixmap& SnSourceImage::pixmap()
{
    if (m_pixmapStale) {
        m_pixmap = QPixmap::fromImage(image);
        m_pixmapStale = false;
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
    if (m_kind == 0 || m_kind == 2) return ZvImage{m_view8.width, m_view8.height, m_view8.stride, ZvRgba8, m_view8.data};
    if (m_kind == 1) return ZvImage{m_view16.width, m_view16.height, m_view16.stride, m_format, m_view16.data};
    return ZvImage{0, 0, 0, 0, nullptr};
}
