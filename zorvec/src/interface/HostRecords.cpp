/*
 * Turns the host's stroke and region records into the matting layer's vectors. ZvGenerateMask runs
 * the readability check before its driver calls the converters, because the region converter does
 * not repeat it. Stroke points are copied, while region masks stay in host memory and must outlive
 * the result.
 */
#include "interface/HostRecords.h"

#include "interface/ZvInSession.h"

#include <cstddef>

namespace tamrel::matting {

std::vector<EdgeStroke> edgeStrokesFromHost(const ZvEdgeStroke* strokes, int count) {
    std::vector<EdgeStroke> kept;
    if (!strokes || count < 1) return kept;
    kept.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        const ZvEdgeStroke& s = strokes[k];
        EdgeStroke stroke;
        stroke.width = s.width;
        if (s.points && s.n > 0) {
            stroke.points.reserve(static_cast<std::size_t>(s.n));
            for (int i = 0; i < s.n; ++i) {
                const StrokePoint p(s.points[2 * i + 1], s.points[2 * i]); // (y, x)
                // Only the last kept point is compared, so a closed line keeps its return: (0,0),
                // (0,0), (5,0), (0,0) leaves three points.
                if (!stroke.points.empty() && stroke.points.back()[0] == p[0] && stroke.points.back()[1] == p[1])
                    continue;
                stroke.points.push_back(p);
            }
        }
        if (stroke.points.size() >= 2) kept.push_back(std::move(stroke));
    }
    return kept;
}

bool maskRegionsReadable(const ZvMaskRegion* regions, int count) {
    // No regions is a valid request, and maskRegionsFromHost answers the same test with an empty
    // vector.
    if (!regions || count < 1) return true;
    for (int k = 0; k < count; ++k)
        if (!regionIsSane(regions[k].shape)) return false;
    return true;
}

std::vector<MaskRegion> maskRegionsFromHost(const ZvMaskRegion* regions, int count) {
    std::vector<MaskRegion> out;
    if (!regions || count < 1) return out;
    out.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        const ZvMaskRegion& h = regions[k];
        const RegionView view(h.shape);
        MaskRegion r;
        if (view.maskPointer) r.regionShape.reference(view.mask);
        r.box = view.box;
        r.activePatch = h.active != 0 ? 1 : 0;
        r.blendRatio = h.blendRatio;
        // Mode 3 sets membrane, mode 1 palette, any other value neither; parameter1 is copied to
        // both settings regardless.
        r.membrane = h.mode == 3 ? 1 : 0;
        r.membraneSetting = h.parameter1;
        r.palette = h.mode == 1 ? 1 : 0;
        r.foregroundPaletteSetting = h.parameter1;
        r.backgroundPaletteSetting = h.parameter2;
        out.push_back(r);
    }
    return out;
}

} // namespace tamrel::matting
