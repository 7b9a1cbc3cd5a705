#ifndef ZORVEC_MATTING_EDGESTROKES_H
#define ZORVEC_MATTING_EDGESTROKES_H

#include "core/ImageTypes.h"
#include "core/Progress.h"
#include "matting/BlendKernel.h"
#include "matting/MaskRegion.h"
#include "matting/PixelTraits.h"

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <vector>

namespace tamrel::matting {

/** Signed distances from the nearest forced-edge line over the output box,
 *  in 1/8192 stroke widths, positive on the keep side; noStrokeDistance
 *  where no line is near. Indexed like the output view. */
using StrokeDistanceMap = blitz::Array<short, 2>;
inline constexpr int strokeDistanceUnit = 8192;
inline constexpr short noStrokeDistance = -32768;
/** Output pixels whose map value was set, each once. */
using StrokeTouchedList = std::vector<blitz::TinyVector<int, 2>>;

/** Distance of v (relative to a segment's start) from the segment along its
 *  normal n, when its projection on the unit direction u falls within
 *  [0, length]; else the largest float. */
float segmentDistance(const StrokePoint& u, const StrokePoint& n, const StrokePoint& v, float length);

/** Radial distances around an interior vertex, in the wedge beyond both
 *  neighbouring segments; signed by the turn of the polyline. */
void drawStrokeJoin(StrokeDistanceMap& map, const StrokePoint& previous, const StrokePoint& vertex,
                    const StrokePoint& next, int side, float r, float w, int unit, short none,
                    StrokeTouchedList& touched);

/** Fades the line profile out over one stroke width beyond the end point e
 *  (d its neighbour in the polyline), mixing into the output. */
template <class Format>
void drawStrokeCap(float w, float r, int sign, const StrokePoint& d, const StrokePoint& e, FormatImage<Format>& output,
                   const FormatImage<Format>& source, float threshold);

/** Redraws the forced edges: for each stroke, finds its keep side in the
 *  status image, then writes an opaque-to-transparent profile one stroke
 *  width to either side of the lines, with caps at open ends. Strokes are in
 *  output pixels; output and source views cover the output box with absolute
 *  indices. Returns 1 when no stroke was drawn, 0 otherwise. */
template <class Format>
int applyEdgeStrokes(const MattingInputs& inputs, FormatImage<Format>& output, const FormatImage<Format>& source,
                     const StatusArray& status, const BlendScale& scale, const std::vector<EdgeStroke>& strokes,
                     ProgressRange progress);

#define ZORVEC_EDGE_STROKES_INSTANCE(EXTERN, F)                                                                       \
    EXTERN template void drawStrokeCap<F>(float, float, int, const StrokePoint&, const StrokePoint&, FormatImage<F>&, \
                                          const FormatImage<F>&, float);                                              \
    EXTERN template int applyEdgeStrokes<F>(const MattingInputs&, FormatImage<F>&, const FormatImage<F>&,             \
                                            const StatusArray&, const BlendScale&, const std::vector<EdgeStroke>&,    \
                                            ProgressRange);

ZORVEC_EDGE_STROKES_INSTANCE(extern, PixelFormat8)
ZORVEC_EDGE_STROKES_INSTANCE(extern, PixelFormat16)
ZORVEC_EDGE_STROKES_INSTANCE(extern, PixelFormat16Half)

} // namespace tamrel::matting

#endif
