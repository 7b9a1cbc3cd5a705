#include "document/FinalImageAssembler.h"

#include "document/BlingObject.h"
#include "memory/FreshImage.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QList>
#include <QPainter>
#include <QPointer>
#include <QTextCursor>
#include <QTimerEvent>

namespace {

// A text being edited: what the render takes from it and gives back.
struct TextEditing {
    QPointer<QGraphicsTextItem> item;
    Qt::TextInteractionFlags flags;
    QTextCursor cursor;
    bool focused = false;
};

QList<TextEditing> textsBeingEdited(QGraphicsScene* scene)
{
    QList<TextEditing> texts;
    for (QGraphicsItem* item : scene->items()) {
        auto* text = dynamic_cast<QGraphicsTextItem*>(item);
        if (!text || text->textInteractionFlags() == Qt::NoTextInteraction) continue;
        texts.append({text, text->textInteractionFlags(), text->textCursor(), scene->focusItem() == text});
    }
    return texts;
}

}  // namespace

FinalImageAssembler::FinalImageAssembler(BlingObject* document, QObject* parent)
    : QObject(parent), m_document(document ? document : BlingObject::instance())
{
    m_timerId = startTimer(0);
}

void FinalImageAssembler::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timerId)
        calculateFinalImage();
    else
        QObject::timerEvent(event);
}

void FinalImageAssembler::calculateFinalImage()
{
    if (m_timerId != -1) {
        killTimer(m_timerId);
        m_timerId = -1;
    }
    // What is being made elsewhere for the scene (a large backdrop) is in
    // the picture as it will be.
    emit m_document->aboutToRender();
    QGraphicsScene* scene = m_document->scene();
    // The selection changes below reach no panel.
    const bool wasBlocked = scene ? scene->blockSignals(true) : false;
    QGraphicsItem* selected = nullptr;
    // The picture shows no text cursor, but the user's typing goes on after it.
    const QList<TextEditing> editing = scene ? textsBeingEdited(scene) : QList<TextEditing>();
    if (scene) {
        scene->clearFocus();  // ends any text editing display
        const QList<QGraphicsItem*> items = scene->selectedItems();
        if (!items.isEmpty()) selected = items.first();
        scene->clearSelection();  // no selection outline or handles in the picture
    }
    for (const TextEditing& text : editing) {
        // Nor the words selected for typing over.
        if (!text.item) continue;
        text.item->setTextInteractionFlags(Qt::NoTextInteraction);
        QTextCursor cursor = text.cursor;
        cursor.clearSelection();
        text.item->setTextCursor(cursor);
    }

    const QRect canvas = m_document->canvasRect();
    const int width = canvas.right() - canvas.left() + 1;
    const int height = canvas.bottom() - canvas.top() + 1;
    // Where the scene paints nothing the picture is transparent: fresh
    // memory is, without a pass to clear it.
    QImage picture = freshimage::zeroed(width, height, QImage::Format_ARGB32_Premultiplied, freshimage::Pages::Large);
    if (picture.isNull() && width > 0 && height > 0) {
        picture = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
    }
    if (!picture.isNull() && scene) {
        QPainter painter(&picture);
        scene->render(&painter, QRectF(0, 0, width, height), QRectF(canvas.left(), canvas.top(), width, height),
                      Qt::IgnoreAspectRatio);
    }
    m_pixmap = QPixmap::fromImage(std::move(picture), Qt::NoFormatConversion);
    emit done(m_pixmap);

    if (selected && selected->scene()) {
        selected->scene()->clearSelection();
        selected->setSelected(true);
    }
    for (const TextEditing& text : editing) {
        if (!text.item || text.item->scene() != scene) continue;
        text.item->setTextInteractionFlags(text.flags);
        text.item->setTextCursor(text.cursor);
        if (text.focused) text.item->setFocus(Qt::OtherFocusReason);
    }
    if (scene) scene->blockSignals(wasBlocked);
}
