#include "items/Backdrop.h"

#include "document/BlingObject.h"
#include "jobs/BackgroundJob.h"
#include "memory/FreshImage.h"

#include <QGraphicsScene>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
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
// The rows of a backdrop composed between two looks at its stop: a few
// milliseconds of work on the widest canvas.
constexpr int kComposeBandRows = 64;
// The rows of a frame made between two looks at its stop.
constexpr int kFrameBandRows = 256;

std::atomic<bool> backdropWorkHeld{false};
std::atomic<int> backdropWorkHeldNow{0};

// The tests' hook, called as each band of a backdrop or a frame begins.
std::mutex bandHookMutex;
std::function<void(BackdropController::BandOf)> bandHook;

std::function<void(BackdropController::BandOf)> currentBandHook()
{
    const std::lock_guard<std::mutex> lock(bandHookMutex);
    return bandHook;
}

// Where a backdrop or frame made on a thread waits while tests hold such
// work, whatever its stop says.
void waitWhileBackdropWorkHeld()
{
    if (!backdropWorkHeld.load()) return;
    ++backdropWorkHeldNow;
    while (backdropWorkHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --backdropWorkHeldNow;
}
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
// the number it was asked for under, and the work, which holds the picture
// it made. The work shares what it reads and owns what it makes, so that it
// may be given up and left to end on its thread (a BackgroundJob).
struct BackdropController::Worker {
    quint64 number = 0;
    QSize canvas;
    std::unique_ptr<BackgroundJob> work;
};

// A frame made on a thread of its own, the same way: the canvas it was made
// for, and the work that holds its picture.
struct BackdropController::FrameWorker {
    QRect canvas;
    std::unique_ptr<BackgroundJob> work;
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
    // A render in steps waits for the composition on its thread.
    connect(BlingObject::instance(), &BlingObject::workForTheSceneAsked, this, [this](bool* underWay) {
        if (m_composingFor != 0 && m_worker) *underWay = true;
    });
}

BackdropController::~BackdropController()
{
    // A composition or a frame still being made is given up, not waited
    // for: it ends on its own thread soon after, touching nothing of ours.
    m_worker.reset();
    m_frameWorker.reset();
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

QImage BackdropController::composedPicture(const QImage& picture, const QColor& colour, int w, int h,
                                           const JobControl& control)
{
    if (w <= 0 || h <= 0 || control.stopped()) return QImage();
    const QImage scaled = picture.isNull() ? QImage()
                                           : picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // An opaque picture stretched over the whole canvas hides the colour: no
    // canvas-sized fill to make and paint over.
    if (!picture.isNull() && picture.format() == QImage::Format_RGB32) return control.stopped() ? QImage() : scaled;
    const QImage::Format format = colour.alpha() == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    QImage p = freshimage::zeroed(w, h, format, freshimage::Pages::Large);
    if (p.isNull()) p = QImage(w, h, format);
    if (p.isNull()) return p;
    // The colour's pixel in the picture's format, as a fill of the whole
    // picture would write it.
    QImage one(1, 1, format);
    one.fill(colour);
    const quint32 pixel = *reinterpret_cast<const quint32*>(one.constScanLine(0));
    uchar* const bits = p.bits();
    const qsizetype stride = p.bytesPerLine();
    // Each band filled, then the picture drawn over it: the pixels of one
    // fill and one draw of the whole.
    QPainter painter;
    if (!scaled.isNull()) painter.begin(&p);
    const std::function<void(BandOf)> hook = currentBandHook();
    for (int first = 0; first < h; first += kComposeBandRows) {
        if (control.stopped()) return QImage();
        if (hook) hook(BandOf::Backdrop);
        const int rows = std::min(kComposeBandRows, h - first);
        for (int y = first; y < first + rows; ++y) {
            auto* line = reinterpret_cast<quint32*>(bits + y * stride);
            std::fill(line, line + w, pixel);
        }
        if (!scaled.isNull()) painter.drawImage(QPoint(0, first), scaled, QRect(0, first, w, rows));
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
    // The picture is shared, not copied: nothing draws into a backdrop. The
    // work holds its own reference to it.
    const QImage picture = m_backdropPixmap.toImage();
    const QColor colour = m_backgroundColour;
    worker->work = std::make_unique<BackgroundJob>([picture, colour, w, h](const JobControl& control, QString&) {
        waitWhileBackdropWorkHeld();
        return composedPicture(picture, colour, w, h, control);
    });
    const quint64 number = worker->number;
    worker->work->whenDone(this, [this, number] { workerDone(number); });
    m_worker = std::move(worker);
}

void BackdropController::workerDone(quint64 number)
{
    // Taken already, by a render that needed it.
    if (!m_worker || m_worker->number != number || !m_worker->work->isDone()) return;
    const std::unique_ptr<Worker> done = std::move(m_worker);
    const QImage picture = done->work->takeImage();
    if (m_composingFor == 0) return;  // composed here since
    if (done->number == m_composingFor) {
        m_composingFor = 0;
        show(QPixmap::fromImage(picture, Qt::NoFormatConversion), done->canvas);
        return;
    }
    const QRect now = BlingObject::instance()->canvasRect();
    startWorker(now.right() - now.left() + 1, now.bottom() - now.top() + 1);
}

void BackdropController::finishComposing()
{
    if (m_composingFor == 0) return;
    // A composition still under way is given up: nothing here waits for its thread.
    const std::unique_ptr<Worker> worker = std::move(m_worker);
    QSize canvas;
    QImage picture;
    if (worker && worker->number == m_composingFor && worker->work->isDone()) {
        canvas = worker->canvas;
        picture = worker->work->takeImage();
    }
    if (picture.isNull()) {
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
        showFrame(canvas, QPixmap());
        // A worker that runs on is followed by one for this canvas, once it ends.
        if (!m_frameWorker) startFrameWorker(canvas);
    } else if (f > 0) {
        showFrame(canvas, framePixmap(canvas.size(), f));
    } else {
        showFrame(canvas, QPixmap());
    }
}

void BackdropController::showFrame(const QRect& canvas, const QPixmap& picture)
{
    // The frame lies just outside the canvas, where no render draws: it is
    // shown in the views without counting as a change of the composition.
    // One made on its thread arrives whenever it is done, after a save or
    // while one renders, and would have it render again for nothing.
    const int f = frameWidth(canvas.width(), canvas.height());
    BlingObject::instance()->showWithoutChange(m_scene, [&] {
        m_frameItem->setFrame(picture, f);
        if (!picture.isNull()) m_frameItem->setPos(canvas.left() - f, canvas.top() - f);
    });
}

void BackdropController::startFrameWorker(const QRect& canvas)
{
    auto worker = std::make_unique<FrameWorker>();
    worker->canvas = canvas;
    const QSize size = canvas.size();
    worker->work = std::make_unique<BackgroundJob>([size](const JobControl& control, QString&) {
        waitWhileBackdropWorkHeld();
        return frameImage(size, frameWidth(size.width(), size.height()), control);
    });
    worker->work->whenDone(this, [this] { frameWorkerDone(); });
    m_frameWorker = std::move(worker);
}

void BackdropController::frameWorkerDone()
{
    if (!m_frameWorker || !m_frameWorker->work->isDone()) return;
    const std::unique_ptr<FrameWorker> done = std::move(m_frameWorker);
    if (done->canvas != m_frameCanvas) {
        // The canvas changed meanwhile: its own frame, made now or on a thread.
        updateFrame();
        return;
    }
    // Taken in place: the pixmap keeps the pixels where the worker made them.
    showFrame(done->canvas, QPixmap::fromImage(done->work->takeImage()));
}

void BackdropController::setBandHookForTests(std::function<void(BandOf work)> hook)
{
    const std::lock_guard<std::mutex> lock(bandHookMutex);
    bandHook = std::move(hook);
}

void BackdropController::holdForTests(bool hold)
{
    backdropWorkHeld.store(hold);
}

int BackdropController::heldForTests()
{
    return backdropWorkHeldNow.load();
}

namespace {

// The frame's pixels are transparent but for the border. They are kept in
// fresh memory where only the pages the border touches are ever written:
// untouched pages cost nothing, and reading them gives zero, a transparent
// pixel, without making them resident (the frame item reads only around the
// border). A canvas-sized frame thus takes a fraction of its full size. The
// pixels are exactly those drawn on a transparent pixmap.
QImage sparseFrameImage(int W, int H, int f, const JobControl& control)
{
    QImage image = freshimage::zeroed(W, H, QImage::Format_ARGB32_Premultiplied, freshimage::Pages::Sparse);
    if (image.isNull()) return QImage();
    const quint32 black = 0xFF000000u;  // opaque black, premultiplied
    const std::function<void(BackdropController::BandOf)> hook = currentBandHook();
    for (int y = 0; y < H; ++y) {
        if (y % kFrameBandRows == 0) {
            if (control.stopped()) return QImage();
            if (hook) hook(BackdropController::BandOf::Frame);
        }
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

QImage BackdropController::frameImage(const QSize& size, int f, const JobControl& control)
{
    if (f < 1) f = 1;
    const int W = size.width() + 2 * f, H = size.height() + 2 * f;
    // Too small to gain anything, or too narrow for a border: drawn plainly.
    if (W > 2 * f && H > 2 * f && qint64(W) * H >= (qint64(1) << 16)) {
        QImage sparse = sparseFrameImage(W, H, f, control);
        if (!sparse.isNull()) return sparse;
    }
    if (control.stopped()) return QImage();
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
