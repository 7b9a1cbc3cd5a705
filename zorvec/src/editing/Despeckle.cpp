// Despeckle: closes the selection of the last request with a square window
// and gives the enclosed undecided pixels the selection's class.
#include "editing/EditOperations.h"

#include "core/StatusBits.h"
#include "core/convolve.h"
#include "editing/StatusOperations.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

using tamrel::IntBox;
using tamrel::StatusArray;

namespace classification {

namespace {

using Mask = blitz::Array<int, 2>;

/** Whether a proposal byte carries the request's class. */
inline bool selected(unsigned char proposal, unsigned char valueMask, unsigned char mode) {
    return statusMatchesMasks(proposal, valueMask, mode);
}

/** Marks the holes of the selection in box that a window of amount + 1
 *  pixels closes, together with the selection itself, and writes the
 *  request's class into their proposals where the status allows it. */
void fillSelectionHoles(unsigned char amount, ClassificationState& state, StatusArray& status, const IntBox& box,
                        ProgressRange& range) {
    const unsigned char mode = state.requestMode;
    const unsigned char valueMask = state.valueMask;
    const int n = amount + 1;
    const int h = amount / 2;

    // 1. The selection, stored h pixels further on in both dimensions: a
    // window of n elements starting at q then covers q - h .. q + n - 1 - h.
    Mask m(blitz::shape(static_cast<int>(box.rows()) + n, static_cast<int>(box.cols()) + n));
    m.reindexSelf(blitz::TinyVector<int, 2>(box.lower[0] - 1, box.lower[1] - 1));
    m = 0;
    const int cols = static_cast<int>(box.cols());
    const long mRow = m.stride(0);
    for (int r = box.lower[0]; r <= box.upper[0]; ++r) {
        const unsigned char* p = &state.proposal(r, box.lower[1]);
        int* out = &m(r + h, box.lower[1] + h);
        for (int j = 0; j < cols; ++j) out[j] = selected(p[j], valueMask, mode) ? 1 : 0;
    }
    range.setProgress(0.1f);

    // 2. Dilation, one dimension after the other; the reversed views turn
    // the convolution's trailing windows into leading ones.
    const morphology::MaskUnion unite;
    {
        Mask reversed = m.reverse(blitz::firstDim);
        morphology::convolveLineFast(reversed, n, unite, reversed);
    }
    {
        Mask reversed = m.reverse(blitz::secondDim);
        morphology::convolveLineFastDim1(reversed, n, unite, reversed);
    }

    // 3. A frame of zeros around the box: the outside of every hole.
    const int top = box.lower[0] - 1, bottom = box.upper[0] + 1;
    const int left = box.lower[1] - 1, right = box.upper[1] + 1;
    for (int c = left; c <= right; ++c) m(top, c) = m(bottom, c) = 0;
    for (int r = top; r <= bottom; ++r) m(r, left) = m(r, right) = 0;

    // 4. Seeds: unselected pixels the dilation covered that touch its outside.
    std::vector<std::array<int, 2>> stack;
    const float rowSpan = static_cast<float>(box.rows());
    for (int r = box.lower[0]; r <= box.upper[0]; ++r) {
        const unsigned char* p = &state.proposal(r, box.lower[1]);
        const int* mp = &m(r, box.lower[1]);
        for (int j = 0; j < cols; ++j, ++mp) {
            if (*mp == 0 || selected(p[j], valueMask, mode)) continue;
            if (mp[-1] == 0 || mp[1] == 0 || mp[-mRow] == 0 || mp[mRow] == 0) stack.push_back({r, box.lower[1] + j});
        }
        if ((r & 255) == 0)
            ZV_CHECKPOINT(range, 0.1f + 0.2f * static_cast<float>(r - box.lower[0] + 1) / rowSpan, "Despeckle seeds");
    }

    // 5. Peel every unselected pixel a path of such pixels links to the outside.
    std::size_t largest = std::max<std::size_t>(stack.size(), 1);
    float peeled = 0.0f;
    while (!stack.empty()) {
        const auto [r, c] = stack.back();
        stack.pop_back();
        int* mp = &m(r, c);
        if (*mp != 0) {
            *mp = 0;
            static constexpr int offsets[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : offsets) {
                const int nr = r + d[0], nc = c + d[1];
                // The frame holds 0, so a neighbour with a mark lies inside the box.
                if (m(nr, nc) != 0 && !selected(state.proposal(nr, nc), valueMask, mode)) stack.push_back({nr, nc});
            }
        }
        largest = std::max(largest, stack.size());
        if ((stack.size() & 255) == 0) {
            peeled = std::max(peeled, 1.0f - static_cast<float>(stack.size()) / static_cast<float>(largest));
            ZV_CHECKPOINT(range, 0.3f + 0.2f * peeled, "Despeckle peel");
        }
    }

    // 6. The selection and its closed holes take the request's class where
    // the pixel is of that class or undecided, and neither flagged.
    range.setProgress(0.6f);
    const unsigned char testMask = state.testMask;
    const unsigned char eligibleClasses = static_cast<unsigned char>(mode | ZvStatusUndecided);
    const unsigned char keep = static_cast<unsigned char>(~valueMask);
    const unsigned char written = static_cast<unsigned char>(mode & valueMask);
    const auto sStride = status.stride(1);
    for (int r = box.lower[0]; r <= box.upper[0]; ++r) {
        unsigned char* p = &state.proposal(r, box.lower[1]);
        const int* mp = &m(r, box.lower[1]);
        const unsigned char* s = &status(r, box.lower[1]);
        for (int j = 0; j < cols; ++j, s += sStride)
            if (mp[j] != 0 && statusMatchesMasks(*s, testMask, eligibleClasses))
                p[j] = static_cast<unsigned char>((p[j] & keep) | written);
    }
}

} // namespace

void despeckleSelection(ClassificationState& state, StatusArray& status, unsigned char amount, ProgressRange range) {
    // Only a class selection has holes to fill; a forced-edge or protection
    // request leaves nothing to build on.
    IntBox box = state.proposalBox;
    if (box.empty() || !proposalIsClassSelection(state) || !box.intersect(state.imageDomain()) ||
        !box.intersect(IntBox::domainOf(status))) {
        range.setProgress(1.0f);
        return;
    }
    if (amount == 0) return;
    fillSelectionHoles(amount, state, status, box, range);
    applyProposal(state, status, &state.undoStack);
    range.setProgress(1.0f);
}

} // namespace classification
