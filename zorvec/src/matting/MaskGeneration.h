#ifndef ZORVEC_MATTING_MASKGENERATION_H
#define ZORVEC_MATTING_MASKGENERATION_H

// The cut-out of one generate-mask request: which blend mode treats which
// part of the picture, the working marks in the status image, the passes in
// their fixed order, and the forced edges drawn last.

#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/Progress.h"
#include "matting/BlendKernel.h"
#include "matting/MaskRegion.h"
#include "matting/MattingInputs.h"
#include "matting/OneSidedFill.h"
#include "matting/PixelTraits.h"
#include "session/ClassificationState.h"
#include "zorvec.h"

#include <stdexcept>
#include <vector>

namespace tamrel::matting {

/** renderMask's outcomes. */
inline constexpr int maskRendered = 0;
/** Nothing usable was rendered: the request box is empty, or a palette
 *  region could not be matted (the output then holds the source). */
inline constexpr int maskNotRendered = 1;

/** Steps of the temporary undo stack of a request that covers part of the grid. */
inline constexpr int temporaryUndoLimit = 100;

/** Taking back the one-sided fill failed; the status image may still hold
 *  part of the fill. */
struct MaskUndoFailure : std::runtime_error {
    MaskUndoFailure() : std::runtime_error("Undoing the one-sided fill failed") {}
};

/** Renders the cut-out of one request.
 *
 *  source, output: images of the format at output resolution, indexed
 *  absolutely; output may cover just the request's output pixels. status:
 *  the session's status array (absolute cell coordinates); bits 0x40 and
 *  0x80 are working marks during the call and are clear again over every
 *  cell it marked when it returns, also when it throws. requestBox: grid
 *  cells to render, or null for the session's whole grid. scale: output
 *  pixels per cell along rows and columns. strokes are rescaled in place to
 *  output pixels. autoFill is the body that completes a one-sided marking.
 *
 *  The one-sided fill is recorded on the session's undo stack when the
 *  request covers the whole grid, else on a temporary stack whose steps are
 *  taken back before the call returns. A cancel or an allocation failure
 *  takes back exactly the steps the fill opened, then rethrows; should that
 *  itself fail, MaskUndoFailure is thrown.
 *
 *  Returns maskRendered, or maskNotRendered when the request box is empty
 *  (nothing happens) or a palette region failed (the output box then holds
 *  the source, with forced edges drawn). */
template <class Format>
int renderMask(const FormatImage<Format>& source, StatusArray& status, ::classification::ClassificationState& state,
               FormatImage<Format>& output, const IntBox* requestBox, const BlendScale& scale,
               std::vector<EdgeStroke>& strokes, float bandWidthFactor, float blendRatio,
               const std::vector<MaskRegion>& regions, ProgressRange progress, const AutoFillFunction& autoFill);

#define ZORVEC_MASK_GENERATION_INSTANCE(EXTERN, F)                                                                 \
    EXTERN template int renderMask<F>(const FormatImage<F>&, StatusArray&, ::classification::ClassificationState&, \
                                      FormatImage<F>&, const IntBox*, const BlendScale&, std::vector<EdgeStroke>&, \
                                      float, float, const std::vector<MaskRegion>&, ProgressRange,                 \
                                      const AutoFillFunction&);

ZORVEC_MASK_GENERATION_INSTANCE(extern, PixelFormat8)
ZORVEC_MASK_GENERATION_INSTANCE(extern, PixelFormat16)
ZORVEC_MASK_GENERATION_INSTANCE(extern, PixelFormat16Half)

/** The output pixels per grid cell of an output image over a status grid:
 *  the smallest d of 1, 2, 4 and 8 for which the grid has ceil(size / d)
 *  rows and columns (the sizes a host reduces its photograph to), or 0 when
 *  the sizes fit none. */
/** The work box of a request: its grid box grown by a sixteenth of the
 *  status image on every side, clipped to the status image. */
IntBox grownWorkBox(const IntBox& gridBox, const IntBox& statusDomain);

int maskScaleFactor(int outputHeight, int outputWidth, int gridHeight, int gridWidth);

/** What the blend passes read of a session's state. */
MattingInputs mattingInputsOf(const ::classification::ClassificationState& state);

/** A blend ratio clamped to [0, 1]; NaN counts as 0. */
float clampedBlendRatio(float ratio);

} // namespace tamrel::matting

#endif
