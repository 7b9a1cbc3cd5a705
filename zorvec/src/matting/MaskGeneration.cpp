#include "matting/MaskGeneration.h"

#include "matting/EdgeStrokes.h"
#include "matting/MattingDriver.h"
#include "matting/PassMarks.h"
#include "matting/PreparationPass.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>

namespace tamrel::matting {

namespace {

using ::classification::ClassificationState;
using ::classification::UndoStack;

/** Copies all four channels of the source into the output over a box. */
template <class Format>
void copyPixels(const FormatImage<Format>& source, FormatImage<Format>& output, const IntBox& box) {
    for (int r = box.lower[0]; r <= box.upper[0]; ++r) {
        const FormatPixel<Format>* s = &source(r, box.lower[1]);
        FormatPixel<Format>* o = &output(r, box.lower[1]);
        const std::ptrdiff_t ss = source.stride(1), os = output.stride(1);
        for (int c = box.lower[1]; c <= box.upper[1]; ++c, s += ss, o += os) *o = *s;
    }
}

template <class Format>
void clearAlpha(FormatImage<Format>& output, const IntBox& box) {
    for (int r = box.lower[0]; r <= box.upper[0]; ++r) {
        FormatPixel<Format>* o = &output(r, box.lower[1]);
        const std::ptrdiff_t os = output.stride(1);
        for (int c = box.lower[1]; c <= box.upper[1]; ++c, o += os) (*o)[3] = 0;
    }
}

/** A ratio 0..1 as a byte: trunc(ratio × 255); out-of-range values are clamped first. */
unsigned char ratioByte(float ratio) {
    return static_cast<unsigned char>(static_cast<int>(clampedBlendRatio(ratio) * 255.0f));
}

/** The fill's undo steps of one request: counted as the fill opens them, so
 *  that a failure takes back exactly those, even on a stack at its limit
 *  (where the undo count does not grow). */
struct FillSteps {
    UndoStack* stack = nullptr;
    int open = 0;

    /** Takes back every step the fill opened, newest first. */
    void unwind(ClassificationState& state) {
        try {
            for (; open > 0; --open) stack->undo(state);
        } catch (...) {
            throw MaskUndoFailure();
        }
    }
};

/** Every cell a request puts working marks on, so that all of them are cleared. */
struct MarkedCells {
    IntBox box;
    IntBox domain;

    void add(IntBox b) {
        if (b.intersect(domain)) box.unite(b);
    }
    void clear(StatusArray& status) const {
        if (!box.empty()) clearWorkingMarks(status, box);
    }
};

} // namespace

IntBox grownWorkBox(const IntBox& gridBox, const IntBox& statusDomain) {
    const int m0 = statusDomain.upper[0] / 16 - statusDomain.lower[0] / 16;
    const int m1 = statusDomain.upper[1] / 16 - statusDomain.lower[1] / 16;
    IntBox g = IntBox::fromBounds(gridBox.lower[0] - m0, gridBox.lower[1] - m1, gridBox.upper[0] + m0,
                                  gridBox.upper[1] + m1);
    g.intersect(statusDomain);
    return g;
}

int maskScaleFactor(int outputHeight, int outputWidth, int gridHeight, int gridWidth) {
    if (outputHeight <= 0 || outputWidth <= 0 || gridHeight <= 0 || gridWidth <= 0) return 0;
    for (const int d : {1, 2, 4, 8}) {
        const int h = (outputHeight - 1) / d + 1, w = (outputWidth - 1) / d + 1;
        if (h == gridHeight && w == gridWidth) return d;
    }
    return 0;
}

float clampedBlendRatio(float ratio) {
    if (!(ratio > 0.0f)) return 0.0f; // also NaN
    return ratio < 1.0f ? ratio : 1.0f;
}

template <class Format>
int renderMask(const FormatImage<Format>& source, StatusArray& status, ClassificationState& state,
               FormatImage<Format>& output, const IntBox* requestBox, const BlendScale& scale,
               std::vector<EdgeStroke>& strokes, float bandWidthFactor, float blendRatio,
               const std::vector<MaskRegion>& regionsIn, ProgressRange progress, const AutoFillFunction& autoFill) {
    const IntBox statusDomain = IntBox::domainOf(status);

    // The cells to render: the photograph's, within the request and the status image.
    IntBox gridBox = state.imageDomain();
    if (requestBox) gridBox.intersect(*requestBox);
    gridBox.intersect(statusDomain);
    IntBox outBox = outputBoxOf(gridBox, scale, IntBox::domainOf(output));
    outBox.intersect(IntBox::domainOf(source));
    if (gridBox.empty() || outBox.empty()) {
        strokes.clear();
        return maskNotRendered;
    }

    // The fill goes on the session's stack when the request covers the whole
    // grid; otherwise on a temporary one that is taken back before returning.
    UndoStack temporary(temporaryUndoLimit);
    const bool wholeGrid = gridBox == state.imageDomain();
    FillSteps fillSteps;
    fillSteps.stack = wholeGrid ? &state.undoStack : &temporary;
    const AutoFillFunction countedFill = [&](ClassificationState& st, StatusArray& view, const IntBox* box,
                                             unsigned char marked, float width, UndoStack* stack,
                                             ProgressRange range) {
        // The one-sided fill opens one step right before each fill.
        ++fillSteps.open;
        autoFill(st, view, box, marked, width, stack, range);
    };

    MarkedCells marked;
    marked.domain = statusDomain;
    marked.add(gridBox);

    try {
        const IntBox workBox = grownWorkBox(gridBox, statusDomain);
        const OneSidedFillResult fill =
            autoFillOneSidedRegion(*fillSteps.stack, gridBox, state, statusDomain, status, workBox, bandWidthFactor,
                                   ProgressRange(progress, 0.1f), countedFill);

        FormatImage<Format> outView = subview(output, outBox.lower[0], outBox.lower[1], outBox.upper[0], outBox.upper[1]);
        const FormatImage<Format> srcView =
            subview(source, outBox.lower[0], outBox.lower[1], outBox.upper[0], outBox.upper[1]);

        // One class missing everywhere: no boundary to blend.
        if (!fill.hasDelete || !fill.hasKeep) {
            if (!fill.hasDelete)
                copyPixels<Format>(srcView, outView, outBox);
            else
                clearAlpha<Format>(outView, outBox);
            if (!wholeGrid) fillSteps.unwind(state);
            marked.clear(status);
            strokes.clear();
            return maskRendered;
        }

        // Modes: palette and membrane regions before the active patch, and
        // octaves over the rest; an active patch runs its own mode alone.
        bool modes[3] = {false, false, true};
        const MaskRegion* active = nullptr;
        for (const MaskRegion& r : regionsIn) {
            if (r.activePatch) {
                active = &r;
                break;
            }
            if (r.membrane)
                modes[BlendMembrane] = true;
            else if (r.palette)
                modes[BlendBp] = true;
        }
        std::vector<MaskRegion> activeOnly;
        const std::vector<MaskRegion>* regions = &regionsIn;
        if (active) {
            modes[BlendBp] = modes[BlendMembrane] = modes[BlendOctaves] = false;
            modes[active->membrane ? BlendMembrane : active->palette ? BlendBp : BlendOctaves] = true;
            // The patch's cells; a patch reaching past the grid is read only where it overlaps it.
            gridBox = active->box;
            gridBox.intersect(statusDomain);
            gridBox.intersect(state.imageDomain());
            marked.add(gridBox);
            if (active->hasShape() && !gridBox.empty()) {
                for (int r = gridBox.lower[0]; r <= gridBox.upper[0]; ++r)
                    for (int c = gridBox.lower[1]; c <= gridBox.upper[1]; ++c) {
                        unsigned char& s = status(r, c);
                        s = active->containsCell(r, c) ? static_cast<unsigned char>(s & ~doneMark)
                                                       : static_cast<unsigned char>(s | doneMark);
                    }
            }
            activeOnly.push_back(*active);
            regions = &activeOnly;
        }

        int passResult = 0;
        if (!gridBox.empty()) {
            // Blend ratio per cell: the request's, overridden region by region.
            BlendRatioMap ratios(static_cast<int>(gridBox.rows()), static_cast<int>(gridBox.cols()));
            ratios.reindexSelf(gridBox.lower);
            ratios = ratioByte(blendRatio);
            for (const MaskRegion& region : *regions) {
                IntBox box = region.box;
                if (!box.intersect(gridBox)) continue;
                const unsigned char value = ratioByte(region.blendRatio);
                if (!region.hasShape()) {
                    ratios(blitz::Range(box.lower[0], box.upper[0]), blitz::Range(box.lower[1], box.upper[1])) = value;
                    continue;
                }
                for (int r = box.lower[0]; r <= box.upper[0]; ++r)
                    for (int c = box.lower[1]; c <= box.upper[1]; ++c)
                        if (region.containsCell(r, c)) ratios(r, c) = value;
            }

            ClassDistanceMap distances;
            generateMaskPass(subview(status, gridBox.lower[0], gridBox.lower[1], gridBox.upper[0], gridBox.upper[1]),
                             distances, ProgressRange(progress, 0.2f));

            auto passBoxOf = [&](const MaskRegion& region) {
                IntBox box = region.box;
                if (requestBox) box.intersect(*requestBox);
                box.intersect(statusDomain);
                return box;
            };
            const std::size_t n = regions->size();

            if (modes[BlendBp]) {
                for (std::size_t i = 0; i < n; ++i) {
                    const MaskRegion& region = (*regions)[i];
                    if (!region.palette) continue;
                    const IntBox passBox = passBoxOf(region);
                    if (passBox.empty()) continue;
                    marked.add(passBox);
                    markPassCells(status, passBox, &region);
                    const float end = static_cast<float>(i + 1) / static_cast<float>(2 * n);
                    passResult |= matteRegion<Format>(outView, srcView, status, scale, passBox,
                                                      region.foregroundPaletteSetting,
                                                      region.backgroundPaletteSetting, ProgressRange(progress, end));
                    finishPass(status, passBox);
                }
            }
            if (modes[BlendMembrane] || modes[BlendOctaves]) {
                const FormatImage<Format> gridColours = gridColourImage<Format>(source, state);
                if (modes[BlendMembrane]) {
                    for (const MaskRegion& region : *regions) {
                        if (!region.membrane) continue;
                        const IntBox passBox = passBoxOf(region);
                        if (passBox.empty()) continue;
                        marked.add(passBox);
                        markPassCells(status, passBox, &region);
                        blendPixels<Format>(gridColours, passBox, state, outView, srcView, status, fill, scale, ratios,
                                            distances, BlendMembrane, region, ProgressRange(progress, 0.75f));
                        finishPass(status, passBox);
                    }
                }
                if (modes[BlendOctaves]) {
                    markPassCells(status, gridBox, nullptr);
                    blendPixels<Format>(gridColours, gridBox, state, outView, srcView, status, fill, scale, ratios,
                                        distances, BlendOctaves, MaskRegion(), ProgressRange(progress, 0.9f));
                    finishPass(status, gridBox);
                }
            }
        }

        // A palette region that failed leaves no usable cut-out.
        if (passResult != 0) copyPixels<Format>(srcView, outView, outBox);

        if (!wholeGrid) {
            // A diagnostic line that belongs to the engine's observable
            // behaviour: hosts and their logs see how many fill steps a
            // request on part of the grid takes back. Keep its text and its
            // stream (standard output, flushed) as they are.
            std::cout << "nUndo " << fillSteps.stack->undoCount() << std::endl;
            fillSteps.unwind(state);
        }
        marked.clear(status);

        // Forced edges, in output pixels.
        int strokeResult = 1;
        if (!strokes.empty()) {
            for (EdgeStroke& stroke : strokes) {
                stroke.width *= scale[0];
                for (StrokePoint& p : stroke.points) {
                    p[0] = (p[0] + 0.5f) * scale[0];
                    p[1] = (p[1] + 0.5f) * scale[1];
                }
            }
            strokeResult = applyEdgeStrokes<Format>(state, outView, srcView, status, scale, strokes,
                                                    ProgressRange(progress, 1.0f));
        }
        (void)strokeResult; // a drawn stroke does not make a failed palette region a success
        return passResult != 0 ? maskNotRendered : maskRendered;
    } catch (const MaskUndoFailure&) {
        marked.clear(status);
        throw;
    } catch (...) {
        // Take back exactly what the fill recorded; redoing it must not be possible.
        const bool undid = fillSteps.open > 0;
        try {
            fillSteps.unwind(state);
        } catch (...) {
            marked.clear(status);
            throw;
        }
        if (undid) fillSteps.stack->clearRedo();
        marked.clear(status);
        throw;
    }
}

ZORVEC_MASK_GENERATION_INSTANCE(, PixelFormat8)
ZORVEC_MASK_GENERATION_INSTANCE(, PixelFormat16)
ZORVEC_MASK_GENERATION_INSTANCE(, PixelFormat16Half)

} // namespace tamrel::matting
