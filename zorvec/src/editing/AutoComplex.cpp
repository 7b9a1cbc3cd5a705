// Auto complex: floods the undecided pixels around the last keep or delete
// selection from the stroke, the earlier marks of its class and the opposite
// class, fills the holes a propagated stroke encloses, and lays blend pixels
// where the stroke's flood meets the opposite class.
#include "editing/EditOperations.h"

#include "analysis/Watershed.h"
#include "core/StatusBits.h"
#include "editing/StatusOperations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using tamrel::IntBox;
using tamrel::StatusArray;

namespace classification {

namespace {

/** How far the work reaches beyond the selection. */
constexpr int kMargin = 32;

/** The disc around a meeting pixel: its radius from the edge scale. False
 *  when the radius is no number; radii beyond any image are held at a bound. */
bool discRadius(unsigned char edgeScale, float bandFactor, float& e, int& r) {
    e = static_cast<float>(edgeScale) * bandFactor * 0.5f + 0.49f;
    if (std::isnan(e)) return false;
    constexpr float bound = 1 << 28;
    e = std::clamp(e, -bound, bound);
    r = static_cast<int>(e);
    return true;
}

/** The flood's level offset: ln(max(imageTol, 2)) scaled like the levels. */
int floodLevelOffset(const Segmentation<6, 0>& segmentation) {
    float tolerance = segmentation.requested.imageTol;
    if (!(tolerance > 2.0f)) tolerance = 2.0f;
    const float offset = std::log(tolerance) * segmentation.levelScale;
    if (std::isnan(offset)) return 0;
    return static_cast<int>(std::clamp(offset, -65536.0f, 65536.0f));
}

} // namespace

void autoComplex(ClassificationState& state, StatusArray& status, float bandFactor, ProgressRange range) {
    const int method = state.requestMethod;
    const unsigned char mode = state.requestMode;
    // Only a keep or delete selection is followed up; after a forced-edge or
    // protection request the proposals carry flags, not a class.
    if ((bandFactor == 0.0f && method == 0) || state.proposalBox.empty() ||
        (mode & (ZvStatusKeep | ZvStatusDelete)) == 0 || !proposalIsClassSelection(state))
        return;
    const unsigned char other = mode == ZvStatusKeep ? ZvStatusDelete : ZvStatusKeep;
    const unsigned char valueMask = state.valueMask;
    const unsigned char testMask = state.testMask;
    const unsigned char classMask = state.classMask;
    const unsigned char keepBits = static_cast<unsigned char>(~valueMask);

    const IntBox selection = state.proposalBox;
    IntBox work = IntBox::fromBounds(selection.lower[0] - kMargin, selection.lower[1] - kMargin,
                                     selection.upper[0] + kMargin, selection.upper[1] + kMargin);
    if (!work.intersect(state.imageDomain()) || !work.intersect(IntBox::domainOf(status))) return;

    const Segmentation<6, 0>& segmentation = state.segmentation;
    // The flood runs over the segmentation's levels; without them there is
    // nothing to follow.
    if (!IntBox::domainOf(segmentation.levelView).contains(work)) {
        range.setProgress(1.0f);
        return;
    }

    const int cols = static_cast<int>(work.cols());
    const auto sCol = status.stride(1);

    // An exact stroke's proposals outside its own box are stale.
    if (method == 0)
        for (int r = work.lower[0]; r <= work.upper[0]; ++r) {
            unsigned char* p = &state.proposal(r, work.lower[1]);
            for (int c = work.lower[1]; c <= work.upper[1]; ++c, ++p)
                if (!selection.contains(r, c)) *p = 0;
        }

    // Labels and private level records over the work box and a ring of
    // region 0 around it, in one layout: the flood steps by offset.
    const IntBox outer = IntBox::fromBounds(work.lower[0] - 1, work.lower[1] - 1, work.upper[0] + 1, work.upper[1] + 1);
    const blitz::TinyVector<int, 2> outerBase(outer.lower[0], outer.lower[1]);
    LabelArray labels(blitz::shape(static_cast<int>(outer.rows()), static_cast<int>(outer.cols())));
    labels.reindexSelf(outerBase);
    labels = 0;
    LevelRecordArray records(labels.shape());
    records.reindexSelf(outerBase);
    records = LevelRecord(0, 0, 0);
    IntBox copied = outer;
    copied.intersect(IntBox::domainOf(segmentation.levelView));
    for (int r = copied.lower[0]; r <= copied.upper[0]; ++r) {
        const LevelRecord* from = &segmentation.levelView(r, copied.lower[1]);
        const auto fromStride = segmentation.levelView.stride(1);
        LevelRecord* to = &records(r, copied.lower[1]);
        for (int c = copied.lower[1]; c <= copied.upper[1]; ++c, from += fromStride, ++to) *to = *from;
    }

    WatershedFlood flood(labels, records, floodLevelOffset(segmentation));
    flood.labelLimit = 4;
    flood.newLabel(); // region 0: the ring, flagged and ineligible pixels
    int stroke = -1, marked = -1, opposite = -1;
    auto regionOf = [&flood](int& id) {
        if (id < 0) id = flood.newLabel();
        return id;
    };

    // Seeds. All of them are labelled before any is pushed, so that a seed
    // pushes no entries towards seeds of its own region.
    for (int r = work.lower[0]; r <= work.upper[0]; ++r) {
        const unsigned char* s = &status(r, work.lower[1]);
        const unsigned char* p = &state.proposal(r, work.lower[1]);
        std::int32_t* l = &labels(r, work.lower[1]);
        for (int j = 0; j < cols; ++j, s += sCol) {
            if ((*s & zorvec::status::flagBits) != 0)
                l[j] = 0;
            else if (statusMatchesMasks(*s, valueMask, mode))
                l[j] = statusMatchesMasks(p[j], valueMask, mode) ? regionOf(stroke) : regionOf(marked);
            else if (statusMatchesMasks(*s, testMask, other))
                l[j] = regionOf(opposite);
            else if (!statusMatchesMasks(*s, testMask, classMask))
                l[j] = 0;
            else
                l[j] = -1; // an eligible undecided or blend pixel: flooded
        }
    }
    for (int r = work.lower[0]; r <= work.upper[0]; ++r) {
        const std::int32_t* l = &labels(r, work.lower[1]);
        for (int j = 0; j < cols; ++j)
            if (l[j] > 0) flood.pushPixel(r, work.lower[1] + j);
    }
    range.setProgress(0.1f);
    if (stroke < 0) {
        range.setProgress(1.0f);
        return;
    }

    flood.flood(ProgressRange(range, 0.7f));

    const PixelGrid& grid = flood.grid();
    std::int32_t* label = grid.labels();
    auto proposalAt = [&](std::uint32_t position) -> unsigned char& {
        const blitz::TinyVector<int, 2> at = grid.index(position);
        return state.proposal(at[0], at[1]);
    };
    auto proposesMode = [&](std::uint32_t position) {
        return statusMatchesMasks(proposalAt(position), valueMask, mode);
    };

    // Holes: the stroke's flooded pixels that no path of unproposed stroke
    // pixels links to a meeting pixel are enclosed by the stroke.
    if (method != 0) {
        std::vector<std::uint32_t> stack;
        for (const auto& meeting : flood.regions[static_cast<std::size_t>(stroke)])
            if (!proposesMode(meeting.first)) stack.push_back(meeting.first);
        const long steps[4] = {-flood.d0, flood.d0, -flood.d1, flood.d1};
        while (!stack.empty()) {
            const std::uint32_t p = stack.back();
            stack.pop_back();
            if (label[p] != stroke) continue;
            label[p] = -1;
            for (long d : steps) {
                const std::uint32_t n = static_cast<std::uint32_t>(static_cast<long>(p) + d);
                if (label[n] == stroke && !proposesMode(n)) stack.push_back(n);
            }
        }
        // Only the selection's own box: the band below grows the box, and
        // must not carry these proposals along.
        const unsigned char written = static_cast<unsigned char>(mode & valueMask);
        for (int r = selection.lower[0]; r <= selection.upper[0]; ++r) {
            unsigned char* p = &state.proposal(r, selection.lower[1]);
            const std::int32_t* l = &labels(r, selection.lower[1]);
            for (int c = selection.lower[1]; c <= selection.upper[1]; ++c, ++p, ++l)
                if (*l == stroke) *p = static_cast<unsigned char>((*p & keepBits) | written);
        }
    }
    range.setProgress(0.85f);

    const bool band = bandFactor != 0.0f && IntBox::domainOf(segmentation.edgeScale).contains(work);
    if (band) {
        range.setProgress(0.9f);
        const unsigned char extended = static_cast<unsigned char>(classMask | other | mode | ZvStatusComplex);
        const LevelRecord* level = grid.records();

        // Runs change(proposal byte) over the disc around a meeting pixel.
        auto disc = [&](std::uint32_t position, auto change) {
            const blitz::TinyVector<int, 2> at = grid.index(position);
            if (!work.contains(at[0], at[1])) return;
            float e = 0.0f;
            int radius = 0;
            if (!discRadius(segmentation.edgeScale(at[0], at[1]), bandFactor, e, radius)) return;
            IntBox box = IntBox::fromBounds(at[0] - radius, at[1] - radius, at[0] + radius, at[1] + radius);
            if (!box.intersect(work)) return;
            const float e2 = e * e;
            for (int r = box.lower[0]; r <= box.upper[0]; ++r) {
                const unsigned char* s = &status(r, box.lower[1]);
                unsigned char* p = &state.proposal(r, box.lower[1]);
                const long long dr = r - at[0];
                for (int c = box.lower[1]; c <= box.upper[1]; ++c, s += sCol, ++p) {
                    const long long dc = c - at[1];
                    if (static_cast<float>(dr * dr + dc * dc) > e2 || !statusMatchesMasks(*s, testMask, extended))
                        continue;
                    if (change(*p)) state.proposalBox.include(r, c);
                }
            }
        };
        const unsigned char modeValue = static_cast<unsigned char>(mode & valueMask);
        const unsigned char blendValue = static_cast<unsigned char>(8 & valueMask);
        auto toMode = [&](unsigned char& p) {
            p = static_cast<unsigned char>((p & keepBits) | modeValue);
            return true;
        };
        auto toBlend = [&](unsigned char& p) {
            p = static_cast<unsigned char>((p & keepBits) | blendValue);
            return true;
        };
        auto modeToBlend = [&](unsigned char& p) {
            if ((p & mode) == 0) return false;
            p = static_cast<unsigned char>((p & keepBits) | blendValue);
            return true;
        };

        const auto& strokeMeetings = flood.regions[static_cast<std::size_t>(stroke)];
        // The gap between the stroke and earlier marks of its class takes that class.
        if (marked >= 0)
            for (const auto& [a, b] : strokeMeetings)
                if (label[b] == marked) {
                    disc(a, toMode);
                    disc(b, toMode);
                }
        // Blend where the stroke meets the opposite class, on the lower-level side.
        if (opposite >= 0)
            for (const auto& [a, c] : strokeMeetings)
                if (label[c] == opposite) {
                    const int la = level[a][1], lc = level[c][1];
                    if (la <= lc) disc(a, toBlend);
                    if (la >= lc) disc(c, toBlend);
                }
        // Where the earlier marks meet the opposite class, the class just laid becomes blend.
        if (marked >= 0 && opposite >= 0)
            for (const auto& [b, c] : flood.regions[static_cast<std::size_t>(marked)])
                if (label[c] == opposite) {
                    disc(b, modeToBlend);
                    disc(c, modeToBlend);
                }
    }

    applyProposal(state, status, &state.undoStack);
    range.setProgress(1.0f);
}

} // namespace classification
