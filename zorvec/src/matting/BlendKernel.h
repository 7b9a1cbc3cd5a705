#ifndef ZORVEC_MATTING_BLENDKERNEL_H
#define ZORVEC_MATTING_BLENDKERNEL_H

#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/Progress.h"
#include "matting/MaskRegion.h"
#include "matting/MattingInputs.h"
#include "matting/OneSidedFill.h"
#include "matting/PixelTraits.h"
#include "matting/PreparationPass.h"

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

namespace tamrel::matting {

/** Per grid cell of a request: its blend ratio × 255, truncated. */
using BlendRatioMap = blitz::Array<unsigned char, 2>;
/** Output pixels per grid cell along rows and columns. */
using BlendScale = blitz::TinyVector<float, 2>;

/** The grid colour image the octave pre-pass reads: the source itself when
 *  it has the extent of the session's photograph, else the photograph in the
 *  format's channels (×1, ×257.0 or ×128.50197, truncated). */
template <class Format>
FormatImage<Format> gridColourImage(const FormatImage<Format>& source, const MattingInputs& inputs);

/** One blend pass (membrane or octaves): colour and alpha of the output
 *  pixels whose nearest grid cell carries the pass mark without the done
 *  mark, un-mixed from foreground and background estimates and feathered by
 *  the class distances. Output and source views cover the request's output
 *  box and, like the status image and both maps, use absolute indices.
 *  Rows of cells the pass has left get the done mark. Bands of rows run on
 *  the workers; the result does not depend on their count. Returns 0. */
template <class Format>
int blendPixels(const FormatImage<Format>& gridColours, const IntBox& gridBox, const MattingInputs& inputs,
                FormatImage<Format>& output, const FormatImage<Format>& source, StatusArray& status,
                const OneSidedFillResult& fill, const BlendScale& scale, const BlendRatioMap& blendRatios,
                const ClassDistanceMap& distances, RegionBlendMode mode, const MaskRegion& region,
                ProgressRange progress);

/** The output pixels of a grid box at a scale: per axis trunc(lower × s) to
 *  trunc((upper + 1) × s − 1), clipped to the output domain. */
IntBox outputBoxOf(const IntBox& gridBox, const BlendScale& scale, const IntBox& outputDomain);

#define ZORVEC_BLEND_KERNEL_INSTANCE(EXTERN, F)                                                                     \
    EXTERN template FormatImage<F> gridColourImage<F>(const FormatImage<F>&, const MattingInputs&);                 \
    EXTERN template int blendPixels<F>(const FormatImage<F>&, const IntBox&, const MattingInputs&, FormatImage<F>&, \
                                       const FormatImage<F>&, StatusArray&, const OneSidedFillResult&,              \
                                       const BlendScale&, const BlendRatioMap&, const ClassDistanceMap&,            \
                                       RegionBlendMode, const MaskRegion&, ProgressRange);

ZORVEC_BLEND_KERNEL_INSTANCE(extern, PixelFormat8)
ZORVEC_BLEND_KERNEL_INSTANCE(extern, PixelFormat16)
ZORVEC_BLEND_KERNEL_INSTANCE(extern, PixelFormat16Half)

} // namespace tamrel::matting

#endif
