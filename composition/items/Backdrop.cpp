#include "items/Backdrop.h"

#include "document/BlingObject.h"

#include <QGraphicsScene>
#include <QPainter>

#include <sys/mman.h>

#include <algorithm>
#include <utility>

BackdropItem::BackdropItem()
{
    setZValue(2.0);
    setPos(0, 0);
}

BackdropController::BackdropController(QGraphicsScene* scene, QObject* parent)
    : QObject(parent),
      m_scene(scene),
      m_backdropItem(new BackdropItem),
      m_frameItem(new QGraphicsPixmapItem),
      m_ownsItems(scene == nullptr)
{
    m_frameItem->setZValue(7.0);
    if (scene) scene->addItem(m_frameItem);
    updateBackdrop();
    if (scene) scene->addItem(m_backdropItem);
    connect(BlingObject::instance(), &BlingObject::canvasChanged, this,
            [this](const QRect& canvas, const QRect&) { canvasChanged(canvas); });
    canvasChanged(BlingObject::instance()->canvasRect());
}

BackdropController::~BackdropController()
{
    // The scene deletes its items when it goes first; otherwise they are ours.
    if (m_scene || m_ownsItems) {
        delete m_backdropItem;
        delete m_frameItem;
    }
}

void BackdropController::setBackdropPixmap(const QPixmap& pixmap)
{
    m_backdropPixmap = pixmap;
    updateBackdrop();
}

void BackdropController::clearPixmap()
{
    m_backdropPixmap = QPixmap();
    updateBackdrop();
}

void BackdropController::setBackgroundColor(const QColor& colour)
{
    m_backgroundColour = colour;
    updateBackdrop();
}

namespace {
int batches = 0;
QList<QPointer<BackdropController>> waiting;
}  // namespace

BackdropController::Batch::Batch()
{
    ++batches;
}

BackdropController::Batch::~Batch()
{
    if (--batches > 0) return;
    const QList<QPointer<BackdropController>> due = std::exchange(waiting, {});
    for (const QPointer<BackdropController>& controller : due)
        if (controller) controller->compose();
}

void BackdropController::updateBackdrop()
{
    if (batches > 0) {
        if (!waiting.contains(this)) waiting.append(this);
        return;
    }
    compose();
}

void BackdropController::compose()
{
    const QRect canvas = BlingObject::instance()->canvasRect();
    const int w = canvas.right() - canvas.left() + 1;
    const int h = canvas.bottom() - canvas.top() + 1;
    // A picture without transparency that covers the canvas exactly is the
    // backdrop as it stands: no canvas-sized copy to fill and paint over.
    if (!m_backdropPixmap.isNull() && m_backdropPixmap.size() == QSize(w, h) && !m_backdropPixmap.hasAlphaChannel()) {
        m_backdropItem->setPixmap(m_backdropPixmap);
        return;
    }
    QPixmap p(w > 0 ? w : 0, h > 0 ? h : 0);
    if (!p.isNull()) {
        p.fill(m_backgroundColour);
        if (!m_backdropPixmap.isNull()) {
            QPainter painter(&p);
            painter.drawPixmap(0, 0, m_backdropPixmap.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
    }
    m_backdropItem->setPixmap(p);
}

void BackdropController::canvasChanged(const QRect& canvas)
{
    const int w = canvas.right() - canvas.left() + 1;
    const int h = canvas.bottom() - canvas.top() + 1;
    if (w >= 4 && h >= 4) {
        const int f = (w >= 10 && h >= 10) ? 2 : 1;
        m_frameItem->setPixmap(framePixmap(QSize(w, h), f));
        m_frameItem->setPos(canvas.left() - f, canvas.top() - f);
    } else {
        m_frameItem->setPixmap(QPixmap());
    }
    updateBackdrop();
}

namespace {

// The frame's pixels are transparent but for the border. They are kept in
// fresh anonymous memory, where only the pages the border touches are ever
// written: untouched pages cost nothing, and reading them (when the view
// draws the pixmap) gives zero, a transparent pixel, without making them
// resident. A canvas-sized frame thus takes a fraction of its full size.
// The pixels are exactly those drawn on a transparent pixmap.
void unmapFrame(void* info)
{
    const auto* mapping = static_cast<const std::pair<void*, size_t>*>(info);
    munmap(mapping->first, mapping->second);
    delete mapping;
}

QPixmap sparseFramePixmap(int W, int H, int f)
{
    const qsizetype stride = qsizetype(W) * 4;
    const size_t bytes = size_t(stride) * size_t(H);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return QPixmap();
    // Huge pages would make the whole mapping resident at the first write.
    madvise(memory, bytes, MADV_NOHUGEPAGE);
    auto* pixels = static_cast<uchar*>(memory);
    const quint32 black = 0xFF000000u;  // opaque black, premultiplied
    for (int y = 0; y < H; ++y) {
        auto* line = reinterpret_cast<quint32*>(pixels + stride * y);
        if (y < f || y >= H - f) {
            std::fill(line, line + W, black);
        } else {
            std::fill(line, line + f, black);
            std::fill(line + W - f, line + W, black);
        }
    }
    QImage image(pixels, W, H, stride, QImage::Format_ARGB32_Premultiplied, &unmapFrame,
                 new std::pair<void*, size_t>(memory, bytes));
    if (image.isNull()) {
        munmap(memory, bytes);
        return QPixmap();
    }
    // Taken in place: the pixmap keeps these pixels instead of copying them.
    return QPixmap::fromImage(std::move(image));
}

}  // namespace

QPixmap BackdropController::framePixmap(const QSize& size, int f)
{
    if (f < 1) f = 1;
    const int W = size.width() + 2 * f, H = size.height() + 2 * f;
    // Too small to gain anything, or too narrow for a border: drawn plainly.
    if (W > 2 * f && H > 2 * f && qint64(W) * H >= (qint64(1) << 16)) {
        QPixmap sparse = sparseFramePixmap(W, H, f);
        if (!sparse.isNull()) return sparse;
    }
    return drawnFramePixmap(W, H, f);
}

QPixmap BackdropController::drawnFramePixmap(int W, int H, int f)
{
    QPixmap p(W, H);
    p.fill(QColor(0, 0, 0, 0));
    QPainter painter(&p);
    painter.setPen(QPen(QColor(0, 0, 0), 1));
    for (int i = 0; i < f; ++i) {
        painter.drawLine(i, 0, i, H - 1);
        painter.drawLine(W - 1 - i, 0, W - 1 - i, H - 1);
        painter.drawLine(0, i, W - 1, i);
        painter.drawLine(0, H - 1 - i, W - 1, H - 1 - i);
    }
    return p;
}
