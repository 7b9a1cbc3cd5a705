// Reduction of a 4-channel 8-bit image by 1, 2, 4 or 8 with per-channel
// block medians.

#include "interface/ScaleImage.h"

#include "interface/ZvInProgress.h"
#include "interface/ZvLibrary.h"
#include "zorvec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace zorvec::scale {

namespace {

/** One row of a rounded block: the first column inside the f x f square and
 *  the number of pixels taken from that row. */
struct RowSpan {
    int first;
    int count;
};

template <int F>
struct BlockShape;

// The full 2 x 2 square.
template <>
struct BlockShape<2> {
    static constexpr RowSpan rows[2] = {{0, 2}, {0, 2}};
    static constexpr int count = 4;
};

// The 4 x 4 square without its corner pixels.
template <>
struct BlockShape<4> {
    static constexpr RowSpan rows[4] = {{1, 2}, {0, 4}, {0, 4}, {1, 2}};
    static constexpr int count = 12;
};

// The 8 x 8 square without three pixels at each corner.
template <>
struct BlockShape<8> {
    static constexpr RowSpan rows[8] = {{2, 4}, {1, 6}, {0, 8}, {0, 8}, {0, 8}, {0, 8}, {1, 6}, {2, 4}};
    static constexpr int count = 52;
};

template <int F>
constexpr int spanTotal() {
    int n = 0;
    for (const RowSpan& s : BlockShape<F>::rows) n += s.count;
    return n;
}
static_assert(spanTotal<2>() == BlockShape<2>::count);
static_assert(spanTotal<4>() == BlockShape<4>::count);
static_assert(spanTotal<8>() == BlockShape<8>::count);

/** Writes the per-channel median of the block whose top-left corner is at
 *  `topLeft` into the 4 bytes at `out`. */
template <int F>
inline void blockMedian(const unsigned char* topLeft, std::int64_t stride, unsigned char* out) {
    constexpr int n = BlockShape<F>::count;
    constexpr int m = n / 2 - 1; // the lower of the two middle positions
    unsigned char values[4][n];

    int k = 0;
    const unsigned char* row = topLeft;
    for (int r = 0; r < F; ++r, row += stride) {
        const RowSpan span = BlockShape<F>::rows[r];
        const unsigned char* p = row + 4 * span.first;
        for (int c = 0; c < span.count; ++c, p += 4, ++k) {
            values[0][k] = p[0];
            values[1][k] = p[1];
            values[2][k] = p[2];
            values[3][k] = p[3];
        }
    }

    for (int channel = 0; channel < 4; ++channel) {
        unsigned char* v = values[channel];
        std::nth_element(v, v + m, v + n);
        // Everything after position m is at least v[m]; its minimum is the
        // value at position m + 1.
        const int a = v[m];
        const int b = *std::min_element(v + m + 1, v + n);
        out[channel] = static_cast<unsigned char>((a + b) >> 1);
    }
}

/** The 2 x 2 block: of four values the middle pair is the larger of the two
 *  column minima and the smaller of the two column maxima, so a handful of
 *  comparisons replace the general selection. Same result, several times
 *  faster (this is the factor the host uses most). */
template <>
inline void blockMedian<2>(const unsigned char* topLeft, std::int64_t stride, unsigned char* out) {
    const unsigned char* top = topLeft;
    const unsigned char* bottom = topLeft + stride;
    for (int channel = 0; channel < 4; ++channel) {
        const int left0 = top[channel], left1 = bottom[channel];
        const int right0 = top[4 + channel], right1 = bottom[4 + channel];
        const int a = std::max(std::min(left0, left1), std::min(right0, right1));
        const int b = std::min(std::max(left0, left1), std::max(right0, right1));
        out[channel] = static_cast<unsigned char>((a + b) >> 1);
    }
}

/** One destination row from the f source rows starting at `sourceRow`,
 *  including the column remainder when the source width is not a multiple of f. */
template <int F>
void reduceRow(const unsigned char* sourceRow, std::int64_t sourceStride, std::int64_t sourceWidth,
               std::int64_t blockColumns, unsigned char* destinationRow) {
    const unsigned char* block = sourceRow;
    unsigned char* out = destinationRow;
    for (std::int64_t j = 0; j < blockColumns; ++j, block += 4 * F, out += 4) blockMedian<F>(block, sourceStride, out);
    if (sourceWidth != blockColumns * F) blockMedian<F>(sourceRow + 4 * (sourceWidth - F), sourceStride, out);
}

template <int K>
void downscale(const PixelPlane& destination, const PixelPlane& source) {
    constexpr int F = 1 << K;
    const std::int64_t blockRows = source.height >> K;
    const std::int64_t blockColumns = source.width >> K;
    if (blockRows == 0 || blockColumns == 0) throw "Image too small";

    for (std::int64_t i = 0; i < blockRows; ++i)
        reduceRow<F>(source.pixel(i * F, 0), source.stride, source.width, blockColumns, destination.pixel(i, 0));
    // The last row from the last f source rows, overlapping the previous block.
    if (source.height != blockRows * F)
        reduceRow<F>(source.pixel(source.height - F, 0), source.stride, source.width, blockColumns,
                     destination.pixel(blockRows, 0));
}

} // namespace

int blockPixelCount(int factor) {
    switch (factor) {
    case 2: return BlockShape<2>::count;
    case 4: return BlockShape<4>::count;
    case 8: return BlockShape<8>::count;
    default: return 0;
    }
}

void downscaleByBlocks(const PixelPlane& destination, const PixelPlane& source, int factor) {
    switch (factor) {
    case 2: downscale<1>(destination, source); break;
    case 4: downscale<2>(destination, source); break;
    case 8: downscale<3>(destination, source); break;
    default: throw "No block kernel for this factor";
    }
}

} // namespace zorvec::scale

namespace {

using zorvec::scale::PixelPlane;

/** A buffer, positive sizes and rows of at least 4 x width bytes. */
bool isUsable(const ZvImage& image) {
    return image.data != nullptr && image.width > 0 && image.height > 0 &&
           static_cast<std::int64_t>(image.stride) >= 4 * static_cast<std::int64_t>(image.width);
}

PixelPlane planeOf(const ZvImage& image) { return PixelPlane{image.data, image.width, image.height, image.stride}; }

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

/** The reduction factor: the larger of the two size ratios, each rounded up. */
std::int64_t reductionFactor(const ZvImage& destination, const ZvImage& source) {
    const float rows = std::ceil(static_cast<float>(source.height) / static_cast<float>(destination.height));
    const float columns = std::ceil(static_cast<float>(source.width) / static_cast<float>(destination.width));
    std::int64_t f = static_cast<std::int64_t>(std::max(rows, columns));
    if (f == 3) f = 4;
    if (f == 7) f = 8;
    return f;
}

ZvResult scaleImage(const ZvImage& destination, const ZvImage& source) {
    if (destination.pixelFormat != ZvRgba8 || source.pixelFormat != ZvRgba8) return ZvUnsupportedFormat;
    if (!isUsable(destination) || !isUsable(source)) return ZvUnsupportedFormat;

    ZvInProgress progress(nullptr, false, "Scale Image");

    const std::int64_t f = reductionFactor(destination, source);
    const PixelPlane to = planeOf(destination);
    const PixelPlane from = planeOf(source);

    if (f == 1) {
        // A plain copy over the destination's shape; the source must cover it.
        if (from.height < to.height || from.width < to.width) return ZvUnsupportedFormat;
        const std::size_t rowBytes = static_cast<std::size_t>(4 * to.width);
        for (std::int64_t row = 0; row < to.height; ++row) std::memmove(to.pixel(row, 0), from.pixel(row, 0), rowBytes);
        return ZvOk;
    }

    // Kernels exist for 2, 4 and 8 only.
    if (f != 2 && f != 4 && f != 8) return ZvUnsupportedFormat;
    // The kernels fill ceil(source / f) rows and columns. The float ratios
    // guarantee that this fits for all but huge sizes; check it exactly.
    if (ceilDiv(from.height, f) > to.height || ceilDiv(from.width, f) > to.width) return ZvUnsupportedFormat;

    zorvec::scale::downscaleByBlocks(to, from, static_cast<int>(f));
    return ZvOk;
}

} // namespace

extern "C" ZvResult ZvScaleImage(ZvImage destination, ZvImage source) {
    zorvec::EntryGuard guard;
    try {
        return scaleImage(destination, source);
    } catch (...) {
        return ZvFailed;
    }
}
