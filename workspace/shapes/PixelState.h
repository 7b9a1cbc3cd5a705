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

    // The preview record. The status view is the status array's view of the
    // engine's bytes (one per working pixel); the raster lies at its offset.
    // Records (status AND 15) of every pixel inside the shape, and the blending values.
    void takePreviewSnapshot(const QImage& statusView, const QVariant& blending);
    // Whether no record was taken, or some pixel inside has another class now.
    bool statusChangedSince(const QImage& statusView) const;
    // Whether no record was taken, or the blending values differ from it.
    bool blendingChangedSince(const QVariant& blending) const;
    // Where both shapes cover a pixel, the other record takes this one's value.
    void copySnapshotInto(PixelState& other) const;
    // Sets the flag 64 (preview still valid) on every pixel inside the shape.
    // The view shares the engine's bytes: they are written in place.
    void flagValidPreview(const QImage& statusView) const;

    QImage regionImage;
    bool snapshotTaken = false;
    QVariant blendingSnapshot;
};
