#pragma once
// A 32 x 32 cursor picture made from an image (the composition's item
// handles use it). Larger images are blurred before they are reduced.

#include <QImage>
#include <QPixmap>
#include <QString>

// A null pixmap for a null image or when the picture cannot be made.
QPixmap cursorPixmap(const QImage& image);
QPixmap cursorPixmapFromFile(const QString& path);
