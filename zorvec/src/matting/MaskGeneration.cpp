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
    IntBox g =
        IntBox::fromBounds(gridBox.lower[0] - m0, gridBox.lower[1] - m1, gridBox.upper[0] + m0, gridBox.upper[1] + m1);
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

MattingInputs mattingInputsOf(const ClassificationState& state) {
    MattingInputs inputs;
    inputs.photo.reference(state.image);
    inputs.sourceAlphaThreshold = state.sourceAlphaThreshold;
    return inputs;
}

float clampedBlendRatio(float ratio) {
    if (!(ratio > 0.0f)) return 0.0f; // also NaN
    return ratio < 1.0f ? ratio : 1.0f;
}

namespace {

/** Which blend modes a request runs, and over which regions. */
struct PassPlan {
    PassPlan() = default;
    PassPlan(const PassPlan&) = delete; // regions may point into the plan itself
    PassPlan& operator=(const PassPlan&) = delete;

    bool modes[3] = {false, false, true};
    /** The regions the passes visit: all of the request's, or only its active patch. */
    const std::vector<MaskRegion>* regions = nullptr;
    std::vector<MaskRegion> activeOnly;
};

/** The cut-out of one request, one member function per pass. The passes run
 *  in renderMask's order; each takes its child progress range from the same
 *  parent range, so they must not be reordered. */
template <class Format>
class MaskRender {
public:
    MaskRender(const FormatImage<Format>& source, StatusArray& status, const MattingInputs& inputs,
               const BlendScale& scale, ProgressRange& progress, const IntBox& gridBox, const IntBox& outBox,
               FormatImage<Format>& output)
        : status_(status),
          inputs_(inputs),
          scale_(scale),
          progress_(progress),
          statusDomain_(IntBox::domainOf(status)),
          gridBox_(gridBox),
          outBox_(outBox),
          outView_(subview(output, outBox.lower[0], outBox.lower[1], outBox.upper[0], outBox.upper[1])),
          srcView_(subview(source, outBox.lower[0], outBox.lower[1], outBox.upper[0], outBox.upper[1])) {}

    const IntBox& gridBox() const { return gridBox_; }
    const MattingInputs& inputs() const { return inputs_; }

    /** One class missing everywhere: no boundary to blend. Without delete
     *  the output is the source, without keep it is transparent. */
    void renderOneClass(const OneSidedFillResult& fill) {
        if (!fill.hasDelete)
            copyPixels<Format>(srcView_, outView_, outBox_);
        else
            clearAlpha<Format>(outView_, outBox_);
    }

    /** Modes: palette and membrane regions before the active patch, and
     *  octaves over the rest; an active patch runs its own mode alone and
     *  narrows the grid box to its cells, marking the others done. */
    void planPasses(const std::vector<MaskRegion>& regionsIn, MarkedCells& marked, PassPlan& plan) {
        plan.regions = &regionsIn;
        const MaskRegion* active = nullptr;
        for (const MaskRegion& r : regionsIn) {
            if (r.activePatch) {
                active = &r;
                break;
            }
            if (r.membrane)
                plan.modes[BlendMembrane] = true;
            else if (r.palette)
                plan.modes[BlendBp] = true;
        }
        if (!active) return;
        plan.modes[BlendBp] = plan.modes[BlendMembrane] = plan.modes[BlendOctaves] = false;
        plan.modes[active->membrane ? BlendMembrane : active->palette ? BlendBp : BlendOctaves] = true;
        // The patch's cells; a patch reaching past the grid is read only where it overlaps it.
        gridBox_ = active->box;
        gridBox_.intersect(statusDomain_);
        gridBox_.intersect(inputs_.photoDomain());
        marked.add(gridBox_);
        if (active->hasShape() && !gridBox_.empty()) {
            for (int r = gridBox_.lower[0]; r <= gridBox_.upper[0]; ++r)
                for (int c = gridBox_.lower[1]; c <= gridBox_.upper[1]; ++c) {
                    unsigned char& s = status_(r, c);
                    s = active->containsCell(r, c) ? static_cast<unsigned char>(s & ~doneMark)
                                                   : static_cast<unsigned char>(s | doneMark);
                }
        }
        plan.activeOnly.push_back(*active);
        plan.regions = &plan.activeOnly;
    }

    /** Blend ratio per cell: the request's, overridden region by region. */
    BlendRatioMap blendRatios(float blendRatio, const std::vector<MaskRegion>& regions) const {
        BlendRatioMap ratios(static_cast<int>(gridBox_.rows()), static_cast<int>(gridBox_.cols()));
        ratios.reindexSelf(gridBox_.lower);
        ratios = ratioByte(blendRatio);
        for (const MaskRegion& region : regions) {
            IntBox box = region.box;
            if (!box.intersect(gridBox_)) continue;
            const unsigned char value = ratioByte(region.blendRatio);
            if (!region.hasShape()) {
                ratios(blitz::Range(box.lower[0], box.upper[0]), blitz::Range(box.lower[1], box.upper[1])) = value;
                continue;
            }
            for (int r = box.lower[0]; r <= box.upper[0]; ++r)
                for (int c = box.lower[1]; c <= box.upper[1]; ++c)
                    if (region.containsCell(r, c)) ratios(r, c) = value;
        }
        return ratios;
    }

    /** The class distances of the grid box (the preparation pass). */
    ClassDistanceMap classDistances() {
        ClassDistanceMap distances;
        generateMaskPass(subview(status_, gridBox_.lower[0], gridBox_.lower[1], gridBox_.upper[0], gridBox_.upper[1]),
                         distances, ProgressRange(progress_, 0.2f));
        return distances;
    }

    /** The palette regions, each matted over its pass box; non-zero when one failed. */
    int palettePass(const std::vector<MaskRegion>& regions, const IntBox* requestBox, MarkedCells& marked) {
        int result = 0;
        const std::size_t n = regions.size();
        for (std::size_t i = 0; i < n; ++i) {
            const MaskRegion& region = regions[i];
            if (!region.palette) continue;
            const IntBox passBox = passBoxOf(region, requestBox);
            if (passBox.empty()) continue;
            marked.add(passBox);
            markPassCells(status_, passBox, &region);
            const float end = static_cast<float>(i + 1) / static_cast<float>(2 * n);
            result |= matteRegion<Format>(outView_, srcView_, status_, scale_, passBox, region.foregroundPaletteSetting,
                                          region.backgroundPaletteSetting, ProgressRange(progress_, end));
            finishPass(status_, passBox);
        }
        return result;
    }

    /** The membrane regions, each blended over its pass box. */
    void membranePass(const FormatImage<Format>& gridColours, const std::vector<MaskRegion>& regions,
                      const IntBox* requestBox, const OneSidedFillResult& fill, const BlendRatioMap& ratios,
                      const ClassDistanceMap& distances, MarkedCells& marked) {
        for (const MaskRegion& region : regions) {
            if (!region.membrane) continue;
            const IntBox passBox = passBoxOf(region, requestBox);
            if (passBox.empty()) continue;
            marked.add(passBox);
            markPassCells(status_, passBox, &region);
            blendPixels<Format>(gridColours, passBox, inputs_, outView_, srcView_, status_, fill, scale_, ratios,
                                distances, BlendMembrane, region, ProgressRange(progress_, 0.75f));
            finishPass(status_, passBox);
        }
    }

    /** The octave blend over every cell of the grid box no earlier pass treated. */
    void octavePass(const FormatImage<Format>& gridColours, const OneSidedFillResult& fill, const BlendRatioMap& ratios,
                    const ClassDistanceMap& distances) {
        markPassCells(status_, gridBox_, nullptr);
        blendPixels<Format>(gridColours, gridBox_, inputs_, outView_, srcView_, status_, fill, scale_, ratios,
                            distances, BlendOctaves, MaskRegion(), ProgressRange(progress_, 0.9f));
        finishPass(status_, gridBox_);
    }

    /** A palette region that failed leaves no usable cut-out: the source. */
    void restoreSource() { copyPixels<Format>(srcView_, outView_, outBox_); }

    /** The forced edges, rescaled in place from grid cells to output pixels. */
    void drawForcedEdges(std::vector<EdgeStroke>& strokes) {
        if (strokes.empty()) return;
        for (EdgeStroke& stroke : strokes) {
            stroke.width *= scale_[0];
            for (StrokePoint& p : stroke.points) {
                p[0] = (p[0] + 0.5f) * scale_[0];
                p[1] = (p[1] + 0.5f) * scale_[1];
            }
        }
        // A drawn stroke does not make a failed palette region a success:
        // the result is not used.
        (void)applyEdgeStrokes<Format>(inputs_, outView_, srcView_, status_, scale_, strokes,
                                       ProgressRange(progress_, 1.0f));
    }

private:
    IntBox passBoxOf(const MaskRegion& region, const IntBox* requestBox) const {
        IntBox box = region.box;
        if (requestBox) box.intersect(*requestBox);
        box.intersect(statusDomain_);
        return box;
    }

    StatusArray& status_;
    const MattingInputs inputs_;
    const BlendScale& scale_;
    ProgressRange& progress_;
    const IntBox statusDomain_;
    IntBox gridBox_;
    const IntBox outBox_;
    FormatImage<Format> outView_;
    const FormatImage<Format> srcView_;
};

} // namespace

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
                                             unsigned char marked, float width, UndoStack* stack, ProgressRange range) {
        // The one-sided fill opens one step right before each fill.
        ++fillSteps.open;
        autoFill(st, view, box, marked, width, stack, range);
    };

    MarkedCells marked;
    marked.domain = statusDomain;
    marked.add(gridBox);

    try {
        // Pass 1: complete a one-sided marking.
        const IntBox workBox = grownWorkBox(gridBox, statusDomain);
        const OneSidedFillResult fill =
            autoFillOneSidedRegion(*fillSteps.stack, gridBox, state, statusDomain, status, workBox, bandWidthFactor,
                                   ProgressRange(progress, 0.1f), countedFill);

        MaskRender<Format> render(source, status, mattingInputsOf(state), scale, progress, gridBox, outBox, output);
        if (!fill.hasDelete || !fill.hasKeep) {
            render.renderOneClass(fill);
            if (!wholeGrid) fillSteps.unwind(state);
            marked.clear(status);
            strokes.clear();
            return maskRendered;
        }

        PassPlan plan;
        render.planPasses(regionsIn, marked, plan);
        int passResult = 0;
        if (!render.gridBox().empty()) {
            const BlendRatioMap ratios = render.blendRatios(blendRatio, *plan.regions);
            // Pass 2: class distances; passes 3 to 5: palette, membrane and octave blends.
            const ClassDistanceMap distances = render.classDistances();
            if (plan.modes[BlendBp]) passResult |= render.palettePass(*plan.regions, requestBox, marked);
            if (plan.modes[BlendMembrane] || plan.modes[BlendOctaves]) {
                const FormatImage<Format> gridColours = gridColourImage<Format>(source, render.inputs());
                if (plan.modes[BlendMembrane])
                    render.membranePass(gridColours, *plan.regions, requestBox, fill, ratios, distances, marked);
                if (plan.modes[BlendOctaves]) render.octavePass(gridColours, fill, ratios, distances);
            }
        }
        if (passResult != 0) render.restoreSource();

        // Pass 6: take back a fill made on a temporary stack.
        if (!wholeGrid) {
            // A diagnostic line that belongs to the engine's observable
            // behaviour: hosts and their logs see how many fill steps a
            // request on part of the grid takes back. Keep its text and its
            // stream (standard output, flushed) as they are.
            std::cout << "nUndo " << fillSteps.stack->undoCount() << std::endl;
            fillSteps.unwind(state);
        }
        marked.clear(status);

        // Pass 7: forced edges, in output pixels.
        render.drawForcedEdges(strokes);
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
