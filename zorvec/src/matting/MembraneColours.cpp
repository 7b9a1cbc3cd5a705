/*
 * Builds a starting colour for each grid cell from the photograph and then spreads one class's
 * colours over the rest. membraneColours sets up a mask, a distance grid and the output over the
 * same absolute coordinates, and marks class cells as sources at distance 0. nearestColourFill
 * then carries source colours outward along with the distances, and diffuseColours smooths the
 * free cells in place. The fill must come first, because the smoothing starts from the colours it
 * leaves.
 */
#include "matting/MembraneColours.h"
#include "core/StatusBits.h"

#include <algorithm>
#include <cstddef>

namespace tamrel::matting {

namespace {

// Large enough to lose against real distances, yet adding a weight of up to 76 cannot overflow 32
// bits.
constexpr std::int32_t farAway = 0x3FFFFFFF;

struct Relaxation {
    int dy, dx;
    std::int32_t weight;
};

// Neighbours that a top-down, left-to-right scan has already visited. A cell one row below and two
// columns right of a source gets 76 directly, less than 34 + 48 = 82 through a cell between.
// Offsets reach two cells, hence the ring of 2.
constexpr Relaxation forwardSteps[8] = {{0, -1, 34}, {-1, -2, 76}, {-1, -1, 48}, {-1, 0, 34},
                                        {-1, 1, 48}, {-1, 2, 76},  {-2, -1, 76}, {-2, 1, 76}};

/** A 2-D array over box grown by `ring` on every side, indexed absolutely. */
template <typename T>
void allocateGrown(blitz::Array<T, 2>& a, const IntBox& box, int ring) {
    a.resize(static_cast<int>(box.rows()) + 2 * ring, static_cast<int>(box.cols()) + 2 * ring);
    a.reindexSelf(blitz::TinyVector<int, 2>(box.lower[0] - ring, box.lower[1] - ring));
}

} // namespace

int membraneIterations(float setting) {
    // The setting's range is 0..1 (NaN counts as 0), as for the blend ratios.
    const float clamped = setting > 0.0f ? std::min(setting, 1.0f) : 0.0f;
    // The product is truncated: 0.5 gives 49.5, so 50 iterations.
    return 1 + static_cast<int>(99.0f * clamped);
}

void nearestColourFill(blitz::Array<std::int32_t, 2>& distance, MembraneColourArray& colours, const IntBox& d) {
    if (d.empty()) return;
    const std::ptrdiff_t dr = distance.stride(0), dc = distance.stride(1);
    const std::ptrdiff_t cr = colours.stride(0), cc = colours.stride(1);
    std::ptrdiff_t dOff[8], cOff[8];
    for (int k = 0; k < 8; ++k) {
        dOff[k] = forwardSteps[k].dy * dr + forwardSteps[k].dx * dc;
        cOff[k] = forwardSteps[k].dy * cr + forwardSteps[k].dx * cc;
    }
    const int cols = static_cast<int>(d.cols());

    // Forward: rows top to bottom, columns left to right.
    for (int y = d.lower[0]; y <= d.upper[0]; ++y) {
        std::int32_t* p = &distance(y, d.lower[1]);
        MembraneColour* col = &colours(y, d.lower[1]);
        for (int j = 0; j < cols; ++j, p += dc, col += cc)
            for (int k = 0; k < 8; ++k) {
                // A ring cell stays at farAway, so its sum is never smaller and the colours array,
                // which has no ring, is not read outside d.
                const std::int32_t v = p[dOff[k]] + forwardSteps[k].weight;
                if (v < *p) {
                    *p = v;
                    *col = col[cOff[k]];
                }
            }
    }
    // Backward: the point-mirrored neighbours, rows and columns reversed.
    for (int y = d.upper[0]; y >= d.lower[0]; --y) {
        std::int32_t* p = &distance(y, d.upper[1]);
        MembraneColour* col = &colours(y, d.upper[1]);
        for (int j = 0; j < cols; ++j, p -= dc, col -= cc)
            for (int k = 0; k < 8; ++k) {
                const std::int32_t v = p[-dOff[k]] + forwardSteps[k].weight;
                if (v < *p) {
                    *p = v;
                    *col = col[-cOff[k]];
                }
            }
    }
}

void membraneColours(MembraneColourArray& out, const MaskRegion& region, const MattingInputs& inputs,
                     const StatusArray& statusView, unsigned char cls) {
    const IntBox d = IntBox::domainOf(statusView);
    out.resize(statusView.extent(0), statusView.extent(1));
    out.reindexSelf(statusView.lbound());
    if (d.empty()) return;

    StatusArray mask;
    allocateGrown(mask, d, 2);
    // The ring keeps this value too, so smoothing takes no colour from beyond the domain.
    mask = membraneIgnored;
    blitz::Array<std::int32_t, 2> distance;
    allocateGrown(distance, d, 2);
    distance = farAway;

    IntBox photoPart = d;
    const bool photoCovers = photoPart.intersect(IntBox::domainOf(inputs.photo)) && photoPart == d;
    if (!photoCovers) out = MembraneColour(0, 0, 0);
    const std::ptrdiff_t sc = statusView.stride(1), mc = mask.stride(1), dc = distance.stride(1), oc = out.stride(1);
    for (int y = d.lower[0]; y <= d.upper[0]; ++y) {
        const unsigned char* s = &statusView(y, d.lower[1]);
        unsigned char* m = &mask(y, d.lower[1]);
        std::int32_t* dist = &distance(y, d.lower[1]);
        for (int x = d.lower[1]; x <= d.upper[1]; ++x, s += sc, m += mc, dist += dc) {
            // The class test comes first: a class cell that also carries the pass mark stays a
            // fixed source.
            if ((*s & cls) != 0) {
                *m = membraneSource;
                *dist = 0;
            } else if ((*s & zorvec::status::workingMarks) == zorvec::status::passMark) {
                *m = membraneFree;
            }
        }
    }
    // Colours start as the photograph's (black where a box reaches past it).
    if (!photoPart.empty()) {
        const std::ptrdiff_t pc = inputs.photo.stride(1);
        for (int y = photoPart.lower[0]; y <= photoPart.upper[0]; ++y) {
            const ColourPixel* p = &inputs.photo(y, photoPart.lower[1]);
            MembraneColour* o = &out(y, photoPart.lower[1]);
            for (int x = photoPart.lower[1]; x <= photoPart.upper[1]; ++x, p += pc, o += oc)
                *o = MembraneColour((*p)[0], (*p)[1], (*p)[2]);
        }
    }

    // The fill does not consult the mask, so colours also cross ignored cells. Sources keep
    // theirs, since no sum is below 0. Without any source all distances stay at farAway and the
    // photograph's colours go into the smoothing unchanged.
    nearestColourFill(distance, out, d);
    diffuseColours(membraneIterations(region.membraneSetting), out, mask, d);
}

} // namespace tamrel::matting
