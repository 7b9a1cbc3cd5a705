#ifndef ZORVEC_INTERFACE_SCALEIMAGE_H
#define ZORVEC_INTERFACE_SCALEIMAGE_H

#include <cstddef>
#include <cstdint>

namespace zorvec::scale {

/** A 4-byte-per-pixel image over a caller's buffer: rows of `width` pixels,
 *  `stride` bytes apart. All sizes are 64-bit so that offsets never wrap. */
struct PixelPlane {
    unsigned char* data = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t stride = 0;

    unsigned char* pixel(std::int64_t row, std::int64_t column) const { return data + row * stride + column * 4; }
};

/** Number of pixels in the rounded block of a factor (4, 12 or 52); 0 for a
 *  factor without a block kernel. */
int blockPixelCount(int factor);

/** Fills ceil(source / factor) rows and columns of the destination with
 *  per-channel block medians: each destination pixel takes, per channel, the
 *  mean (rounded down) of the two middle values of its rounded source block.
 *  A remainder row or column is computed from the last `factor` source rows or
 *  columns, overlapping the previous block.
 *
 *  factor must be 2, 4 or 8 and the destination must hold ceil(source/factor)
 *  rows and columns (the caller checks both). Throws the text "Image too
 *  small" when the source is smaller than the factor in either dimension. */
void downscaleByBlocks(const PixelPlane& destination, const PixelPlane& source, int factor);

} // namespace zorvec::scale

#endif
