#ifndef ZORVEC_MATTING_MATTINGDRIVER_H
#define ZORVEC_MATTING_MATTINGDRIVER_H

// Colour-palette matting of one region (blend mode "bp"): for every output
// pixel whose status cell is marked for matting, a foreground and a
// background colour are estimated from palettes of the region's keep and
// delete pixels, both are smoothed, and an un-mixed colour and an alpha are
// written into the cut-out.

#include "core/BorderExtension.h"
#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/Progress.h"
#include "core/StatusBits.h"
#include "matting/PixelTraits.h"

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <algorithm>
#include <cstddef>

namespace tamrel::matting {

/** Working marks of mask generation: the cell belongs to the running pass /
 *  was treated by an earlier pass. A cell is matted when it carries the pass
 *  mark without the done mark. */
using zorvec::status::doneMark;
using zorvec::status::passMark;

/** The palette thresholds: 5 + 215 (1 - f)^5 for the foreground setting and
 *  5 + 215 (1 - b)^3 for the background setting (1 gives 5, 0 gives 220). */
float foregroundPaletteThreshold(float setting);
float backgroundPaletteThreshold(float setting);

/** Fills every element outside inner with the nearest element inside it:
 *  first the rows before and after it (over its columns), then the columns
 *  left and right of it over the whole first-index range. */
template <typename T>
void replicateBorder(blitz::Array<T, 2> array, const IntBox& inner) {
    ::classification::extendBorders(array, inner);
}

/** The median (fifth smallest) of the 3 x 3 neighbourhood around centre,
 *  with strides s0 and s1 in elements. Values above fullScale count as
 *  fullScale, as in the histogram filter over 0..fullScale. */
template <typename T>
T median3x3(const T* centre, std::ptrdiff_t s0, std::ptrdiff_t s1, int fullScale) {
    const T top = (T)fullScale;
    T p[9];
    int k = 0;
    for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b) p[k++] = std::min(centre[a * s0 + b * s1], top);
    auto sort2 = [](T& x, T& y) {
        const T lo = std::min(x, y), hi = std::max(x, y);
        x = lo;
        y = hi;
    };
    // A 19-exchange network that leaves the median in p[4].
    // clang-format off
    sort2(p[1], p[2]); sort2(p[4], p[5]); sort2(p[7], p[8]);
    sort2(p[0], p[1]); sort2(p[3], p[4]); sort2(p[6], p[7]);
    sort2(p[1], p[2]); sort2(p[4], p[5]); sort2(p[7], p[8]);
    sort2(p[0], p[3]); sort2(p[5], p[8]); sort2(p[4], p[7]);
    sort2(p[3], p[6]); sort2(p[1], p[4]); sort2(p[2], p[5]);
    sort2(p[4], p[7]); sort2(p[4], p[2]); sort2(p[6], p[4]);
    // clang-format on
    sort2(p[4], p[2]);
    return p[4];
}

/** The background fill of keep pixels: every pixel (x, y) of region whose
 *  lower bilinear cell (floor((x + 0.5) / s - 0.5), clamped into gridBox) has
 *  the keep bit takes the three channels of B at its first neighbour, in the
 *  order (-1,-1), (-1,0), (-1,1), (0,-1), (0,1), (1,-1), (1,0), (1,1) and
 *  clamped into region, whose nearest cell (trunc((n + 0.5) / s), clamped)
 *  lacks the keep bit. Pixels are taken row by row, and B is read as already
 *  modified. The planes must cover region. */
template <typename Channel>
void fillKeepBackground(blitz::Array<Channel, 2> (&B)[3], const StatusArray& status, const IntBox& region,
                        const IntBox& gridBox, float s0, float s1);

extern template void fillKeepBackground<unsigned char>(blitz::Array<unsigned char, 2> (&)[3], const StatusArray&,
                                                       const IntBox&, const IntBox&, float, float);
extern template void fillKeepBackground<unsigned short>(blitz::Array<unsigned short, 2> (&)[3], const StatusArray&,
                                                        const IntBox&, const IntBox&, float, float);

/** Mattes one palette region.
 *
 *  output, source: images of the format at output resolution, indexed with
 *  absolute (row, column) coordinates; only the colour channels of the source
 *  are read, and the palettes draw on all of its pixels. status: the status
 *  grid (absolute cell coordinates); cells carrying the pass mark and the keep or
 *  delete bit feed the palettes. scale: output pixels per cell along the
 *  first and second index. gridBox: the region's cells; cell lookups are
 *  clamped into it (it is first clipped to the grid). The two settings are
 *  the region's foreground and background palette settings (0..1).
 *
 *  Returns 0 when the region is done (also when no cell was marked), 1 when
 *  the estimation failed for a pixel (an empty palette); nothing has then
 *  been written. ZvExCancel and allocation failures outside the estimation
 *  propagate. Estimation runs on worker threads; the result does not depend
 *  on their number. */
template <class Format>
int matteRegion(FormatImage<Format> output, const FormatImage<Format>& source, const StatusArray& status,
                const blitz::TinyVector<float, 2>& scale, const IntBox& gridBox, float foregroundPaletteSetting,
                float backgroundPaletteSetting, ProgressRange progress);

extern template int matteRegion<PixelFormat8>(FormatImage<PixelFormat8>, const FormatImage<PixelFormat8>&,
                                              const StatusArray&, const blitz::TinyVector<float, 2>&, const IntBox&,
                                              float, float, ProgressRange);
extern template int matteRegion<PixelFormat16>(FormatImage<PixelFormat16>, const FormatImage<PixelFormat16>&,
                                               const StatusArray&, const blitz::TinyVector<float, 2>&, const IntBox&,
                                               float, float, ProgressRange);
extern template int matteRegion<PixelFormat16Half>(FormatImage<PixelFormat16Half>,
                                                   const FormatImage<PixelFormat16Half>&, const StatusArray&,
                                                   const blitz::TinyVector<float, 2>&, const IntBox&, float, float,
                                                   ProgressRange);

} // namespace tamrel::matting

#endif
