#include "document/FinalImageAssembler.h"

#include "document/BlingObject.h"
#include "memory/FreshImage.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>

namespace {

// About the pixels of a band: a tenth of a second's work on the GUI thread
// on a busy machine, for the largest pictures drawn into it.
constexpr qint64 kBandPixels = 1 << 19;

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
    m_selected = nullptr;
    m_editing.clear();
    m_cached.clear();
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
        // A cache would be filled whole for each band; and no view repaints
        // (without its caches) while the bands are made.
        for (QGraphicsItem* item : scene->items()) {
            if (item->cacheMode() == QGraphicsItem::NoCache) continue;
            m_cached.append({item, item->cacheMode()});
            item->setCacheMode(QGraphicsItem::NoCache);
        }
        for (QGraphicsView* view : scene->views()) {
            if (!view->updatesEnabled()) continue;
            m_quietViews.append(view);
            view->setUpdatesEnabled(false);
        }
        scene->blockSignals(m_sceneWasBlocked);
    }

    const QRect canvas = m_document->canvasRect();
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

bool FinalImageAssembler::renderBand()
{
    if (!m_rendering || m_picture.isNull() || !m_scene) return false;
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
    if (!scene) return;
    const bool wasBlocked = scene->blockSignals(true);
    for (const CachedItem& cached : std::as_const(m_cached))
        if (isInScene(cached.item)) cached.item->setCacheMode(cached.mode);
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
    m_cached.clear();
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
