#include "items/ImageItem.h"

#include "items/CutoutState.h"

#include <QGraphicsScene>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
CutoutStateAccess* g_access = nullptr;
}

namespace cutoutState {
void setAccess(CutoutStateAccess* access)
{
    g_access = access;
}
CutoutStateAccess* access()
{
    return g_access;
}
}  // namespace cutoutState

ImageItem::ImageItem(QGraphicsScene* scene, const QPixmap& pixmap) : QGraphicsPixmapItem(), BlingItem(this, scene)
{
    if (scene) scene->addItem(this);
    setUp(pixmap);
    // At most a quarter of the visible width or height, centred in it.
    const QRectF v = placementRect();
    // The picture's own rectangle: Qt 6 widens a smoothly drawn pixmap's
    // bounding rectangle by half a pixel on every side.
    const QRectF b = mapRectToScene(itemRect());
    if (b.width() > 0 && b.height() > 0) {
        const double f = 0.25 * std::min(v.width() / b.width(), v.height() / b.height());
        scaleItem(f, f);
        setPos(pos() + v.center() - mapRectToScene(itemRect()).center());
    }
    finishNewItem();
}

ImageItem::ImageItem(const ImageItem& other)
    : QGraphicsPixmapItem(),
      BlingItem(other, this),
      m_sourcePixmap(other.m_sourcePixmap),
      m_overlayColour(other.m_overlayColour),
      m_overlayOpacity(other.m_overlayOpacity)
{
    if (itemScene()) itemScene()->addItem(this);
    setUp(other.m_sourcePixmap);
    setPos(other.pos());
    setZValue(other.zValue());
    setFlags(other.flags());
    setTransform(other.transform());
    setOverlayColour(m_overlayColour);
    setOverlayOpacity(m_overlayOpacity);
    finishNewItem();
}

void ImageItem::setUp(const QPixmap& pixmap)
{
    setTransformationMode(Qt::SmoothTransformation);
    setFlag(ItemIsSelectable);
    setFlag(ItemSendsGeometryChanges);
    // Repaints of the view draw an unchanged picture from a copy at screen
    // resolution instead of scaling the whole picture again.
    setCacheMode(DeviceCoordinateCache);
    setPixmap(pixmap);
    m_sourcePixmap = pixmap;
    addDragHandle();
    addScaleHandle();
    addRotateHandle();
}

ImageItem::~ImageItem()
{
    if (QGraphicsScene* s = scene()) s->update();
}

QRectF ImageItem::itemRect() const
{
    return QRectF(0, 0, pixmap().width(), pixmap().height());
}

double ImageItem::canvasScaleFactor(const QRect& newCanvas, const QRect& oldCanvas) const
{
    return std::sqrt((canvasHeight(newCanvas) / canvasHeight(oldCanvas)) *
                     (canvasWidth(newCanvas) / canvasWidth(oldCanvas)));
}

void ImageItem::showCurrentPixmap()
{
    setPixmap(m_overlayOpacity == 0.0f ? m_sourcePixmap : overlaidPixmap());
    update();
}

void ImageItem::setOverlayColour(const QColor& colour)
{
    m_overlayColour = colour;
    showCurrentPixmap();
}

void ImageItem::setOverlayOpacity(float opacity)
{
    m_overlayOpacity = opacity;
    showCurrentPixmap();
}

QPixmap ImageItem::overlaidPixmap() const
{
    if (m_sourcePixmap.isNull()) return QPixmap();
    QImage p(m_sourcePixmap.size(), QImage::Format_ARGB32);
    p.fill(QColor(m_overlayColour.red(), m_overlayColour.green(), m_overlayColour.blue(), 255));
    {
        QPainter painter(&p);
        painter.setOpacity(1.0 - m_overlayOpacity);
        painter.drawPixmap(0, 0, m_sourcePixmap);
    }
    // The cut-out's transparent pixels stay transparent.
    const QImage alpha = m_sourcePixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < p.height(); ++y) {
        QRgb* out = reinterpret_cast<QRgb*>(p.scanLine(y));
        const QRgb* in = reinterpret_cast<const QRgb*>(alpha.constScanLine(y));
        for (int x = 0; x < p.width(); ++x) out[x] = qRgba(qRed(out[x]), qGreen(out[x]), qBlue(out[x]), qAlpha(in[x]));
    }
    return QPixmap::fromImage(p);
}

void ImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    painter->save();
    painter->setOpacity(painter->opacity() * itemOpacity());
    QGraphicsPixmapItem::paint(painter, option, widget);
    painter->restore();
}

QVariant ImageItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    return handleItemChange(change, value);
}

// --- CutoutItem ---------------------------------------------------------------

CutoutItem::CutoutItem(QGraphicsScene* scene, const QPixmap& pixmap, SavedCutoutState* state)
    : ImageItem(scene, pixmap), m_savedState(state)
{
    CutoutStateAccess* access = cutoutState::access();
    if (access && state) {
        m_offset = access->offset(state);
        access->setItem(state, this);
    }
}

CutoutItem::CutoutItem(const CutoutItem& other, SavedCutoutState* stateCopy)
    : ImageItem(other), m_savedState(stateCopy), m_offset(other.m_offset)
{
    // The clone shows the same picture as its source, so it sits at the
    // source's place in the photograph whatever offset the copied record
    // starts with: an edit of the clone moves it from there.
    if (CutoutStateAccess* access = cutoutState::access(); access && stateCopy) access->setItem(stateCopy, this);
}

CutoutItem::~CutoutItem()
{
    if (CutoutStateAccess* access = cutoutState::access(); access && m_savedState) access->destroy(m_savedState);
}

BlingItem* CutoutItem::clone()
{
    CutoutStateAccess* access = cutoutState::access();
    SavedCutoutState* copy = access && m_savedState ? access->copy(m_savedState) : nullptr;
    return new CutoutItem(*this, copy);
}

void CutoutItem::replacePixmap(const QPixmap& pixmap, SavedCutoutState* state)
{
    // The edited cut-out's trimmed box may start elsewhere in the photograph:
    // the item moves by that change, through its own scale and rotation, so
    // that every pixel the edit left alone stays where it was on the canvas.
    CutoutStateAccess* access = cutoutState::access();
    if (access && state) {
        const QPoint offset = access->offset(state);
        const QPointF shift = mapToParent(QPointF(offset - m_offset)) - mapToParent(QPointF(0, 0));
        m_offset = offset;
        setPos(pos() + shift);
    }
    // The picture changes first, so the handles land on the new rectangle.
    m_sourcePixmap = pixmap;
    setOverlayColour(m_overlayColour);
    updateHandles();
}
