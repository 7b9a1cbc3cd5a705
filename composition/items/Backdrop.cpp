#include "items/Backdrop.h"

#include "document/BlingObject.h"
#include "memory/FreshImage.h"

#include <QGraphicsScene>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

BackdropItem::BackdropItem()
{
    setZValue(2.0);
    setPos(0, 0);
}

namespace {
// From about four megapixels on, filling the canvas and scaling a picture
// to it take longer than the window may hold.
qint64 threadFrom = qint64(4) << 20;
// The longer side of the coarse copy shown while the backdrop is composed.
constexpr int kCoarseSide = 1024;
}  // namespace

void CanvasFrameItem::setFrame(const QPixmap& pixmap, int f)
{
    prepareGeometryChange();
    m_border = pixmap.isNull() ? 0 : f;
    setPixmap(pixmap);
}

QPainterPath CanvasFrameItem::shape() const
{
    if (m_border <= 0) return QGraphicsPixmapItem::shape();
    const QRectF outer(QPointF(0, 0), pixmap().size());
    QPainterPath ring;
    ring.addRect(outer);
    const QRectF inner = outer.adjusted(m_border, m_border, -m_border, -m_border);
    if (!inner.isEmpty()) ring.addRect(inner);
    return ring;
}

bool CanvasFrameItem::contains(const QPointF& point) const
{
    return shape().contains(point);
}

void CanvasFrameItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    if (m_border <= 0) {
        QGraphicsPixmapItem::paint(painter, option, widget);
        return;
    }
    // A smoothed picture takes a drawn pixel from the picture's pixels a
    // device pixel or so around it: the clip reaches that far inwards and a
    // little more, and every pixel it leaves out is transparent.
    const QTransform toDevice = painter->combinedTransform();
    const qreal scale = std::min(toDevice.map(QLineF(0, 0, 1, 0)).length(), toDevice.map(QLineF(0, 0, 0, 1)).length());
    const qreal reach = m_border + 2 + (scale > 0 ? 2 / scale : 0);
    const int in = int(std::ceil(reach));
    const QRect whole(QPoint(0, 0), pixmap().size());
    const QRect inside = whole.adjusted(in, in, -in, -in);
    if (inside.isEmpty()) {
        QGraphicsPixmapItem::paint(painter, option, widget);
        return;
    }
    // The ring around the inside, as four rectangles that do not overlap:
    // through a rectangle the raster engine draws the picture directly, where
    // through a region it fills every row of the picture's span in parallel
    // on Qt's shared pool of threads, and waits there behind whatever other
    // work (a backdrop being scaled) fills that pool.
    const QRect bands[] = {
        QRect(whole.left(), whole.top(), whole.width(), in),
        QRect(whole.left(), inside.bottom() + 1, whole.width(), whole.bottom() - inside.bottom()),
        QRect(whole.left(), inside.top(), in, inside.height()),
        QRect(inside.right() + 1, inside.top(), whole.right() - inside.right(), inside.height()),
    };
    for (const QRect& band : bands) {
        painter->save();
        painter->setClipRect(band, Qt::IntersectClip);
        QGraphicsPixmapItem::paint(painter, option, widget);
        painter->restore();
    }
}

// A composition of the backdrop on a thread of its own: the canvas size and
// the number it was asked for under, and the picture it made.
struct BackdropController::Worker {
    quint64 number = 0;
    QSize canvas;
    std::thread thread;
    QImage picture;
};

// A frame made on a thread of its own: the canvas it was made for and its
// picture (its pixels kept where it made them).
struct BackdropController::FrameWorker {
    QRect canvas;
    std::thread thread;
    QImage picture;
};

namespace {
// The frame's border width for a canvas; 0 for one too small to have one.
int frameWidth(int w, int h)
{
    if (w < 4 || h < 4) return 0;
    return (w >= 10 && h >= 10) ? 2 : 1;
}
}  // namespace

BackdropController::BackdropController(QGraphicsScene* scene, QObject* parent)
    : QObject(parent),
      m_scene(scene),
      m_backdropItem(new BackdropItem),
      m_frameItem(new CanvasFrameItem),
      m_ownsItems(scene == nullptr)
{
    m_frameItem->setZValue(7.0);
    if (scene) scene->addItem(m_frameItem);
    updateBackdrop();
    if (scene) scene->addItem(m_backdropItem);
    connect(BlingObject::instance(), &BlingObject::canvasChanged, this,
            [this](const QRect& canvas, const QRect&) { canvasChanged(canvas); });
    canvasChanged(BlingObject::instance()->canvasRect());
    connect(BlingObject::instance(), &BlingObject::aboutToRender, this, &BackdropController::finishComposing);
}

BackdropController::~BackdropController()
{
    // No composition nor frame outlives the controller (it takes a moment at most).
    quint64 number = 0;
    joinWorker(&number);
    if (m_frameWorker && m_frameWorker->thread.joinable()) m_frameWorker->thread.join();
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

qint64 BackdropController::composedOnAThreadFrom()
{
    return threadFrom;
}

void BackdropController::setComposedOnAThreadFrom(qint64 pixels)
{
    threadFrom = pixels;
}

QImage BackdropController::composedPicture(const QImage& picture, const QColor& colour, int w, int h)
{
    if (w <= 0 || h <= 0) return QImage();
    // An opaque picture stretched over the whole canvas hides the colour: no
    // canvas-sized fill to make and paint over.
    if (!picture.isNull() && picture.format() == QImage::Format_RGB32)
        return picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage::Format format = colour.alpha() == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    QImage p = freshimage::zeroed(w, h, format, freshimage::Pages::Large);
    if (p.isNull()) p = QImage(w, h, format);
    if (p.isNull()) return p;
    p.fill(colour);
    if (!picture.isNull()) {
        QPainter painter(&p);
        painter.drawImage(0, 0, picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    return p;
}

void BackdropController::show(const QPixmap& pixmap, const QSize& canvas)
{
    m_backdropItem->setPixmap(pixmap);
    QTransform stretch;
    if (!pixmap.isNull() && pixmap.size() != canvas)
        stretch.scale(double(canvas.width()) / pixmap.width(), double(canvas.height()) / pixmap.height());
    m_backdropItem->setTransform(stretch);
}

void BackdropController::compose()
{
    const quint64 number = ++m_asked;
    const QRect canvas = BlingObject::instance()->canvasRect();
    const int w = std::max(canvas.right() - canvas.left() + 1, 0);
    const int h = std::max(canvas.bottom() - canvas.top() + 1, 0);
    // A picture without transparency that covers the canvas exactly is the
    // backdrop as it stands: no canvas-sized copy to fill and paint over.
    if (!m_backdropPixmap.isNull() && m_backdropPixmap.size() == QSize(w, h) && !m_backdropPixmap.hasAlphaChannel()) {
        m_composingFor = 0;
        show(m_backdropPixmap, QSize(w, h));
        return;
    }
    if (qint64(w) * h < threadFrom) {
        m_composingFor = 0;
        show(QPixmap::fromImage(composedPicture(m_backdropPixmap.toImage(), m_backgroundColour, w, h),
                                Qt::NoFormatConversion),
             QSize(w, h));
        return;
    }
    // Meanwhile a coarse copy (the picture sampled, not averaged: cheap at
    // any size) stretched over the canvas.
    const double s = double(kCoarseSide) / std::max(w, h);
    const int cw = std::max(1, qRound(w * s)), ch = std::max(1, qRound(h * s));
    const QImage coarse = m_backdropPixmap.isNull() ? QImage()
                                                    : m_backdropPixmap.toImage().scaled(cw, ch, Qt::IgnoreAspectRatio,
                                                                                        Qt::FastTransformation);
    show(QPixmap::fromImage(composedPicture(coarse, m_backgroundColour, cw, ch), Qt::NoFormatConversion), QSize(w, h));
    m_composingFor = number;
    // A worker that runs on is followed by one for this, once it ends.
    if (!m_worker) startWorker(w, h);
}

void BackdropController::startWorker(int w, int h)
{
    auto worker = std::make_unique<Worker>();
    worker->number = m_composingFor;
    worker->canvas = QSize(w, h);
    Worker* own = worker.get();
    // The picture is shared, not copied: nothing draws into a backdrop.
    const QImage picture = m_backdropPixmap.toImage();
    const QColor colour = m_backgroundColour;
    try {
        worker->thread = std::thread([this, own, picture, colour, w, h] {
            own->picture = composedPicture(picture, colour, w, h);
            // The controller waits for this thread before it goes.
            const quint64 number = own->number;
            QMetaObject::invokeMethod(
                this, [this, number] { workerDone(number); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: composed here.
        m_composingFor = 0;
        show(QPixmap::fromImage(composedPicture(picture, colour, w, h), Qt::NoFormatConversion), QSize(w, h));
        return;
    }
    m_worker = std::move(worker);
}

QImage BackdropController::joinWorker(quint64* number)
{
    if (!m_worker) return QImage();
    if (m_worker->thread.joinable()) m_worker->thread.join();
    *number = m_worker->number;
    QImage picture = std::move(m_worker->picture);
    m_worker.reset();
    return picture;
}

void BackdropController::workerDone(quint64 number)
{
    // Taken already, by a render that needed it.
    if (!m_worker || m_worker->number != number) return;
    const QSize canvas = m_worker->canvas;
    quint64 done = 0;
    const QImage picture = joinWorker(&done);
    if (m_composingFor == 0) return;  // composed here since
    if (done == m_composingFor) {
        m_composingFor = 0;
        show(QPixmap::fromImage(picture, Qt::NoFormatConversion), canvas);
        return;
    }
    const QRect now = BlingObject::instance()->canvasRect();
    startWorker(now.right() - now.left() + 1, now.bottom() - now.top() + 1);
}

void BackdropController::finishComposing()
{
    if (m_composingFor == 0) return;
    QSize canvas = m_worker ? m_worker->canvas : QSize();
    quint64 done = 0;
    QImage picture = joinWorker(&done);
    if (done != m_composingFor) {
        const QRect now = BlingObject::instance()->canvasRect();
        canvas = QSize(now.right() - now.left() + 1, now.bottom() - now.top() + 1);
        picture = composedPicture(m_backdropPixmap.toImage(), m_backgroundColour, canvas.width(), canvas.height());
    }
    m_composingFor = 0;
    show(QPixmap::fromImage(picture, Qt::NoFormatConversion), canvas);
}

void BackdropController::canvasChanged(const QRect& canvas)
{
    m_frameCanvas = canvas;
    updateFrame();
    updateBackdrop();
}

void BackdropController::updateFrame()
{
    const QRect& canvas = m_frameCanvas;
    const int f = frameWidth(canvas.width(), canvas.height());
    if (f > 0 && qint64(canvas.width()) * canvas.height() >= threadFrom) {
        // Meanwhile no frame: one of the old size would be in the wrong place.
        m_frameItem->setFrame(QPixmap(), 0);
        // A worker that runs on is followed by one for this canvas, once it ends.
        if (!m_frameWorker) startFrameWorker(canvas);
    } else if (f > 0) {
        showFrame(canvas, framePixmap(canvas.size(), f));
    } else {
        m_frameItem->setFrame(QPixmap(), 0);
    }
}

void BackdropController::showFrame(const QRect& canvas, const QPixmap& picture)
{
    const int f = frameWidth(canvas.width(), canvas.height());
    m_frameItem->setFrame(picture, f);
    m_frameItem->setPos(canvas.left() - f, canvas.top() - f);
}

void BackdropController::startFrameWorker(const QRect& canvas)
{
    auto worker = std::make_unique<FrameWorker>();
    worker->canvas = canvas;
    FrameWorker* own = worker.get();
    try {
        worker->thread = std::thread([this, own] {
            const QSize size = own->canvas.size();
            own->picture = frameImage(size, frameWidth(size.width(), size.height()));
            // The controller waits for this thread before it goes.
            QMetaObject::invokeMethod(
                this, [this] { frameWorkerDone(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: made here.
        showFrame(canvas, framePixmap(canvas.size(), frameWidth(canvas.width(), canvas.height())));
        return;
    }
    m_frameWorker = std::move(worker);
}

void BackdropController::frameWorkerDone()
{
    if (!m_frameWorker) return;
    if (m_frameWorker->thread.joinable()) m_frameWorker->thread.join();
    const std::unique_ptr<FrameWorker> done = std::move(m_frameWorker);
    if (done->canvas != m_frameCanvas) {
        // The canvas changed meanwhile: its own frame, made now or on a thread.
        updateFrame();
        return;
    }
    // Taken in place: the pixmap keeps the pixels where the worker made them.
    showFrame(done->canvas, QPixmap::fromImage(std::move(done->picture)));
}

namespace {

// The frame's pixels are transparent but for the border. They are kept in
// fresh memory where only the pages the border touches are ever written:
// untouched pages cost nothing, and reading them gives zero, a transparent
// pixel, without making them resident (the frame item reads only around the
// border). A canvas-sized frame thus takes a fraction of its full size. The
// pixels are exactly those drawn on a transparent pixmap.
QImage sparseFrameImage(int W, int H, int f)
{
    QImage image = freshimage::zeroed(W, H, QImage::Format_ARGB32_Premultiplied, freshimage::Pages::Sparse);
    if (image.isNull()) return QImage();
    const quint32 black = 0xFF000000u;  // opaque black, premultiplied
    for (int y = 0; y < H; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        if (y < f || y >= H - f) {
            std::fill(line, line + W, black);
        } else {
            std::fill(line, line + f, black);
            std::fill(line + W - f, line + W, black);
        }
    }
    return image;
}

// The frame drawn with a painter on a full transparent picture.
void drawFrame(QPaintDevice* device, int W, int H, int f)
{
    QPainter painter(device);
    painter.setPen(QPen(QColor(0, 0, 0), 1));
    for (int i = 0; i < f; ++i) {
        painter.drawLine(i, 0, i, H - 1);
        painter.drawLine(W - 1 - i, 0, W - 1 - i, H - 1);
        painter.drawLine(0, i, W - 1, i);
        painter.drawLine(0, H - 1 - i, W - 1, H - 1 - i);
    }
}

}  // namespace

QPixmap BackdropController::framePixmap(const QSize& size, int f)
{
    // Taken in place: the pixmap keeps the picture's pixels instead of copying them.
    return QPixmap::fromImage(frameImage(size, f));
}

QImage BackdropController::frameImage(const QSize& size, int f)
{
    if (f < 1) f = 1;
    const int W = size.width() + 2 * f, H = size.height() + 2 * f;
    // Too small to gain anything, or too narrow for a border: drawn plainly.
    if (W > 2 * f && H > 2 * f && qint64(W) * H >= (qint64(1) << 16)) {
        QImage sparse = sparseFrameImage(W, H, f);
        if (!sparse.isNull()) return sparse;
    }
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.fill(Qt::transparent);
    drawFrame(&image, W, H, f);
    return image;
}

QPixmap BackdropController::drawnFramePixmap(int W, int H, int f)
{
    QPixmap p(W, H);
    p.fill(QColor(0, 0, 0, 0));
    drawFrame(&p, W, H, f);
    return p;
}
