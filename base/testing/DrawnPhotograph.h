#pragma once
// A photograph a test draws: an object of one colour on a light, finely
// textured ground, so that the analysis finds the object's edge and little
// else.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>

inline QImage objectOnTexturedGround(const QSize& size, const QRect& object, const QColor& colour,
                                     QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int t = ((x / 6 + y / 6) % 2) * 14;
            image.setPixel(x, y, qRgb(214 + t, 206 + t, 176 + t));
        }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(object);
    return image;
}
