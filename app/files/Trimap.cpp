/*
 * Colours a status picture by class alone: the pixel bytes stay as they are and only the colour
 * table is new, so byte 20 (20 & 15 = 4) shows black like byte 4. Other formats give a null
 * picture.
 */
#include "files/Trimap.h"

#include <QList>
#include <QRgb>

namespace {

// The status classes (one per pixel, in the low four bits).
constexpr int kClassBits = 15;
constexpr int kKeep = 2;
constexpr int kDelete = 4;

}  // namespace

QImage trimap::fromStatus(const QImage& status)
{
    if (status.isNull() || status.format() != QImage::Format_Indexed8) return QImage();
    QImage picture = status.copy();
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i) {
        switch (i & kClassBits) {
        case kKeep: table[i] = qRgb(255, 255, 255); break;
        case kDelete: table[i] = qRgb(0, 0, 0); break;
        default: table[i] = qRgb(128, 128, 128); break;
        }
    }
    picture.setColorTable(table);
    return picture;
}
