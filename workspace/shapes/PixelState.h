#pragma once
// The pixel snapshot of a shape: its raster for the engine (8-bit indexed,
// non-zero inside the shape, offset = its position in working pixels) and
// the record of the statuses and blending options under which a patch's
// cut-out preview was last made.

#include <QImage>
#include <QVariant>

class QBrush;
class QPen;
class Shape;

class PixelState {
public:
    virtual ~PixelState() = default;

    // Renders the shape with the pen and brush; false when it rendered nothing.
    bool buildFromShape(Shape& shape, const QPen& pen, const QBrush& brush);
    // Drops the raster and the preview record.
    void reset();

    bool hasImage() const { return !regionImage.isNull(); }

    QImage regionImage;
    bool snapshotTaken = false;
    QVariant blendingSnapshot;
};
