#include "panels/ColourButton.h"

#include "prompt/Prompt.h"

#include <QPainter>
#include <QPointer>

ColourButton::ColourButton(QWidget* parent) : QPushButton(parent)
{
    // A click leaves the keyboard where it was (with a text being typed, for
    // one), so that it is there again when the colour dialog closes; the Tab
    // key still reaches the button.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QPushButton::clicked, this, &ColourButton::setColour);
}

void ColourButton::setColour()
{
    const QPointer<ColourButton> self(this);
    const QColor chosen = Prompt::instance().colour(m_colour, this, QString());
    // The dialog runs its own event loop, in which the button may have gone.
    if (!self || !chosen.isValid()) return;
    setColor(chosen);
}

void ColourButton::setColor(const QColor& colour)
{
    m_colour = colour;
    update();
    emit colorChanged(colour);
}

void ColourButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
    painter.setBrush(QBrush(m_colour, Qt::SolidPattern));
    // Corners (3, 3) and (width - 4, height - 4), both inside the well.
    painter.drawRect(QRect(QPoint(3, 3), QPoint(width() - 4, height() - 4)).adjusted(0, 0, -1, -1));
}
