/*
 * Turns a shape into an 8-bit mask and later reuses the mask's bytes as a record of pixel
 * statuses. buildFromShape comes first, because the snapshot, comparison and flagging walk the
 * non-zero bytes of its raster. takePreviewSnapshot replaces those bytes with status classes, and
 * statusChangedSince compares them with the current view. Writes go through const pointers so that
 * shared pixel data is not copied.
 */
#include "shapes/PixelState.h"

#include "engine/MaskingValues.h"
#include "shapes/Shape.h"

bool PixelState::buildFromShape(Shape& shape, const QPen& pen, const QBrush& brush)
{
    const QImage raster = shape.rasterise(pen, brush);
    if (raster.isNull()) {
        // The old raster is dropped, so hasImage() does not answer for an earlier shape.
        regionImage = QImage();
        return false;
    }
    QImage indexed = raster.format() == QImage::Format_Indexed8 ? raster
                                                                : raster.convertToFormat(QImage::Format_Indexed8);
    // The offset is set again so that the position does not depend on the conversion keeping it.
    indexed.setOffset(raster.offset());
    QList<QRgb> table = indexed.colorTable();
    while (table.size() < 9) table.append(qRgba(0, 0, 0, 0));
    // The padding gives indices 0 to 8 an entry each; a two-colour brush raster gains seven
    // transparent ones.
    indexed.setColorTable(table);
    regionImage = indexed;
    return true;
}

void PixelState::reset()
{
    // Without a raster or valid blending values, both change tests answer true.
    regionImage = QImage();
    snapshotTaken = false;
    blendingSnapshot = QVariant();
}

namespace {
// The raster's bytes, written in place: an engine sub-session begun over the
// raster keeps reading these very bytes, so the image must never detach.
uchar* bytesInPlace(const QImage& image, int y)
{
    // constScanLine does not detach, whereas scanLine would copy a shared image and leave the
    // other holder with the old bytes.
    return const_cast<uchar*>(image.constScanLine(y));
}

// Calls f(x, y, sx, sy) for every raster pixel inside the shape that lies on
// the status view, (sx, sy) being its place there.
template <typename F>
void forInside(const QImage& raster, const QImage& view, F f)
{
    const QPoint o = raster.offset();
    for (int y = 0; y < raster.height(); ++y) {
        // With an offset of (100, 50), raster pixel (3, 2) lies at (103, 52) in the view. Pixels
        // that fall off the view are skipped.
        const int sy = y + o.y();
        if (sy < 0 || sy >= view.height()) continue;
        const uchar* row = raster.constScanLine(y);
        for (int x = 0; x < raster.width(); ++x) {
            const int sx = x + o.x();
            if (row[x] != 0 && sx >= 0 && sx < view.width()) f(x, y, sx, sy);
        }
    }
}
}  // namespace

void PixelState::takePreviewSnapshot(const QImage& statusView, const QVariant& blending)
{
    if (regionImage.isNull() || statusView.isNull()) return;
    snapshotTaken = true;
    forInside(regionImage, statusView, [&](int x, int y, int sx, int sy) {
        // The mask drops the flags above the class, so setting flag 64 later does not count as a
        // change: 67 and 3 both give 3.
        bytesInPlace(regionImage, y)[x] = uchar(statusView.constScanLine(sy)[sx] & pixelStatus::ClassBits);
    });
    blendingSnapshot = blending;
}

bool PixelState::statusChangedSince(const QImage& statusView) const
{
    if (!snapshotTaken || regionImage.isNull()) return true;
    bool changed = false;
    forInside(regionImage, statusView, [&](int x, int y, int sx, int sy) {
        changed = changed ||
                  regionImage.constScanLine(y)[x] != (statusView.constScanLine(sy)[sx] & pixelStatus::ClassBits);
    });
    return changed;
}

bool PixelState::blendingChangedSince(const QVariant& blending) const
{
    // An invalid variant means that no blending values are on record.
    return !blendingSnapshot.isValid() || blendingSnapshot != blending;
}

void PixelState::copySnapshotInto(PixelState& other) const
{
    if (regionImage.isNull() || other.regionImage.isNull()) return;
    const QRect mine(regionImage.offset(), regionImage.size());
    const QRect theirs(other.regionImage.offset(), other.regionImage.size());
    // Both rectangles are in working pixels. If they do not meet, the intersection is empty and
    // the loops do not run.
    const QRect both = mine & theirs;
    for (int y = both.top(); y <= both.bottom(); ++y) {
        const uchar* from = regionImage.constScanLine(y - mine.top());
        uchar* to = bytesInPlace(other.regionImage, y - theirs.top());
        for (int x = both.left(); x <= both.right(); ++x) {
            // Each raster is indexed from its own corner: with left edges at 10 and 14, x = 15
            // reads byte 5 and writes byte 1.
            const uchar value = from[x - mine.left()];
            uchar& target = to[x - theirs.left()];
            // Skipping zeros on either side keeps the other shape's outline as it was.
            if (value != 0 && target != 0) target = value;
        }
    }
}

void PixelState::flagValidPreview(const QImage& statusView) const
{
    if (regionImage.isNull() || statusView.isNull()) return;
    // Written through the view's own pointer: the view shares the engine's
    // bytes and must not detach from them.
    uchar* bits = const_cast<uchar*>(statusView.constBits());
    const qsizetype stride = statusView.bytesPerLine();
    // The OR keeps the class and other flags, and the stride accounts for padding at the end of a
    // row.
    forInside(regionImage, statusView, [&](int, int, int sx, int sy) { bits[sy * stride + sx] |= 64; });
}
