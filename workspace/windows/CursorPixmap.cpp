/*
 * Fits an image into 32 x 32 pixels with its proportions kept; null input, a failed blur or a
 * standard exception gives a null pixmap.
 */
#include "windows/CursorPixmap.h"

#include "log/Log.h"
#include "processors/ProcessorGauss.h"

#include <exception>

QPixmap cursorPixmap(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return QPixmap();
    try {
        QImage picture = image.convertToFormat(QImage::Format_ARGB32);
        // For 64 x 128 this is max(0.5, 0.25) = 0.5, below 1, so the blur runs; the scaled picture
        // comes out 16 x 32.
        const double s = qMax(32.0 / picture.width(), 32.0 / picture.height());
        if (s < 1.0) {
            // Blur first so that the reduction does not alias.
            QImage blurred;
            tamrel::gaussianBlurImage(blurred, picture, s);
            if (blurred.isNull()) return QPixmap();
            picture = blurred;
        }
        return QPixmap::fromImage(picture.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } catch (const std::exception& error) {
        logStream() << "cursor picture failed: " << error.what();
        logEndLine();
    }
    return QPixmap();
}

QPixmap cursorPixmapFromFile(const QString& path)
{
    return cursorPixmap(QImage(path));
}
