/*
 * Lets a highlighted copy of the cut-out show through in soft round spots. The spots are painted
 * in white on a black mask, the mask's brightness becomes the copy's alpha, and the copy is drawn
 * over the cut-out. Both functions compute a spot's rectangle the same way, so the two must change
 * together.
 */
#include "pipeline/Highlight.h"

#include <QPainter>
#include <QRadialGradient>

void paintHighlightPoint(QPainter& painter, const HighlightPoint& point)
{
    QRadialGradient gradient(point.centre, point.radius);
    gradient.setColorAt(0, QColor(255, 255, 255, point.strength));
    gradient.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setBrush(gradient);
    // A transparent pen, since the default black one would outline the spot.
    painter.setPen(QColor(0, 0, 0, 0));
    const int left = int(point.centre.x() - point.radius - 1);
    const int top = int(point.centre.y() - point.radius - 1);
    painter.drawEllipse(QRect(left, top, 2 * point.radius + 2, 2 * point.radius + 2));
}

QImage applyHighlightPoints(const QImage& cutout, const QList<HighlightPoint>& points, const QImage& fullyHighlit)
{
    if (fullyHighlit.isNull() || cutout.isNull()) return cutout;

    // Only the spots' surroundings can change: elsewhere the highlighted
    // picture's opacity is 0. Work on the rectangle around all spots.
    QRect area;
    for (const HighlightPoint& point : points) {
        const int left = int(point.centre.x() - point.radius - 1);
        const int top = int(point.centre.y() - point.radius - 1);
        // With centre 50.5 and radius 10 the ellipse spans columns 39 to 60, and the extra pixel
        // makes it 38 to 61.
        area |= QRect(left, top, 2 * point.radius + 2, 2 * point.radius + 2).adjusted(-1, -1, 1, 1);
    }
    area &= fullyHighlit.rect() & cutout.rect();
    // Also empty when there are no points.
    if (area.isEmpty()) return cutout;

    QImage mask(area.size(), QImage::Format_RGB32);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.translate(-area.topLeft());
        for (const HighlightPoint& point : points) paintHighlightPoint(painter, point);
    }

    // The mask's brightness becomes the highlighted picture's opacity.
    QImage revealed = fullyHighlit.copy(area).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < revealed.height(); ++y) {
        const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        QRgb* f = reinterpret_cast<QRgb*>(revealed.scanLine(y));
        // The spots are grey, so red alone gives the brightness: 128 there becomes alpha 128.
        // Non-premultiplied ARGB32 lets alpha be replaced without touching the colours.
        for (int x = 0; x < revealed.width(); ++x) f[x] = (f[x] & 0x00FFFFFFu) | (QRgb(qRed(m[x])) << 24);
    }

    QImage result = cutout.copy();
    {
        QPainter painter(&result);
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.drawImage(area.topLeft(), revealed);
    }
    return result;
}
