/*
 * Gathers the colours of one class's boundary cells into a pyramid of sums and reads smoothed
 * colours back from it. octaveColours scans the status view into the finest level and notes each
 * cell that receives colour as a seed; coarsenColourSums walks those seeds to make the next level
 * and its seeds, until one cell is left. sampleColourSums blends the finished levels from fine to
 * coarse. The fourth component counts boundary cells and also marks a cell as occupied, so a level
 * has to start at zero and the seed test has to come before the sum it guards.
 */
#include "matting/OctaveColours.h"
#include "core/FirstTouch.h"
#include "core/StatusBits.h"
#include "core/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tamrel::matting {

namespace {

// Sizes a level to the box and shifts its index base to the box's lower corner, so that callers
// can use absolute cell numbers. The zero fill is needed: resize leaves the contents undefined,
// and a zero weight tells both summing passes that a cell has no seed yet.
void allocateLevel(ColourSumLevel& level, const IntBox& box) {
    level.resize(static_cast<int>(box.rows()), static_cast<int>(box.cols()));
    level.reindexSelf(box.lower);
    // Fresh memory, offered huge pages and first written on the workers.
    classification::offerHugePagesTo(level);
    ColourSums* first = level.data();
    classification::forEachBandOf<ColourSums>(static_cast<std::size_t>(level.numElements()),
                                              [first](std::size_t begin, std::size_t end) {
                                                  std::fill(first + begin, first + end, ColourSums(0.0f));
                                              });
}

/** fmod(v, f) / f for a power-of-two cell size f. For v >= 0 the remainder
 *  v − f·floor(v / f) is exact, as fmod is, and much cheaper. */
float cellFraction(float v, float f) {
    // The negated test also sends NaN to fmod. A negative v gives a fraction of the same sign: v =
    // -1 with f = 4 gives -0.25.
    if (!(v >= 0.0f)) return std::fmod(v, f) / f;
    // With v = 5 and f = 4 the floor is 1, the remainder 1 and the fraction 0.25.
    return (v - f * std::floor(v / f)) / f;
}

void report(const ProgressRange& range, float value) {
    if (range.receiver) range.receiver->setProgress(value, std::string());
}

} // namespace

template <typename Channel>
void octaveColours(const blitz::Array<blitz::TinyVector<Channel, 4>, 2>& gridColours, const StatusArray& statusView,
                   unsigned char cls, ColourSumPyramid& levels, ProgressRange progress) {
    levels.clear();
    const IntBox d = IntBox::domainOf(statusView);
    ColourSumLevel level0;
    std::vector<OctaveCell> seeds;
    if (!d.empty()) {
        allocateLevel(level0, d / 2);
        const unsigned char c = static_cast<unsigned char>(cls & zorvec::status::classBits);
        const std::ptrdiff_t sr = statusView.stride(0), sc = statusView.stride(1);
        const std::ptrdiff_t gc = gridColours.stride(1);
        // The rows first .. last, their cells' first boundary colours
        // appended to seeds in the order they are met.
        auto scanRows = [&](int first, int last, std::vector<OctaveCell>& found) {
            for (int y = first; y <= last; ++y) {
                const unsigned char* s = &statusView(y, d.lower[1]);
                const blitz::TinyVector<Channel, 4>* g = &gridColours(y, d.lower[1]);
                const bool up = y > d.lower[0], down = y < d.upper[0];
                for (int x = d.lower[1]; x <= d.upper[1]; ++x, s += sc, g += gc) {
                    if ((*s & c) == 0) continue;
                    // The guards keep the neighbour reads inside the view; they also mean that the
                    // view's own edge does not make a cell a boundary cell.
                    const bool boundary = (up && (s[-sr] & c) == 0) || (x > d.lower[1] && (s[-sc] & c) == 0) ||
                                          (down && (s[sr] & c) == 0) || (x < d.upper[1] && (s[sc] & c) == 0);
                    if (!boundary) continue;
                    ColourSums& q = level0(y / 2, x / 2);
                    if (q[3] == 0.0f) found.push_back(OctaveCell(y / 2, x / 2));
                    q[0] += static_cast<float>((*g)[0]);
                    q[1] += static_cast<float>((*g)[1]);
                    q[2] += static_cast<float>((*g)[2]);
                    q[3] += 1.0f;
                }
            }
        };
        // Bands of rows on the workers. Band edges lie on even rows, so both
        // rows of a level-0 cell fall in one band: each cell's sums are made
        // by one band in row order, and the bands' seeds, joined in band
        // order, are the seeds in the order one pass meets them.
        constexpr int bandRows = 64;
        // Division truncates towards zero, so rows -1, 0 and 1 share cell 0 and a band edge at row
        // 0 would split it. A view with negative rows is therefore scanned as one band.
        const bool banded = d.lower[0] >= 0;
        const int firstBand = banded ? d.lower[0] / bandRows : 0;
        // Rows 100 to 200 give firstBand 1 and three bands: 100 to 127, 128 to 191 and 192 to 200.
        const int bands = banded ? d.upper[0] / bandRows - firstBand + 1 : 1;
        std::vector<std::vector<OctaveCell>> bandSeeds(static_cast<std::size_t>(bands));
        classification::WorkerPool::forEachUnitPassingExceptions(bands, [&](int b) {
            if (!banded) return scanRows(d.lower[0], d.upper[0], bandSeeds[0]);
            const int band = firstBand + b;
            scanRows(std::max(d.lower[0], band * bandRows), std::min(d.upper[0], band * bandRows + bandRows - 1),
                     bandSeeds[static_cast<std::size_t>(b)]);
        });
        for (const std::vector<OctaveCell>& found : bandSeeds) seeds.insert(seeds.end(), found.begin(), found.end());
    }

    const float from = progress.from, to = progress.to;
    const float quarter = 0.75f * from + 0.25f * to;
    report(progress, quarter);
    if (seeds.empty()) return;

    // Copying a blitz array shares its storage, so level0, current and the pyramid's entry are one
    // block of sums.
    levels.push_back(level0);
    float t = 1.0f;
    ColourSumLevel current = level0;
    while (std::max(current.extent(0), current.extent(1)) >= 2) {
        ColourSumLevel next;
        std::vector<OctaveCell> nextSeeds;
        coarsenColourSums(current, seeds, next, nextSeeds);
        levels.push_back(next);
        // reference rebinds current to the new storage, where plain assignment would copy elements
        // into the array of the previous level.
        current.reference(next);
        seeds.swap(nextSeeds);
        t *= 0.5f;
        // For a range of 0 to 1, quarter is 0.25 and the reports run 0.375, 0.4375 and on towards
        // 0.5, before the closing report of 1.
        report(progress, t * quarter + (1.0f - t) * (from + to) / 2.0f);
    }
    report(progress, to);
}

// Visits the seeds alone, so they must name each occupied cell once: a repeated seed would be
// added twice. seeds and nextSeeds must be different vectors, as nextSeeds is cleared first. Cells
// (4, 6) and (5, 7) both add to parent (2, 3), which becomes one seed because the second finds its
// weight above zero.
void coarsenColourSums(const ColourSumLevel& previous, const std::vector<OctaveCell>& seeds, ColourSumLevel& next,
                       std::vector<OctaveCell>& nextSeeds) {
    allocateLevel(next, IntBox::domainOf(previous) / 2);
    nextSeeds.clear();
    for (const OctaveCell& p : seeds) {
        ColourSums& parent = next(p[0] / 2, p[1] / 2);
        if (parent[3] == 0.0f) nextSeeds.push_back(OctaveCell(p[0] / 2, p[1] / 2));
        const ColourSums& s = previous(p[0], p[1]);
        for (int k = 0; k < 4; ++k) parent[k] += s[k];
    }
}

ColourSums sampleColourSums(ColourSums& out, float y, float x, const ColourSumPyramid& levels) {
    ColourSums sums(0.0f);
    float f = 2.0f;
    for (const ColourSumLevel& level : levels) {
        const float b = f / 2.0f;
        const float fy = cellFraction(y + b, f);
        const float fx = cellFraction(x + b, f);
        // Picks the two nearest cells along each axis. For y = 6 and f = 2 these are rows 2 and 3
        // with fy = 0.5; for y = 5, the middle of cell 2, they are the same rows with fy = 0, so
        // row 2 takes all the weight.
        IntBox cells = IntBox::fromBounds(static_cast<int>(y / f - 0.5f), static_cast<int>(x / f - 0.5f),
                                          static_cast<int>(y / f + 0.5f), static_cast<int>(x / f + 0.5f));
        // Clipping at the rim can make lower and upper the same cell, which then takes both
        // weights, so the four still add up to 1.
        if (cells.intersect(IntBox::domainOf(level))) {
            const ColourSums& s00 = level(cells.lower[0], cells.lower[1]);
            const ColourSums& s10 = level(cells.upper[0], cells.lower[1]);
            const ColourSums& s01 = level(cells.lower[0], cells.upper[1]);
            const ColourSums& s11 = level(cells.upper[0], cells.upper[1]);
            const float w00 = (1.0f - fy) * (1.0f - fx), w10 = fy * (1.0f - fx), w01 = (1.0f - fy) * fx, w11 = fy * fx;
            // Dividing colour and weight alike leaves their ratio unchanged but makes a coarser
            // level count for less: the divisor is 16 at the finest level and 256 at the next.
            const float f4 = f * f * f * f;
            for (int k = 0; k < 4; ++k) sums[k] += (w00 * s00[k] + w10 * s10[k] + w01 * s01[k] + w11 * s11[k]) / f4;
        }
        // One boundary cell at full weight gives 1/16 at the finest level, where 8/16 does not
        // pass 2; after the next level the product is at least 64/16 = 4 and the walk stops.
        if (f * f * f * sums[3] > 2.0f) break;
        f *= 2.0f;
    }
    // With an empty pyramid or no colour in reach the weight stays 0, so a caller has to test it
    // before dividing.
    out = sums;
    return sums;
}

template void octaveColours<unsigned char>(const blitz::Array<blitz::TinyVector<unsigned char, 4>, 2>&,
                                           const StatusArray&, unsigned char, ColourSumPyramid&, ProgressRange);
template void octaveColours<unsigned short>(const blitz::Array<blitz::TinyVector<unsigned short, 4>, 2>&,
                                            const StatusArray&, unsigned char, ColourSumPyramid&, ProgressRange);

} // namespace tamrel::matting
