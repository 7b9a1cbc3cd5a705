#include "items/Backdrop.h"

#include "document/BlingObject.h"

#include <QGraphicsScene>
#include <QPainter>

BackdropItem::BackdropItem()
{
    setZValue(2.0);
    setPos(0, 0);
}

BackdropController::BackdropController(QGraphicsScene* scene, QObject* parent)
    : QObject(parent), m_scene(scene), m_backdropItem(new BackdropItem), m_frameItem(new QGraphicsPixmapItem), m_ownsItems(scene == nullptr)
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

void BackdropController::updateBackdrop()
{
    const QRect canvas = BlingObject::instance()->canvasRect();
    const int w = canvas.right() - canvas.left() + 1;
    const int h = canvas.bottom() - canvas.top() + 1;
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

QPixmap BackdropController::framePixmap(const QSize& size, int f)
{
    if (f < 1) f = 1;
    QPixmap p(size.width() + 2 * f, size.height() + 2 * f);
    p.fill(QColor(0, 0, 0, 0));
    const int W = p.width(), H = p.height();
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
