/*
 * Renders one request into an output image by running the blend steps in order over shared data.
 * The request is clipped to the image, and that grid box sets the extent of the ratio map, the
 * distance map and the cleared marks. The status array carries the classes in and the pass marks
 * between steps, so it must be writable and is left without working marks at the end.
 */
#ifndef ZVTEST_BLENDDRIVER_H
#define ZVTEST_BLENDDRIVER_H

// A small driver that chains the blend path over one request the way the mask
// renderer does: class distances, one blend pass (octaves over the whole grid
// box, or membrane over one region), done marks, marks cleared. It skips the
// one-sided fill: the scenes it is given already hold keep and delete.

#include "session/ClassificationState.h"
#include "matting/MaskGeneration.h"
#include "matting/BlendFormat.h"
#include "matting/BlendKernel.h"
#include "matting/PassMarks.h"
#include "matting/PreparationPass.h"

namespace blendtest {

using namespace tamrel::matting;
using tamrel::IntBox;
using tamrel::StatusArray;

template <class Format>
void renderBlendPath(classification::ClassificationState& state, StatusArray& status,
                     const FormatImage<Format>& source, FormatImage<Format>& output, const IntBox& request,
                     const BlendScale& scale, float blendRatio, RegionBlendMode mode = BlendOctaves,
                     const MaskRegion& region = MaskRegion()) {
    IntBox gridBox = state.imageDomain();
    // From here on gridBox is the overlap with the request. Without an overlap neither status nor
    // output is touched.
    if (!gridBox.intersect(request)) return;
    const IntBox outBox = outputBoxOf(gridBox, scale, IntBox::domainOf(output));
    if (outBox.empty()) return;

    OneSidedFillResult fill;
    // The request is compared as given, not as clipped, so one that reaches beyond the image takes
    // the grown box.
    fill.workBox = request == state.imageDomain() ? IntBox::domainOf(status)
                                                  : grownWorkBox(gridBox, IntBox::domainOf(status));
    fill.hasKeep = fill.hasDelete = 1;

    BlendRatioMap ratios(static_cast<int>(gridBox.rows()), static_cast<int>(gridBox.cols()));
    // Shifts the map to grid coordinates, so the loop below can use the same row and column as the
    // status.
    ratios.reindexSelf(gridBox.lower);
    // The conversion truncates: a ratio of 0.5 gives 127.5 and is stored as 127. Ratios must lie
    // in 0 to 1 to fit the byte.
    ratios = static_cast<unsigned char>(static_cast<int>(blendRatio * 255.0f));
    for (int r = gridBox.lower[0]; r <= gridBox.upper[0]; ++r)
        for (int c = gridBox.lower[1]; c <= gridBox.upper[1]; ++c)
            if (mode == BlendMembrane && region.containsCell(r, c))
                ratios(r, c) = static_cast<unsigned char>(static_cast<int>(region.blendRatio * 255.0f));

    ClassDistanceMap distances;
    generateMaskPass(tamrel::subview(status, gridBox.lower[0], gridBox.lower[1], gridBox.upper[0], gridBox.upper[1]),
                     distances, ProgressRange());

    FormatImage<Format> outView =
        tamrel::subview(output, outBox.lower[0], outBox.lower[1], outBox.upper[0], outBox.upper[1]);
    // Both views use outBox, which was clipped to the output alone, so the source must cover it
    // too.
    const FormatImage<Format> srcView =
        tamrel::subview(source, outBox.lower[0], outBox.lower[1], outBox.upper[0], outBox.upper[1]);
    const FormatImage<Format> grid = gridColourImage<Format>(source, state);

    if (mode == BlendMembrane) {
        IntBox passBox = region.box;
        // A region outside the request skips the pass, yet the marks are still cleared below.
        if (passBox.intersect(gridBox)) {
            markPassCells(status, passBox, &region);
            blendPixels<Format>(grid, passBox, state, outView, srcView, status, fill, scale, ratios, distances,
                                BlendMembrane, region, ProgressRange());
            finishPass(status, passBox);
        }
    } else {
        markPassCells(status, gridBox, nullptr);
        blendPixels<Format>(grid, gridBox, state, outView, srcView, status, fill, scale, ratios, distances,
                            BlendOctaves, MaskRegion(), ProgressRange());
        finishPass(status, gridBox);
    }
    clearWorkingMarks(status, gridBox);
}

} // namespace blendtest

#endif
