/*
 * Shows a picture that the user moves, turns and scales with three grab handles, which are scene
 * items of their own. A drag ends in one of the ...Grabbed methods, which changes the position or
 * the stored angle and scale factors; applyMatrix then makes the transform from the latter. Both
 * kinds of change come back through itemChange, which limits the position, moves the handles along
 * and, for a transform, starts the timer. The picture lies around the item's origin, so turning
 * and scaling leave its centre in place. paint keeps a reduced copy, which setImage and applyScale
 * mark as out of date.
 */
#include "items/BlingImageItem.h"

#include "document/BlingObject.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
const QString kScale = QStringLiteral(":/images/kiv/cursors32pix/scale.png");
const QString kRotate = QStringLiteral(":/images/kiv/cursors32pix/rotate.png");
const QString kTranslate = QStringLiteral(":/images/kiv/cursors32pix/translate.png");
}  // namespace

BlingImageItem::BlingImageItem(QGraphicsScene* scene, QObject* receiver, const char* slot)
    : QGraphicsPixmapItem(), BlingItem(this, scene)
{
    if (scene) scene->addItem(this);
    // Without this flag Qt sends no position or transform changes to itemChange, and the handles
    // would stay behind.
    setFlag(ItemSendsGeometryChanges);
    if (receiver && slot) {
        QObject::connect(&m_timer, SIGNAL(timeout()), receiver, slot);
        m_hasReceiver = true;
    }
    setTransformationMode(Qt::SmoothTransformation);
    m_scaleHandle = new BlingGrabHandle<BlingImageItem>(handles::handlePixmap(kScale), scene, this,
                                                        &BlingImageItem::scaleGrabbed, QPoint(-16, -16));
    m_scaleHandle->setZValue(13);
    setRotatable(true);
    m_translateHandle = new BlingGrabHandle<BlingImageItem>(handles::handlePixmap(kTranslate), scene, this,
                                                            &BlingImageItem::translateGrabbed, QPoint(-16, -16));
    m_translateHandle->setZValue(10);
    setImage(QPixmap(), QSizeF(-1, -1), QPoint(0, 0));
}

BlingImageItem::~BlingImageItem()
{
    delete m_rotateHandle;
    delete m_scaleHandle;
    delete m_translateHandle;
}

void BlingImageItem::setGrabHandlesVisible(bool visible)
{
    for (QGraphicsItem* handle :
         {static_cast<QGraphicsItem*>(m_rotateHandle), static_cast<QGraphicsItem*>(m_scaleHandle),
          static_cast<QGraphicsItem*>(m_translateHandle)})
        if (handle) handle->setVisible(visible);
}

// Takes the position and transform as arguments because itemChange calls it before the item has
// them. The handles go to the picture's lower left (rotate), lower right (scale) and upper left
// (translate) corners.
void BlingImageItem::placeGrabHandles(const QPointF& position, const QTransform& t)
{
    const QPointF o = offset();
    const double w = pixmap().width(), h = pixmap().height();
    if (m_rotateHandle) m_rotateHandle->setPos(position + t.map(QPointF(o.x(), o.y() + h)));
    if (m_scaleHandle) m_scaleHandle->setPos(position + t.map(QPointF(o.x() + w, o.y() + h)));
    if (m_translateHandle) m_translateHandle->setPos(position + t.map(o));
}

void BlingImageItem::setImage(const QPixmap& pixmap, const QSizeF& fitSize, const QPoint& position)
{
    // The old picture's width and offset must be read before setPixmap and setOffset replace them.
    const bool hadPicture = this->pixmap().width() != 0;
    const QPointF oldOffset = offset();
    setPixmap(pixmap);
    m_cacheDirty = true;
    if (pixmap.isNull() || pixmap.width() == 0) {
        setGrabHandlesVisible(false);
    } else {
        setGrabHandlesVisible(isVisible() && m_interactive);
        if (fitSize.width() >= 0 && fitSize.height() >= 0) {
            resetGeometry(fitSize);
        } else if (hadPicture && m_userMoved) {
            // The new picture takes the place of the old one.
            const QPointF newOffset(-pixmap.width() / 2, -pixmap.height() / 2);
            setOffset(newOffset);
            // Position minus offset is where a picture's centre lies, so the shift is the way from
            // the old centre to the new one. A 100 x 100 picture at (0, 0) and a 60 x 60 one at
            // (20, 20) both have theirs at (50, 50): the item stays put.
            const QPointF shift = (QPointF(position) - newOffset) - (QPointF(m_lastPosition) - oldOffset);
            setPos(pos() + transform().map(shift));
            // setPos reports nothing when the position is unchanged, yet the corners have moved if
            // the size differs.
            placeGrabHandles(pos(), transform());
        } else {
            const QRect canvas = BlingObject::instance()->canvasRect();
            const double factor = double(0.4f);
            // A picture the user has not moved is fitted into 0.4 of the canvas each way: 400 x
            // 200 on a canvas of 1000 x 500.
            resetGeometry(QSizeF(std::round(canvasWidth(canvas) * factor), std::round(canvasHeight(canvas) * factor)));
        }
    }
    m_lastPosition = position;
}

void BlingImageItem::resetGeometry(const QSizeF& fitSize)
{
    m_rotation = 0;
    m_userMoved = false;
    const double w = pixmap().width(), h = pixmap().height();
    if (fitSize.isValid() && w > 0 && h > 0) {
        // The smaller ratio lets the whole picture fit undistorted: 200 x 100 into 100 x 100 gives
        // min(0.5, 1) = 0.5.
        m_scaleX = m_scaleY = std::min(fitSize.width() / w, fitSize.height() / h);
    } else {
        m_scaleX = m_scaleY = 1.0;
    }
    setOffset(-w * 0.5, -h * 0.5);
    const QRect canvas = BlingObject::instance()->canvasRect();
    // QRect's right and bottom are the last pixel inside and the division is of whole numbers: a
    // canvas 800 wide from 0 has its centre at 399.
    setPos((canvas.left() + canvas.right()) / 2, (canvas.top() + canvas.bottom()) / 2);
    // Factors of 1 change nothing by themselves; the call brings the fitted scale down to the
    // maximum size.
    applyScale(true, 1, 1);
    applyMatrix();
    placeGrabHandles(pos(), transform());
}

void BlingImageItem::setInteractive(bool on)
{
    setFlag(ItemIsMovable, on);
    setGrabHandlesVisible(isVisible() && on);
    m_interactive = on;
}

void BlingImageItem::setRotatable(bool on)
{
    if (on && !m_rotateHandle) {
        m_rotateHandle = new BlingGrabHandle<BlingImageItem>(handles::handlePixmap(kRotate), itemScene(), this,
                                                             &BlingImageItem::rotateGrabbed);
        m_rotateHandle->setZValue(9);
    } else if (!on && m_rotateHandle) {
        delete m_rotateHandle;
        m_rotateHandle = nullptr;
        // With no handle left to turn it back, the picture returns to upright.
        m_rotation = 0;
        applyMatrix();
    }
}

void BlingImageItem::setBoundingArea(const QRect& r)
{
    // The 1 makes up for QRect's right and bottom being the last pixel inside. An empty rectangle
    // gives no width or height here, which itemChange takes as no limit.
    m_boundingArea = QRectF(r.x(), r.y(), r.right() - r.left() + 1, r.bottom() - r.top() + 1);
}

// Qt applies the operation added last first, so the picture is scaled along its own sides and then
// turned, and never sheared.
void BlingImageItem::applyMatrix()
{
    QTransform t;
    t.rotate(m_rotation);
    t.scale(m_scaleX, m_scaleY);
    setTransform(t);
}

// Multiplies the current scale by the factors, a negative one mirroring the picture. Only the
// stored values change; the caller has to call applyMatrix to show them.
void BlingImageItem::applyScale(bool uniform, double fx, double fy)
{
    m_cacheDirty = true;
    double ax = std::abs(fx), ay = std::abs(fy);
    if (m_maximumSize.width() > 0 && m_maximumSize.height() > 0 && pixmap().width() > 0 && pixmap().height() > 0) {
        // The largest factor the maximum size still allows. A picture 100 wide at scale 2 with a
        // maximum of 300 gives 1.5, so a factor of -4 becomes -1.5 and the scale -3.
        const double limitX = std::abs(m_maximumSize.width() / (pixmap().width() * m_scaleX));
        const double limitY = std::abs(m_maximumSize.height() / (pixmap().height() * m_scaleY));
        ax = std::min(ax, limitX);
        ay = std::min(ay, limitY);
    }
    if (uniform) ax = ay = std::min(ax, ay);
    const double nx = m_scaleX * (fx < 0 ? -ax : ax);
    const double ny = m_scaleY * (fy < 0 ? -ay : ay);
    // Both scales are refused if either comes too near zero, since a flat picture's transform
    // could not be inverted to map the pointer back.
    if (std::abs(nx) > 0.001 && std::abs(ny) > 0.001) {
        m_scaleX = nx;
        m_scaleY = ny;
    }
}

void BlingImageItem::translateGrabbed(const QPointF& p, Qt::KeyboardModifiers)
{
    m_userMoved = true;
    // Moves the item by the distance from its upper left corner to the pointer, so the corner
    // lands on it unless itemChange holds it back.
    setPos(pos() + p - mapToScene(offset()));
}

void BlingImageItem::rotateGrabbed(const QPointF& p, Qt::KeyboardModifiers modifiers)
{
    m_userMoved = true;
    const QPointF c = mapToScene(QPointF(0, 0));
    const double a = std::atan2(p.y() - c.y(), p.x() - c.x());
    if (modifiers & Qt::ShiftModifier) {
        // With Shift the pointer's direction from the centre becomes the angle itself, rounded to
        // a sixteenth of a turn: 50 degrees is 2.2 sixteenths, so 2, which gives 45.
        m_rotation = std::floor(a / (2 * std::numbers::pi) * 16 + 0.5) * 22.5;
    } else {
        const QPointF o = offset();
        const QPointF k = mapToScene(QPointF(o.x(), o.y() + pixmap().height() - 1));
        // Otherwise the picture turns by the angle between its lower left corner and the pointer,
        // which brings that corner under the pointer's direction.
        m_rotation += (a - std::atan2(k.y() - c.y(), k.x() - c.x())) * 180 / std::numbers::pi;
    }
    applyMatrix();
}

void BlingImageItem::scaleGrabbed(const QPointF& p, Qt::KeyboardModifiers modifiers)
{
    m_userMoved = true;
    // In item coordinates the present turn and scale are already taken out, so the ratios below
    // are factors on the current scale: 1 leaves it, 2 doubles it.
    const QPointF m = mapFromScene(p);
    const QPointF o = offset();
    const QPointF corner(pixmap().width() - 1 + o.x(), pixmap().height() - 1 + o.y());
    double fx = m.x() / corner.x();
    double fy = m.y() / corner.y();
    const bool shift = modifiers & Qt::ShiftModifier;
    if (!shift) {
        // The larger size counts for both directions while each keeps its sign: -0.5 and 2 become
        // -2 and 2, a mirrored picture twice as large.
        const double larger = std::max(std::abs(fx), std::abs(fy));
        fx = fx < 0 ? -larger : larger;
        fy = fy < 0 ? -larger : larger;
    }
    applyScale(!shift, fx, fy);
    applyMatrix();
}

void BlingImageItem::renderInto(QPainter* painter)
{
    const QRectF b = boundingRect();
    if (b.width() <= 0 || b.height() <= 0) return;
    painter->save();
    // Combined with the painter's own transform, so that the caller may have scaled or shifted its
    // target.
    painter->setWorldTransform(sceneTransform(), true);
    QStyleOptionGraphicsItem option;
    paint(painter, &option, nullptr);
    painter->restore();
}

QRectF BlingImageItem::itemRect() const
{
    return QRectF(0, 0, pixmap().width(), pixmap().height());
}

double BlingImageItem::canvasScaleFactor(const QRect& newCanvas, const QRect& oldCanvas) const
{
    // The geometric mean of the two ratios: a canvas four times as wide and equally high gives 2.
    return std::sqrt((canvasHeight(newCanvas) / canvasHeight(oldCanvas)) *
                     (canvasWidth(newCanvas) / canvasWidth(oldCanvas)));
}

void BlingImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    const QPixmap& pm = pixmap();
    if (isSelected() || pm.width() == 0 || pm.height() == 0) {
        QGraphicsPixmapItem::paint(painter, option, widget);
        return;
    }
    const QPointF o = offset();
    const QPointF left = mapToScene(o), right = mapToScene(o + QPointF(pm.width(), 0));
    // The scale in the scene, measured along the top edge, so turning the picture does not change
    // it and the copy can be kept.
    const double s = QLineF(left, right).length() / pm.width();
    if (!(s > 0 && s <= 1)) {
        QGraphicsPixmapItem::paint(painter, option, widget);
        return;
    }
    // A shrunken picture is reduced once, smoothly, at scene resolution.
    if (m_cacheDirty || m_displayCache.isNull()) {
        m_displayCache = QImage(int(std::round(pm.width() * s)), int(std::round(pm.height() * s)),
                                QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, which would show through the transparent parts of
        // the picture.
        m_displayCache.fill(Qt::transparent);
        QPainter cachePainter(&m_displayCache);
        cachePainter.setRenderHint(QPainter::SmoothPixmapTransform);
        cachePainter.scale(s, s);
        cachePainter.drawPixmap(0, 0, pm);
        cachePainter.end();
        m_cacheDirty = false;
    }
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, transformationMode() == Qt::SmoothTransformation);
    painter->translate(o);
    // Undoes the reduction, as the item's transform applies it again: at 0.25 a picture 1000 wide
    // has a copy 250 wide, drawn 4 times larger and then at a quarter, so pixel for pixel in the
    // scene.
    painter->scale(1 / s, 1 / s);
    painter->drawImage(0, 0, m_displayCache);
    painter->restore();
}

QVariant BlingImageItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    switch (change) {
    case ItemPositionChange:
        if (scene()) {
            QPointF p = value.toPointF();
            const QRectF a = m_boundingArea;
            if (a.width() > 0 && a.height() > 0 && !a.contains(p)) {
                p.setX(std::clamp(p.x(), a.left(), a.left() + a.width()));
                p.setY(std::clamp(p.y(), a.top(), a.top() + a.height()));
            }
            placeGrabHandles(p, transform());
            // Qt moves the item to the value returned here, so the limited position replaces the
            // one asked for.
            return p;
        }
        break;
    case ItemTransformChange:
        if (scene()) {
            placeGrabHandles(pos(), value.value<QTransform>());
            if (m_hasReceiver) m_timer.start();
        }
        break;
    // The handles are not hidden with the item by Qt, and a picture that is not interactive must
    // not get them back when shown.
    case ItemVisibleChange: setGrabHandlesVisible(value.toBool() && m_interactive); break;
    default: break;
    }
    return value;
}
