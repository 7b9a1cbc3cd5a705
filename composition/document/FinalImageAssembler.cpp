#include "document/FinalImageAssembler.h"

#include "document/BlingObject.h"
#include "memory/FreshImage.h"

#include <QGraphicsEffect>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTimerEvent>

#include <algorithm>

namespace {

// About the pixels of a band: a tenth of a second's work on the GUI thread
// on a busy machine, for the largest pictures drawn into it.
constexpr qint64 kBandPixels = 1 << 21;
// The largest shape or text drawn once a render into a picture of its own;
// a larger one is drawn in each band.
constexpr qint64 kPreparedPixels = qint64(1) << 24;

// Draws a picture item as it draws itself, without its cache, where it stood
// in the scene as the render began: Qt scales only what a band shows. It
// draws the item only while the item stands aside in its scene (aside, the
// effect that sets it aside, lives as long as that): an item deleted meanwhile
// is never looked at, and one taken out of the scene or given an effect of
// its own is not drawn by it. Its bounds are the item's as the render began,
// whatever becomes of the item.
class DrawnAs : public QGraphicsObject {
public:
    DrawnAs(QGraphicsItem* item, QGraphicsEffect* aside) : m_item(item), m_aside(aside), m_bounds(item->boundingRect())
    {
        setTransform(item->sceneTransform());
    }
    QRectF boundingRect() const override { return m_bounds; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override
    {
        if (m_aside && m_item->graphicsEffect() == m_aside && m_item->scene() == scene())
            m_item->paint(painter, option, widget);
    }

private:
    QGraphicsItem* m_item;
    QPointer<QGraphicsEffect> m_aside;
    QRectF m_bounds;
};

// A shape or a text as drawn once into a picture of its own, where it lies on
// the canvas. Its picture is given once the bands are about to be made,
// without a change of the scene: the stand-in's place and size are known from
// the start.
class DrawnOnce : public QGraphicsObject {
public:
    explicit DrawnOnce(const QSize& size) : m_size(size) {}
    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), QSizeF(m_size)); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        if (!m_picture.isNull()) painter->drawImage(QPointF(0, 0), m_picture);
    }
    void setPicture(QImage picture) { m_picture = std::move(picture); }

private:
    QSize m_size;
    QImage m_picture;
};

// An item standing aside while its stand-in draws it: the item is drawn
// nowhere, yet it stays visible and as opaque as it was, so that a change to
// it while the bands are made still reaches the scene's changes (Qt drops
// the updates of a hidden or transparent item without a word).
class StandingAside : public QGraphicsEffect {
protected:
    void draw(QPainter*) override {}
};

}  // namespace

FinalImageAssembler::FinalImageAssembler(BlingObject* document, QObject* parent)
    : QObject(parent), m_document(document ? document : BlingObject::instance())
{
    m_timerId = startTimer(0);
}

FinalImageAssembler::~FinalImageAssembler()
{
    endRender();
}

int FinalImageAssembler::bandRows(int width)
{
    return int(std::max<qint64>(1, kBandPixels / std::max(width, 1)));
}

void FinalImageAssembler::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timerId)
        calculateFinalImage();
    else
        QObject::timerEvent(event);
}

bool FinalImageAssembler::standsAside(const StoodIn& stood)
{
    return stood.aside && stood.item->graphicsEffect() == stood.aside;
}

bool FinalImageAssembler::isInScene(QGraphicsItem* item) const
{
    return item && m_scene && m_scene->items().contains(item);
}

void FinalImageAssembler::beginRender()
{
    if (m_timerId != -1) {
        killTimer(m_timerId);
        m_timerId = -1;
    }
    endRender();
    m_rendering = true;
    // What is being made elsewhere for the scene (a large backdrop) is in
    // the picture as it will be.
    emit m_document->aboutToRender();
    m_scene = m_document->scene();
    QGraphicsScene* scene = m_scene;
    const QRect canvas = m_document->canvasRect();
    m_selected = nullptr;
    m_editing.clear();
    m_stoodIn.clear();
    m_toPrepare.clear();
    m_preparedPicture = QImage();
    m_quietViews.clear();
    if (scene) {
        // The selection changes below reach no panel.
        m_sceneWasBlocked = scene->blockSignals(true);
        // The picture shows no text cursor, but the user's typing goes on after it.
        for (QGraphicsItem* item : scene->items()) {
            auto* text = dynamic_cast<QGraphicsTextItem*>(item);
            if (!text || text->textInteractionFlags() == Qt::NoTextInteraction) continue;
            m_editing.append({text, text->textInteractionFlags(), text->textCursor(), scene->focusItem() == text});
        }
        scene->clearFocus();  // ends any text editing display
        const QList<QGraphicsItem*> items = scene->selectedItems();
        if (!items.isEmpty()) m_selected = items.first();
        scene->clearSelection();  // no selection outline or handles in the picture
        for (const TextEditing& text : std::as_const(m_editing)) {
            // Nor the words selected for typing over.
            if (!text.item) continue;
            text.item->setTextInteractionFlags(Qt::NoTextInteraction);
            QTextCursor cursor = text.cursor;
            cursor.clearSelection();
            text.item->setTextCursor(cursor);
        }
        // Items that draw through a cache, and shapes and texts, are drawn by
        // stand-ins (below) while they stand aside: their caches, which the
        // views use, stay as they are. An item with an effect of its own is
        // drawn in each band as it is.
        const QTransform toPicture = QTransform::fromTranslate(-canvas.left(), -canvas.top());
        const QRect pictureRect(0, 0, canvas.right() - canvas.left() + 1, canvas.bottom() - canvas.top() + 1);
        for (QGraphicsItem* item : scene->items()) {
            if (item->parentItem() || !item->isVisible() || item->opacity() <= 0 || item->graphicsEffect()) continue;
            const QList<QGraphicsItem*> children = item->childItems();
            if (std::any_of(children.cbegin(), children.cend(), [](const QGraphicsItem* c) { return c->isVisible(); }))
                continue;
            const bool picture = dynamic_cast<QGraphicsPixmapItem*>(item) != nullptr;
            const QRect device = (item->sceneTransform() * toPicture).mapRect(item->boundingRect()).toAlignedRect();
            const bool shape = !picture && qint64(device.width()) * device.height() <= kPreparedPixels;
            if (!shape && (!picture || item->cacheMode() == QGraphicsItem::NoCache)) continue;
            const QRect lies = shape ? device.intersected(pictureRect) : QRect();
            if (shape && lies.isEmpty()) continue;
            auto* aside = new StandingAside;
            item->setGraphicsEffect(aside);
            QGraphicsObject* standIn = nullptr;
            if (shape) {
                standIn = new DrawnOnce(lies.size());
                standIn->setPos(QPointF(lies.topLeft()) + QPointF(canvas.topLeft()));
            } else {
                standIn = new DrawnAs(item, aside);
            }
            standIn->setZValue(item->zValue());
            standIn->setOpacity(item->opacity());
            scene->addItem(standIn);
            standIn->stackBefore(item);
            const StoodIn stood{item, aside, standIn, lies};
            m_stoodIn.append(stood);
            if (shape) m_toPrepare.append(stood);
        }
        // No view repaints (without its caches) while the bands are made.
        for (QGraphicsView* view : scene->views()) {
            if (!view->updatesEnabled()) continue;
            m_quietViews.append(view);
            view->setUpdatesEnabled(false);
        }
        scene->blockSignals(m_sceneWasBlocked);
    }

    const int width = canvas.right() - canvas.left() + 1;
    const int height = canvas.bottom() - canvas.top() + 1;
    // Where the scene paints nothing the picture is transparent: fresh
    // memory is, without a pass to clear it.
    m_picture = freshimage::zeroed(width, height, QImage::Format_ARGB32_Premultiplied, freshimage::Pages::Large);
    if (m_picture.isNull() && width > 0 && height > 0) {
        m_picture = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        m_picture.fill(Qt::transparent);
    }
    m_nextRow = 0;
}

bool FinalImageAssembler::prepareNext()
{
    if (m_preparedPicture.isNull()) {
        if (m_toPrepare.isEmpty()) return false;
        const StoodIn stood = m_toPrepare.takeFirst();
        if (!standsAside(stood) || !isInScene(stood.item) || !isInScene(stood.standIn)) return true;
        // The shape or text at the picture's resolution, where it lies on the canvas.
        QImage drawn(stood.lies.size(), QImage::Format_ARGB32_Premultiplied);
        if (drawn.isNull()) return true;
        drawn.fill(Qt::transparent);
        m_prepared = stood;
        m_preparedPicture = std::move(drawn);
        m_preparedRow = 0;
    }
    if (!standsAside(m_prepared) || !isInScene(m_prepared.item) || !isInScene(m_prepared.standIn)) {
        m_preparedPicture = QImage();
        return true;
    }
    // The next rows, the whole item drawn through them: what falls outside
    // costs little, and every row is drawn as the whole picture would be.
    const QRect canvas = m_document->canvasRect();
    const QRect& lies = m_prepared.lies;
    const int rows = std::min(bandRows(lies.width()), lies.height() - m_preparedRow);
    {
        QPainter painter(&m_preparedPicture);
        painter.setClipRect(QRect(0, m_preparedRow, lies.width(), rows));
        painter.setWorldTransform(m_prepared.item->sceneTransform() *
                                  QTransform::fromTranslate(-canvas.left() - lies.left(), -canvas.top() - lies.top()));
        QStyleOptionGraphicsItem option;
        option.rect = m_prepared.item->boundingRect().toRect();
        option.exposedRect = m_prepared.item->boundingRect();
        m_prepared.item->paint(&painter, &option, nullptr);
    }
    m_preparedRow += rows;
    if (m_preparedRow >= lies.height())
        static_cast<DrawnOnce*>(m_prepared.standIn.data())->setPicture(std::exchange(m_preparedPicture, QImage()));
    return true;
}

bool FinalImageAssembler::renderBand()
{
    if (!m_rendering || m_picture.isNull() || !m_scene) return false;
    // The shapes and texts first, each in steps of its own.
    if (prepareNext()) return true;
    const int height = m_picture.height();
    if (m_nextRow >= height) return false;
    const QRect canvas = m_document->canvasRect();
    const int rows = std::min(bandRows(m_picture.width()), height - m_nextRow);
    const QRectF band(0, m_nextRow, m_picture.width(), rows);
    {
        QPainter painter(&m_picture);
        m_scene->render(&painter, band, band.translated(canvas.left(), canvas.top()), Qt::IgnoreAspectRatio);
    }
    m_nextRow += rows;
    return m_nextRow < height;
}

int FinalImageAssembler::permille() const
{
    if (!m_rendering || m_picture.isNull()) return 1000;
    return int(qint64(m_nextRow) * 1000 / m_picture.height());
}

void FinalImageAssembler::endRender()
{
    if (!m_rendering) return;
    m_rendering = false;
    QGraphicsScene* scene = m_scene;
    const bool wasBlocked = scene && scene->blockSignals(true);
    // The stand-ins go, and every item that still stands aside steps back,
    // wherever it is now (one taken out of the scene meanwhile would be drawn
    // nowhere once put back). A deleted item took its effect with it, and an
    // effect given to an item meanwhile is its own.
    for (const StoodIn& stood : std::as_const(m_stoodIn)) {
        delete stood.standIn.data();
        if (standsAside(stood)) stood.item->setGraphicsEffect(nullptr);
    }
    m_stoodIn.clear();
    m_toPrepare.clear();
    m_prepared = {};
    m_preparedPicture = QImage();
    if (!scene) return;
    for (const QPointer<QWidget>& view : std::as_const(m_quietViews))
        if (view) view->setUpdatesEnabled(true);
    if (isInScene(m_selected)) {
        scene->clearSelection();
        m_selected->setSelected(true);
    }
    for (const TextEditing& text : std::as_const(m_editing)) {
        if (!text.item || text.item->scene() != scene) continue;
        text.item->setTextInteractionFlags(text.flags);
        text.item->setTextCursor(text.cursor);
        if (text.focused) text.item->setFocus(Qt::OtherFocusReason);
    }
    scene->blockSignals(wasBlocked);
    m_quietViews.clear();
    m_editing.clear();
    m_selected = nullptr;
}

void FinalImageAssembler::calculateFinalImage()
{
    beginRender();
    while (renderBand()) {
    }
    m_pixmap = QPixmap::fromImage(std::exchange(m_picture, QImage()), Qt::NoFormatConversion);
    endRender();
    emit done(m_pixmap);
}
