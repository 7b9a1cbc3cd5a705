// Auto fill: completes a one-sided marking with the opposite class and a
// blend band along the border of the marked pixels.
#include "editing/EditOperations.h"

#include "core/StatusBits.h"
#include "editing/StatusOperations.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <vector>

using tamrel::IntBox;
using tamrel::StatusArray;

namespace classification {

namespace {

using zorvec::status::classBits;
using zorvec::status::flagBits;
using zorvec::status::hostBits;

/** A band disc's radius e and the half side r of its box; false when the
 *  radius is no number. Radii beyond any image are held at a bound that
 *  still covers every image. */
bool bandRadius(unsigned char edgeScale, float widthFactor, float& e, int& r) {
    e = static_cast<float>(edgeScale) * widthFactor * 0.5f + 0.49f;
    if (std::isnan(e)) return false;
    constexpr float bound = 1 << 28;
    if (e > bound) e = bound;
    if (e < -bound) e = -bound;
    r = static_cast<int>(e);
    return true;
}

} // namespace

void autoFillRegion(ClassificationState& state, StatusArray& status, const IntBox* box, unsigned char markedClasses,
                    float widthFactor, UndoStack* undoStack, ProgressRange range) {
    const unsigned char marked = markedClasses;
    if ((marked & (ZvStatusKeep | ZvStatusDelete)) == 0) return;
    IntBox work = IntBox::domainOf(status);
    if (box && !work.intersect(*box)) return;
    if (!work.intersect(state.imageDomain())) return;

    // The class the unmarked pixels take: delete beside kept pixels, keep
    // beside deleted ones, and keep when the marks carry flags.
    const unsigned char fillClass =
        ((marked & ZvStatusKeep) != 0 && (marked & flagBits) == 0) ? ZvStatusDelete : ZvStatusKeep;

    state.proposalBox.makeEmpty();
    state.requestMethod = 0;
    state.requestMode = fillClass;
    state.valueMask = classBits;
    state.classMask = ZvStatusUndecided | ZvStatusKeep | ZvStatusDelete;
    state.testMask = hostBits;
    const int cols = static_cast<int>(work.cols());
    for (int r = work.lower[0]; r <= work.upper[0]; ++r)
        std::fill_n(&state.proposal(r, work.lower[1]), cols, static_cast<unsigned char>(0));
    state.proposalBox = work;

    const auto sCol = status.stride(1);
    const auto sRow = status.stride(0);
    auto isMarked = [marked](unsigned char s) {
        return (s & marked & classBits) != 0 && ((s & ZvStatusForcedEdge) == 0 || (marked & ZvStatusForcedEdge) != 0) &&
               ((s & ZvStatusProtected) == 0 || (marked & ZvStatusProtected) != 0);
    };
    auto isOpen = [](unsigned char s) { return (s & ZvStatusUndecided) != 0 && (s & flagBits) == 0; };

    // The band needs the segmentation's edge scale over the work box; without
    // one there is no width to lay it with.
    const bool band = widthFactor != 0.0f && IntBox::domainOf(state.segmentation.edgeScale).contains(work);
    if (band) {
        // Frontier: marked pixels beside open ones, and open pixels beside marked ones.
        std::vector<std::array<int, 2>> frontier;
        for (int r = work.lower[0]; r <= work.upper[0]; ++r) {
            const unsigned char* s = &status(r, work.lower[1]);
            for (int j = 0; j < cols; ++j, s += sCol) {
                const bool m = isMarked(*s), o = isOpen(*s);
                if (!m && !o) continue;
                auto neighbourIs = [&](auto test) {
                    return (j > 0 && test(s[-sCol])) || (j + 1 < cols && test(s[sCol])) ||
                           (r > work.lower[0] && test(s[-sRow])) || (r < work.upper[0] && test(s[sRow]));
                };
                if ((m && neighbourIs(isOpen)) || (o && neighbourIs(isMarked)))
                    frontier.push_back({r, work.lower[1] + j});
            }
        }

        for (const auto& [pr, pc] : frontier) {
            float e = 0.0f;
            int radius = 0;
            if (!bandRadius(state.segmentation.edgeScale(pr, pc), widthFactor, e, radius)) continue;
            IntBox window = IntBox::fromBounds(static_cast<int>(std::max<long long>(INT_MIN, pr - (radius + 1LL))),
                                               static_cast<int>(std::max<long long>(INT_MIN, pc - (radius + 1LL))),
                                               static_cast<int>(std::min<long long>(INT_MAX, pr + (radius + 1LL))),
                                               static_cast<int>(std::min<long long>(INT_MAX, pc + (radius + 1LL))));
            if (!window.intersect(work)) continue;
            // No band near a forced edge or a protected pixel.
            bool flagged = false;
            for (int r = window.lower[0]; r <= window.upper[0] && !flagged; ++r) {
                const unsigned char* s = &status(r, window.lower[1]);
                for (int c = window.lower[1]; c <= window.upper[1]; ++c, s += sCol)
                    if ((*s & flagBits) != 0) {
                        flagged = true;
                        break;
                    }
            }
            if (flagged) continue;
            const float e2 = e * e;
            for (int r = window.lower[0]; r <= window.upper[0]; ++r) {
                const unsigned char* s = &status(r, window.lower[1]);
                unsigned char* p = &state.proposal(r, window.lower[1]);
                const long long dr = static_cast<long long>(r) - pr;
                for (int c = window.lower[1]; c <= window.upper[1]; ++c, s += sCol, ++p) {
                    if ((*s & (ZvStatusUndecided | ZvStatusKeep | ZvStatusDelete)) == 0) continue;
                    const long long dc = static_cast<long long>(c) - pc;
                    if (static_cast<float>(dr * dr + dc * dc) <= e2) {
                        constexpr int noClass = ~(ZvStatusUndecided | ZvStatusKeep | ZvStatusDelete);
                        *p = static_cast<unsigned char>((*p & noClass) | ZvStatusComplex);
                    }
                }
            }
        }
    }

    // Fill: every open pixel outside the band takes the fill class.
    for (int r = work.lower[0]; r <= work.upper[0]; ++r) {
        const unsigned char* s = &status(r, work.lower[1]);
        unsigned char* p = &state.proposal(r, work.lower[1]);
        for (int j = 0; j < cols; ++j, s += sCol)
            if (isOpen(*s) && p[j] == 0) p[j] = fillClass;
    }

    range.setProgress(0.8f);
    applyProposal(state, status, undoStack);
    range.setProgress(1.0f);
}

ZvResult autoFillRequest(ClassificationState& state, StatusArray& status, const int* rect, unsigned char markedClass,
                         float parameter, bool isSubSession, bool hasSegmentation, ProgressRange root) {
    if (!hasSegmentation) parameter = 0.0f;
    if (!autoFillClassSupported(markedClass)) return ZvUnsupportedFormat;

    IntBox area = IntBox::domainOf(status);
    IntBox requested;
    const IntBox* box = nullptr;
    if (rect) {
        if (isSubSession) return ZvUnsupportedFormat;
        auto clampInt = [](long long v) {
            return static_cast<int>(std::clamp<long long>(v, INT_MIN / 2, INT_MAX / 2));
        };
        // The rectangle counts from the status array's first pixel.
        const long long x = area.lower[1] + static_cast<long long>(rect[0]);
        const long long y = area.lower[0] + static_cast<long long>(rect[1]);
        const long long w = rect[2], h = rect[3];
        requested = IntBox::fromBounds(clampInt(y), clampInt(x), clampInt(y + h - 1), clampInt(x + w - 1));
        area.intersect(requested);
        box = &requested;
    }

    if (markedClass == 0 && !area.empty()) {
        // The first keep or delete pixel of the area, row by row, tells which class was marked.
        const auto sCol = status.stride(1);
        for (int r = area.lower[0]; r <= area.upper[0] && markedClass == 0; ++r) {
            const unsigned char* s = &status(r, area.lower[1]);
            for (int c = area.lower[1]; c <= area.upper[1]; ++c, s += sCol)
                if ((*s & 6) != 0) {
                    markedClass = static_cast<unsigned char>(*s & (ZvStatusKeep | ZvStatusDelete));
                    break;
                }
        }
    }
    root.setProgress(0.1f);
    if (markedClass == 0) return ZvUnsupportedFormat;

    autoFillRegion(state, status, box, markedClass, parameter, &state.undoStack, ProgressRange(root, 1.0f));
    return ZvOk;
}

} // namespace classification
