/*
 * Turns cut-out pictures into records with instance items in the scene, then flattens the
 * instances into one image for the document. New pictures, canvas changes and resets all end in
 * cutoutInstanceItemManipulated, which repaints that image and emits it. The order of m_instances
 * is the stacking order, front first. The same pointers sit in each record's own list, through
 * which they are deleted, so both lists must change together. The current record stays outside the
 * list model until storeCurrentCutout moves it to row 0.
 */
#include "scene/CutoutController.h"

#include "document/BlingObject.h"
#include "model/GmModel.h"
#include "model/SnSourceImage.h"

#include <QFileInfo>
#include <QGraphicsScene>
#include <QPainter>

#include <cmath>

namespace {
// Set by createInstance only; a controller built directly with the public constructor is not
// returned by instance().
CutoutController* theCutoutController = nullptr;

// QRect's right() is the last column inside the rectangle, hence the + 1: left 0 and right 399
// give 400.
int canvasW(const QRect& c)
{
    return c.right() - c.left() + 1;
}
int canvasH(const QRect& c)
{
    return c.bottom() - c.top() + 1;
}
}  // namespace

// --- record and instance ---------------------------------------------------------

void CutoutRecord::setImage(const QPixmap& picture, const QPoint& newOffset)
{
    pixmap = picture;
    offset = newOffset;
    for (CutoutInstanceItem* item : std::as_const(instances)) item->setImage(picture, QSizeF(-1, -1), newOffset);
}

// The slot travels to the base class as a string, so the compiler does not notice when
// cutoutInstanceItemManipulated is renamed.
CutoutInstanceItem::CutoutInstanceItem(QGraphicsScene* scene, CutoutController* controller, CutoutRecord* record)
    : BlingImageItem(scene, controller, SLOT(cutoutInstanceItemManipulated())), m_record(record)
{
    const QRect canvas = BlingObject::instance()->canvasRect();
    setBoundingArea(canvas);
    // Sizes follow the canvas: 400 x 300 allows at most 1200 x 900 and starts the geometry at 360
    // x 270.
    setMaximumSize(QSizeF(std::round(3.0 * canvasW(canvas)), std::round(3.0 * canvasH(canvas))));
    resetGeometry(QSizeF(std::round(0.9 * canvasW(canvas)), std::round(0.9 * canvasH(canvas))));
    setFlag(ItemIsMovable, false);
    // An instance starts without interaction; itemChange switches it on and off with the
    // selection.
    setInteractive(false);
}

void CutoutInstanceItem::canvasChanged(const QRect& newCanvas, const QRect& oldCanvas)
{
    setBoundingArea(newCanvas);
    setMaximumSize(QSizeF(std::round(3.0 * canvasW(newCanvas)), std::round(3.0 * canvasH(newCanvas))));
    setPos(mapToNewCanvas(pos(), newCanvas, oldCanvas));
    // One factor serves both axes, so a canvas that changes shape does not stretch the picture.
    const double f = canvasScaleFactor(newCanvas, oldCanvas);
    applyScale(true, f, f);
    applyMatrix();
}

QVariant CutoutInstanceItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // Qt asks this before the selection state changes and applies the value returned, so it must
    // go back unchanged. The base class does not see this change.
    if (change == ItemSelectedChange) {
        setInteractive(value.toBool());
        return value;
    }
    return BlingImageItem::itemChange(change, value);
}

// --- controller ---------------------------------------------------------------------

CutoutController* CutoutController::createInstance(QGraphicsScene* scene)
{
    // Once a controller exists, the scene argument of later calls is ignored.
    if (!theCutoutController) theCutoutController = new CutoutController(scene);
    return theCutoutController;
}

CutoutController* CutoutController::instance()
{
    return theCutoutController;
}

void CutoutController::destroyInstance()
{
    delete theCutoutController;
    theCutoutController = nullptr;
}

CutoutController::CutoutController(QGraphicsScene* scene, QObject* parent)
    : QAbstractListModel(parent), m_pixmapItem(new QGraphicsPixmapItem), m_scene(scene)
{
    m_pixmapItem->setZValue(4.0);
    if (scene) scene->addItem(m_pixmapItem);
    BlingObject* document = BlingObject::instance();
    connect(document, &BlingObject::canvasChanged, this, &CutoutController::canvasChangedSlot);
    connect(document, &BlingObject::blingReset, this, &CutoutController::reset);
    connect(this, &CutoutController::generatedImageChanged, document, &BlingObject::cutoutChangedSlot);
    if (scene) connect(scene, &QGraphicsScene::selectionChanged, this, &CutoutController::sceneSelectionChanged);
}

CutoutController::~CutoutController()
{
    if (theCutoutController == this) theCutoutController = nullptr;
    // Our own instance items only: the scene's other items are not ours.
    const QList<CutoutInstanceItem*> items = m_instances;
    m_instances.clear();
    m_selectedInstance = nullptr;
    QList<CutoutRecord*> records = m_cutouts;
    // The current record is not in m_cutouts, so it has to be added here or it would leak with its
    // instances.
    if (m_currentCutout) records.append(m_currentCutout);
    for (CutoutRecord* record : records) {
        qDeleteAll(record->instances);
        delete record;
    }
    m_cutouts.clear();
    m_currentCutout = nullptr;
    delete m_pixmapItem;
}

int CutoutController::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : m_cutouts.size();
}

QVariant CutoutController::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_cutouts.size() || role != Qt::DecorationRole) return QVariant();
    return thumbnail(m_cutouts.at(index.row())->pixmap);
}

QPixmap CutoutController::thumbnail(const QPixmap& picture)
{
    QPixmap thumb(85, 85);
    thumb.fill(Qt::white);
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0) return thumb;
    // The smaller ratio fits the whole picture into the square, and small pictures are enlarged.
    // For 170 x 100 the scale is min(0.5, 0.85) = 0.5, which gives 85 x 50 drawn at (0, 18).
    const double s = std::min(85.0 / picture.width(), 85.0 / picture.height());
    const int w = qRound(picture.width() * s), h = qRound(picture.height() * s);
    QPainter painter(&thumb);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(42 - (w - 1) / 2, 42 - (h - 1) / 2, w, h), picture);
    return thumb;
}

// Only the record moves into the model. Its instances stay in m_instances and in the scene, and go
// on being painted into the flattened image.
void CutoutController::storeCurrentCutout()
{
    if (!m_currentCutout) return;
    beginInsertRows(QModelIndex(), 0, 0);
    m_cutouts.prepend(m_currentCutout);
    endInsertRows();
    if (m_selectedInstance && m_selectedInstance->record() == m_currentCutout) m_selectedInstance = nullptr;
    m_currentCutout = nullptr;
}

// Shows either the live instances or the flattened picture, so that the same cut-outs are not
// drawn twice. Grab handles appear only on instances that are interactive.
void CutoutController::setInstancesVisible(bool on)
{
    for (CutoutInstanceItem* item : std::as_const(m_instances)) {
        item->setVisible(on);
        item->setGrabHandlesVisible(on && item->isInteractive());
    }
    m_pixmapItem->setVisible(!on);
    selectionSync();
}

void CutoutController::currentCutoutChangedSlot()
{
    GmModel* model = GmModel::current();
    if (!model || !model->photo()) return;
    QPoint offset;
    // Without a cut-out image the picture is null and the offset (0, 0). Both are still passed on,
    // so the current record does not keep an outdated picture.
    QPixmap picture = model->cutoutImage() ? model->cutoutImage()->trimmedPixmap(offset) : QPixmap();
    if (m_currentCutout)
        m_currentCutout->setImage(picture, offset);
    else
        newCurrentCutout(picture, offset, QFileInfo(model->photo()->fileName()).fileName());
    cutoutInstanceItemManipulated();
}

void CutoutController::newCurrentCutout(const QPixmap& picture, const QPoint& offset, const QString& name)
{
    if (m_currentCutout) storeCurrentCutout();
    auto* record = new CutoutRecord{picture, offset, name, {}};
    m_currentCutout = record;
    auto* item = new CutoutInstanceItem(m_scene, this, record);
    item->setImage(picture, QSizeF(-1, -1), offset);
    record->instances.append(item);
    item->setZValue(4.0);
    CutoutInstanceItem* first = m_instances.isEmpty() ? nullptr : m_instances.first();
    if (first && first->record() == record && qFuzzyCompare(first->pos().x() + 1, item->pos().x() + 1) &&
        qFuzzyCompare(first->pos().y() + 1, item->pos().y() + 1)) {
        item->setPos(QPointF(first->pos().toPoint()) + QPointF(30, 30));
    } else {
        const QRect canvas = BlingObject::instance()->canvasRect();
        // Whole-number division: a canvas from 0 to 399 by 0 to 299 gives the position (199, 149).
        item->setPos((canvas.left() + canvas.right()) / 2, (canvas.top() + canvas.bottom()) / 2);
    }
    m_instances.prepend(item);
    const int n = m_instances.size();
    // Restacks all instances so that the list order decides the depth. Four of them get 4.0, 3.75,
    // 3.5 and 3.25; the values always stay above 3.
    for (int i = 0; i < n; ++i) m_instances[i]->setZValue(4.0 - double(i) / n);
    cutoutInstanceItemManipulated();
    m_selectedInstance = item;
    selectionSync();
}

void CutoutController::canvasChangedSlot(const QRect& newRect, const QRect& oldRect)
{
    for (CutoutInstanceItem* item : std::as_const(m_instances)) item->canvasChanged(newRect, oldRect);
    cutoutInstanceItemManipulated();
}

void CutoutController::cutoutInstanceItemManipulated()
{
    QRectF r;
    // Each rectangle grows outwards to whole pixels before it is joined, so no partly covered edge
    // pixel is cut off.
    for (CutoutInstanceItem* item : std::as_const(m_instances)) r |= QRectF(item->sceneBoundingRect().toAlignedRect());
    const QRect whole = r.toAlignedRect();
    QImage image;
    if (!r.isNull()) image = QImage(whole.size(), QImage::Format_ARGB32);
    // The image is null when there are no instances, and also when its memory could not be
    // allocated.
    if (!image.isNull()) {
        // The number is a raw ARGB pixel whose alpha byte is 0, so places that no instance covers
        // stay transparent.
        image.fill(0x13);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Instances paint in scene coordinates; this shift puts the top left of their common
        // rectangle on image pixel (0, 0).
        painter.translate(-whole.left(), -whole.top());
        // Runs from back to front, because the first instance in the list must be painted last to
        // lie on top.
        for (qsizetype i = m_instances.size() - 1; i >= 0; --i) m_instances[i]->renderInto(&painter);
    }
    const QPoint topLeft = r.isNull() ? QPoint(0, 0) : whole.topLeft();
    m_pixmapItem->setPixmap(QPixmap::fromImage(image));
    m_pixmapItem->setPos(topLeft);
    emit generatedImageChanged(image, topLeft);
}

void CutoutController::imageProcessed(const QImage& image)
{
    // Replaces only the displayed picture and keeps its position. The next
    // cutoutInstanceItemManipulated overwrites it.
    m_pixmapItem->setPixmap(QPixmap::fromImage(image));
}

void CutoutController::sceneSelectionChanged()
{
    if (m_syncing || !m_instancesSelectable || !m_scene) return;
    const QList<QGraphicsItem*> selected = m_scene->selectedItems();
    m_selectedInstance = selected.isEmpty() ? nullptr : dynamic_cast<CutoutInstanceItem*>(selected.first());
    emit selectedCutoutInstanceItemChanged();
}

void CutoutController::selectionSync()
{
    // Changing flags and selection can make the scene call sceneSelectionChanged at once; this
    // flag makes it return early, so m_selectedInstance is not overwritten midway.
    m_syncing = true;
    for (CutoutInstanceItem* item : std::as_const(m_instances)) {
        item->setFlag(QGraphicsItem::ItemIsSelectable, m_instancesSelectable);
        item->setSelected(false);
    }
    if (m_instancesSelectable && m_selectedInstance) {
        m_selectedInstance->setSelected(true);
        emit selectedCutoutInstanceItemChanged();
    }
    m_syncing = false;
}

void CutoutController::reset()
{
    // The shared pointers are dropped before the items are deleted, so nothing called during the
    // deletion can reach a dead instance through them.
    m_selectedInstance = nullptr;
    m_instances.clear();
    if (m_currentCutout) {
        qDeleteAll(m_currentCutout->instances);
        m_currentCutout->instances.clear();
        delete m_currentCutout;
        m_currentCutout = nullptr;
    }
    if (!m_cutouts.isEmpty()) {
        // The last row is inclusive. The check for an empty list above avoids announcing the
        // invalid range 0 to -1.
        beginRemoveRows(QModelIndex(), 0, m_cutouts.size() - 1);
        for (CutoutRecord* record : std::as_const(m_cutouts)) {
            qDeleteAll(record->instances);
            delete record;
        }
        m_cutouts.clear();
        endRemoveRows();
    }
    // With no instances left this emits a null image at (0, 0), which also empties the displayed
    // picture.
    cutoutInstanceItemManipulated();
}
