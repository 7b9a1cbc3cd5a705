#include "shapes/PixelState.h"

#include "shapes/Shape.h"

bool PixelState::buildFromShape(Shape& shape, const QPen& pen, const QBrush& brush)
{
    const QImage raster = shape.rasterise(pen, brush);
    if (raster.isNull()) {
        regionImage = QImage();
        return false;
    }
    QImage indexed = raster.format() == QImage::Format_Indexed8 ? raster : raster.convertToFormat(QImage::Format_Indexed8);
    indexed.setOffset(raster.offset());
    QList<QRgb> table = indexed.colorTable();
    while (table.size() < 9)
        table.append(qRgba(0, 0, 0, 0));
    indexed.setColorTable(table);
    regionImage = indexed;
    return true;
}

void PixelState::reset()
{
    regionImage = QImage();
    snapshotTaken = false;
    blendingSnapshot = QVariant();
}
