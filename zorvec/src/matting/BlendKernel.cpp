/*
 * Turns grid cells marked keep, delete or undecided into cut-out pixels at output resolution.
 * blendPixels first prepares colour estimates for both classes, then interpolates the cells around
 * each output pixel: where one class dominates the pixel is copied or cleared, elsewhere the
 * deleted side's share is estimated, its colour taken out and alpha lowered to match. The status
 * image also carries the progress of the pass: a pixel is written only if its nearest cell has the
 * pass mark without the done mark, and cell rows gain the done mark as the output leaves them.
 * Rows run in order, or in bands on workers when neither shared memory nor marks tie them
 * together.
 */
#include "matting/BlendKernel.h"

#include "core/FirstTouch.h"
#include "core/ProcessorCount.h"
#include "core/WorkerPool.h"
#include "matting/BlendFormat.h"
#include "matting/MembraneColours.h"
#include "matting/OctaveColours.h"
#include "matting/PassMarks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tamrel::matting {

namespace {

/** Where an output row or column falls in the grid: the two cells it is
 *  interpolated from with their weights, and the nearest cell. */
struct AxisSample {
    // At the grid's edges lo and hi are the same cell, which then takes the whole weight; wLo and
    // wHi add up to 1.
    int lo, hi, nearest;
    float wLo, wHi;
};

AxisSample axisSample(int i, float s, int gridLower, int gridUpper) {
    // The centre of output pixel i in grid units, where cell n has its centre at n + 0.5. With s =
    // 4, pixel 5 gives a = 1.375: lo 0, hi 1, weights 0.125 and 0.875, nearest 1. Pixel 0 gives a
    // = 0.125, lo is clamped from -1 to 0, and cell 0 gets weight 1.
    const float a = (static_cast<float>(i) + 0.5f) / s;
    AxisSample t;
    t.lo = std::max(static_cast<int>(std::floor(a - 0.5f)), gridLower);
    t.hi = std::min(static_cast<int>(std::floor(a + 0.5f)), gridUpper);
    t.wLo = t.hi != t.lo ? static_cast<float>(t.hi) + 0.5f - a : 1.0f;
    t.wHi = 1.0f - t.wLo;
    t.nearest = std::clamp(static_cast<int>(std::floor(a)), gridLower, gridUpper);
    return t;
}

/** Gives the done mark to the pass-marked cells of one grid row; on the last
 *  row they also lose the pass mark. */
void markRow(StatusArray& status, int row, int col0, int col1, bool last) {
    unsigned char* s = &status(row, col0);
    const std::ptrdiff_t sc = status.stride(1);
    for (int c = col0; c <= col1; ++c, s += sc) {
        // Cells outside the pass stay as they are. On the others the last row keeps just the
        // host's bits and the done mark, while earlier rows keep every bit they had.
        if ((*s & passMark) == 0) continue;
        *s = last ? static_cast<unsigned char>((*s & zorvec::status::hostBits) | doneMark)
                  : static_cast<unsigned char>(*s | doneMark);
    }
}

/** The colour sums of both classes at the grid cell (row, col). */
struct CellSums {
    // row and col are the key of a one-entry cache: blendRow samples the sums again when a pixel's
    // nearest cell differs from them.
    ColourSums keep, del;
    int row, col;
};

/** The bytes an array's elements over a box occupy, first to one past the last. */
template <typename T>
std::pair<const char*, const char*> spanOf(const blitz::Array<T, 2>& a, const IntBox& box) {
    // Strides may be negative, so the lowest address can lie at any corner. The span includes the
    // gaps between rows, so two boxes side by side in one image count as overlapping.
    const char* corners[4] = {reinterpret_cast<const char*>(&a(box.lower[0], box.lower[1])),
                              reinterpret_cast<const char*>(&a(box.lower[0], box.upper[1])),
                              reinterpret_cast<const char*>(&a(box.upper[0], box.lower[1])),
                              reinterpret_cast<const char*>(&a(box.upper[0], box.upper[1]))};
    const auto [low, high] = std::minmax_element(corners, corners + 4);
    return {*low, *high + sizeof(T)};
}

bool overlaps(const std::pair<const char*, const char*>& a, const std::pair<const char*, const char*>& b) {
    // Half-open spans that merely touch do not overlap. std::less orders pointers into unrelated
    // arrays, for which the built-in operator promises no order.
    return std::less<const char*>()(a.first, b.second) && std::less<const char*>()(b.first, a.second);
}

/** Whether an output row would read, as its nearest cell row, a row that an
 *  earlier output row gave the done mark to (rows are marked as the output
 *  leaves them). */
bool readsMarkedRow(const std::vector<AxisSample>& rowSamples, int firstGridRow, std::ptrdiff_t gridRows) {
    // Replays the marking of the sequential loop in blendPixels without touching the status image;
    // the two must follow the same rule, or the bands could skip or write different pixels.
    std::vector<char> marked(static_cast<std::size_t>(gridRows), 0);
    int markedRow = firstGridRow;
    for (const AxisSample& ys : rowSamples) {
        if (ys.lo < firstGridRow || ys.lo - firstGridRow >= gridRows || ys.nearest < firstGridRow ||
            ys.nearest - firstGridRow >= gridRows)
            return true; // not a layout the bands can take
        if (ys.lo != markedRow) {
            marked[static_cast<std::size_t>(markedRow - firstGridRow)] = 1;
            markedRow = ys.lo;
        }
        if (marked[static_cast<std::size_t>(ys.nearest - firstGridRow)]) return true;
    }
    return false;
}

// Keeps the three channels of a sample together, so that partitioning on one channel moves whole
// samples.
template <typename Channel>
struct Rgb {
    Channel c[3];
};

// Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope at both ends, so the feathering joins the
// pure keep and delete areas without a crease.
float smootherStep(float a) {
    const float a3 = a * a * a;
    const float a4 = a3 * a;
    const float a5 = a4 * a;
    return 6.0f * a5 - 15.0f * a4 + 10.0f * a3;
}

} // namespace

IntBox outputBoxOf(const IntBox& gridBox, const BlendScale& scale, const IntBox& outputDomain) {
    // Bounds are inclusive, so the far edge is that of cell upper + 1, less one pixel. Cells 2 to
    // 3 at scale 4 give pixels 8 to 15; cell 1 at scale 2.5 gives 2 to 4, since the casts
    // truncate.
    IntBox box = IntBox::fromBounds(static_cast<int>(static_cast<float>(gridBox.lower[0]) * scale[0]),
                                    static_cast<int>(static_cast<float>(gridBox.lower[1]) * scale[1]),
                                    static_cast<int>(static_cast<float>(gridBox.upper[0] + 1) * scale[0] - 1.0f),
                                    static_cast<int>(static_cast<float>(gridBox.upper[1] + 1) * scale[1] - 1.0f));
    box.intersect(outputDomain);
    return box;
}

template <class Format>
FormatImage<Format> gridColourImage(const FormatImage<Format>& source, const MattingInputs& inputs) {
    // A source of the photo's size already has one pixel per grid cell, in the format's own
    // values, and needs no conversion.
    if (source.extent(0) == inputs.photo.extent(0) && source.extent(1) == inputs.photo.extent(1)) return source;
    if constexpr (std::is_same_v<FormatImage<Format>, ColourImage>) {
        return inputs.photo;
    } else {
        using Channel = typename Format::Channel;
        const float k = BlendConstants<Format>::gridColourScale;
        FormatImage<Format> grid(inputs.photo.extent(0), inputs.photo.extent(1));
        // Takes over the photo's index base, so that (r, c) names the same cell in both images.
        grid.reindexSelf(inputs.photo.lbound());
        const IntBox d = IntBox::domainOf(inputs.photo);
        for (int r = d.lower[0]; r <= d.upper[0]; ++r)
            for (int c = d.lower[1]; c <= d.upper[1]; ++c) {
                const ColourPixel& p = inputs.photo(r, c);
                FormatPixel<Format>& q = grid(r, c);
                // All four channels are scaled and truncated: 255 becomes 65535 with the factor
                // 257, and 32768 with 128.50197.
                for (int ch = 0; ch < 4; ++ch) q[ch] = static_cast<Channel>(static_cast<float>(p[ch]) * k);
            }
        return grid;
    }
}

template <class Format>
int blendPixels(const FormatImage<Format>& gridColours, const IntBox& gridBoxIn, const MattingInputs& inputs,
                FormatImage<Format>& output, const FormatImage<Format>& source, StatusArray& status,
                const OneSidedFillResult& fill, const BlendScale& scale, const BlendRatioMap& blendRatios,
                const ClassDistanceMap& distances, RegionBlendMode mode, const MaskRegion& region,
                ProgressRange progress) {
    using Channel = typename Format::Channel;
    using Pixel = FormatPixel<Format>;
    constexpr float fullScale = static_cast<float>(Format::fullScale);
    constexpr float alphaScale = Format::alphaScale;
    constexpr float colourScale = BlendConstants<Format>::gridColourScale;

    // Every cell the kernel reads must exist in the status image and both maps.
    IntBox gridBox = gridBoxIn;
    if (!gridBox.intersect(IntBox::domainOf(status)) || !gridBox.intersect(IntBox::domainOf(blendRatios)) ||
        !gridBox.intersect(IntBox::domainOf(distances)))
        return 0;

    // Colour pre-pass over the work box.
    IntBox work = fill.workBox;
    work.intersect(IntBox::domainOf(status));
    MembraneColourArray keepColours, deleteColours;
    ColourSumPyramid keepLevels, deleteLevels;
    if (!work.empty()) {
        // The colour passes see just the work box's part of the status image. They run before any
        // row is blended, so they meet the statuses as they were before this call's marks.
        const StatusArray workStatus = subview(status, work.lower[0], work.lower[1], work.upper[0], work.upper[1]);
        if (mode == BlendMembrane) {
            membraneColours(keepColours, region, inputs, workStatus, ZvStatusKeep);
            membraneColours(deleteColours, region, inputs, workStatus, ZvStatusDelete);
        } else {
            octaveColours<Channel>(gridColours, workStatus, ZvStatusKeep, keepLevels, ProgressRange(progress, 0.3f));
            octaveColours<Channel>(gridColours, workStatus, ZvStatusDelete, deleteLevels,
                                   ProgressRange(progress, 0.4f));
        }
    }
    const IntBox colourDomain = IntBox::domainOf(keepColours);

    // Restricted to pixels present in both images, so one row and column index serves for reading
    // and writing.
    const IntBox outBox = outputBoxOf(gridBox, scale, IntBox::domainOf(output).intersection(IntBox::domainOf(source)));
    ProgressRange rows(progress, 1.0f);
    if (outBox.empty()) return 0;

    // The threshold is a fraction of full scale: 0.5 means 127.5 for a full scale of 255.
    const float alphaThreshold = inputs.sourceAlphaThreshold * fullScale;
    const int g0 = gridBox.lower[0], g1 = gridBox.lower[1];

    // Column samples, shared by every row.
    std::vector<AxisSample> columns(static_cast<std::size_t>(outBox.cols()));
    for (int c = outBox.lower[1]; c <= outBox.upper[1]; ++c)
        columns[c - outBox.lower[1]] = axisSample(c, scale[1], gridBox.lower[1], gridBox.upper[1]);

    const std::ptrdiff_t sr = status.stride(0), sc = status.stride(1);
    // Cell (y, x) lies at statusBase + (y - g0) * sr + (x - g1) * sc; the grid box need not start
    // at zero.
    const unsigned char* statusBase = &status(g0, g1);
    const std::ptrdiff_t srcRowStride = source.stride(0), srcColStride = source.stride(1);
    const std::ptrdiff_t outColStride = output.stride(1);
    const int rowCount = static_cast<int>(outBox.rows());

    // The feathering value of a cell: 0 keep, 1 delete, else the share of the keep distance.
    auto cellShare = [&](int y, int x) -> float {
        const unsigned char s = status(y, x);
        if (s & ZvStatusKeep) return 0.0f;
        if (s & ZvStatusDelete) return 1.0f;
        const ClassDistance& d = distances(y, x);
        // A cell with distances 1 and 3 gets 0.25, nearer to keep; with 3 and 1 it gets 0.75.
        return d[0] / (d[0] + d[1]);
    };
    auto membraneAt = [&](const MembraneColourArray& a, int y, int x) -> const MembraneColour& {
        // Cells outside the solved box take the colour of the nearest cell on its edge.
        return a(std::clamp(y, colourDomain.lower[0], colourDomain.upper[0]),
                 std::clamp(x, colourDomain.lower[1], colourDomain.upper[1]));
    };

    // One blended output row; pixels of one grid cell share its colour sums,
    // which depend on the cell alone.
    auto blendRow = [&](int r, const AxisSample& ys, CellSums& cell) {
        const unsigned char* sLo = statusBase + (ys.lo - g0) * sr;
        const unsigned char* sHi = statusBase + (ys.hi - g0) * sr;
        const unsigned char* sNear = statusBase + (ys.nearest - g0) * sr;
        const Pixel* src = &source(r, outBox.lower[1]);
        Pixel* out = &output(r, outBox.lower[1]);
        // Neighbours are taken from inside the output box alone; at its border the pixel itself
        // stands in for the missing one.
        const bool hasUp = r > outBox.lower[0], hasDown = r < outBox.upper[0];

        for (int j = 0; j < static_cast<int>(columns.size()); ++j, src += srcColStride, out += outColStride) {
            const Pixel& p = *src;
            // A pixel below the source alpha threshold is not written at all: the output keeps
            // what it held.
            if (static_cast<float>(p[3]) < alphaThreshold) continue;
            const AxisSample& xs = columns[j];
            const unsigned char near = sNear[(xs.nearest - g1) * sc];
            // Exactly the pass mark is required. A cell that also has the done mark was finished
            // earlier, and its pixels must not be written again.
            if ((near & (passMark | doneMark)) != passMark) continue;

            const unsigned char s00 = sLo[(xs.lo - g1) * sc], s01 = sLo[(xs.hi - g1) * sc];
            const unsigned char s10 = sHi[(xs.lo - g1) * sc], s11 = sHi[(xs.hi - g1) * sc];
            // The four weights add up to 1, so k and d below are the shares of keep and delete
            // around the pixel, and what is left belongs to undecided cells.
            const float w00 = ys.wLo * xs.wLo, w01 = ys.wLo * xs.wHi, w10 = ys.wHi * xs.wLo, w11 = ys.wHi * xs.wHi;
            auto weightOf = [&](unsigned char bit) {
                return ((s00 & bit) ? w00 : 0.0f) + ((s01 & bit) ? w01 : 0.0f) + ((s10 & bit) ? w10 : 0.0f) +
                       ((s11 & bit) ? w11 : 0.0f);
            };
            const float k = weightOf(ZvStatusKeep);
            const float d = weightOf(ZvStatusDelete);
            // Practically only keep cells: the source colour goes through unchanged at full alpha.
            // The limit of 0.99 leaves room for rounding in the weights.
            if (k > 0.99f) {
                (*out)[0] = p[0];
                (*out)[1] = p[1];
                (*out)[2] = p[2];
                (*out)[3] = static_cast<Channel>(Format::fullScale);
                continue;
            }
            // The mirror case: colour is cleared together with alpha, so no trace of the removed
            // area stays in a transparent pixel.
            if (d > 0.99f) {
                *out = Pixel(Channel(0), Channel(0), Channel(0), Channel(0));
                continue;
            }

            // Blend: C the pixel, M a noise-robust middle of it and its four neighbours.
            const float C[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
            const int c = outBox.lower[1] + j;
            const Pixel* samples[5] = {src, hasUp ? src - srcRowStride : src, hasDown ? src + srcRowStride : src,
                                       c > outBox.lower[1] ? src - srcColStride : src,
                                       c < outBox.upper[1] ? src + srcColStride : src};
            Rgb<Channel> five[5];
            for (int n = 0; n < 5; ++n)
                for (int ch = 0; ch < 3; ++ch) five[n].c[ch] = (*samples[n])[ch];
            // Each pass reorders whole samples, so five[2] ends as one real sample, the one with
            // the median third channel. The earlier passes matter only for ties in that channel,
            // so changing their order can change the result.
            for (int ch = 0; ch < 3; ++ch)
                std::nth_element(five, five + 2, five + 5,
                                 [ch](const Rgb<Channel>& a, const Rgb<Channel>& b) { return a.c[ch] < b.c[ch]; });
            const float M[3] = {static_cast<float>(five[2].c[0]), static_cast<float>(five[2].c[1]),
                                static_cast<float>(five[2].c[2])};

            float F[3], B[3];
            if (mode == BlendMembrane) {
                const MembraneColour* fk[4] = {&membraneAt(keepColours, ys.lo, xs.lo),
                                               &membraneAt(keepColours, ys.lo, xs.hi),
                                               &membraneAt(keepColours, ys.hi, xs.lo),
                                               &membraneAt(keepColours, ys.hi, xs.hi)};
                const MembraneColour* bk[4] = {&membraneAt(deleteColours, ys.lo, xs.lo),
                                               &membraneAt(deleteColours, ys.lo, xs.hi),
                                               &membraneAt(deleteColours, ys.hi, xs.lo),
                                               &membraneAt(deleteColours, ys.hi, xs.hi)};
                for (int ch = 0; ch < 3; ++ch) {
                    // Membrane colours are on the 8-bit scale of the grid and need colourScale.
                    // The octave sums below were built from gridColours, already in the format's
                    // values, and must not be scaled again.
                    F[ch] = (w00 * (*fk[0])[ch] + w01 * (*fk[1])[ch] + w10 * (*fk[2])[ch] + w11 * (*fk[3])[ch]) *
                            colourScale;
                    B[ch] = (w00 * (*bk[0])[ch] + w01 * (*bk[1])[ch] + w10 * (*bk[2])[ch] + w11 * (*bk[3])[ch]) *
                            colourScale;
                }
            } else {
                // Output pixels of one cell share its samples.
                if (ys.nearest != cell.row || xs.nearest != cell.col) {
                    sampleColourSums(cell.keep, static_cast<float>(ys.nearest), static_cast<float>(xs.nearest),
                                     keepLevels);
                    sampleColourSums(cell.del, static_cast<float>(ys.nearest), static_cast<float>(xs.nearest),
                                     deleteLevels);
                    cell.row = ys.nearest;
                    cell.col = xs.nearest;
                }
                // A class without boundary colours leaves no estimate: use the pixel.
                for (int ch = 0; ch < 3; ++ch) {
                    // The fourth component is the weight collected with the colours; dividing by
                    // it turns the sum into a mean.
                    F[ch] = cell.keep[3] != 0.0f ? cell.keep[ch] / cell.keep[3] : C[ch];
                    B[ch] = cell.del[3] != 0.0f ? cell.del[ch] / cell.del[3] : C[ch];
                }
            }

            float D[3];
            float dd = 0.0f;
            for (int ch = 0; ch < 3; ++ch) {
                // The more of the surroundings are keep, the closer F moves to the pixel's own
                // colour, and likewise B for delete. With k = 0.75, F is a quarter estimate and
                // three quarters pixel, which leads smoothly into the pure cases above.
                F[ch] = (1.0f - k) * F[ch] + k * C[ch];
                B[ch] = (1.0f - d) * B[ch] + d * C[ch];
                // D points from the keep colour to the delete colour. Along it Y = 0 means all
                // keep and Y = 1 all delete.
                D[ch] = B[ch] - F[ch];
                dd += D[ch] * D[ch];
            }
            const float n = std::sqrt(dd);

            const float ratio = (w00 * blendRatios(ys.lo, xs.lo) + w01 * blendRatios(ys.lo, xs.hi) +
                                 w10 * blendRatios(ys.hi, xs.lo) + w11 * blendRatios(ys.hi, xs.hi)) /
                                255.0f;
            // t1 rises from 0 to 1 over the first third of the ratio, t2 over the remaining two
            // thirds.
            const float t1 = std::min(3.0f * ratio, 1.0f);
            const float t2 = std::max(1.5f * (ratio - 0.33333334f), 0.0f);
            // The colour contrast needed grows with t1, from about 11.3 to about 45.2.
            const float w = 2.828f * (4.0f + 12.0f * t1);
            // X is the trust in colour as against distance: 0 up to contrast w, 1 from 2w on, then
            // reduced by t2. At ratio 0 a contrast of 17 gives about 0.5; at ratio 1 X is 0 and
            // distance alone decides.
            const float X = (1.0f - t2) * std::clamp((n - w) / w, 0.0f, 1.0f);

            float Y = 0.0f;
            if (X != 1.0f) {
                // The share from the class distances, interpolated like the statuses; it is
                // skipped when colour alone decides.
                const float a = w00 * cellShare(ys.lo, xs.lo) + w01 * cellShare(ys.lo, xs.hi) +
                                w10 * cellShare(ys.hi, xs.lo) + w11 * cellShare(ys.hi, xs.hi);
                Y = smootherStep(a) * (1.0f - X);
            }
            // X is above 0 only when n exceeds w, which is positive, so dd cannot be zero in the
            // divisions below.
            if (X != 0.0f) {
                float mf = 0.0f, cf = 0.0f;
                for (int ch = 0; ch < 3; ++ch) {
                    mf += (M[ch] - F[ch]) * D[ch];
                    cf += (C[ch] - F[ch]) * D[ch];
                }
                // Positions of M and C projected onto the line from F to B, with 0 at F and 1 at
                // B.
                const float tM = mf / dd, tC = cf / dd;
                // The pixel's own position corrects the robust one, in proportion to tM: 0.5 and
                // 0.7 give 0.5 * 1.2 = 0.6. At tM = 0 the pixel has no say, at tM = 1 the result
                // is tC.
                const float t = std::clamp(tM * (1.0f - tM + tC), 0.0f, 1.0f);
                // Y already holds the distance share times 1 - X, so this completes a weighted
                // mean of both estimates.
                Y = Y + X * t;
            }
            for (int ch = 0; ch < 3; ++ch) {
                // Takes the deleted share out of the colour: with F = 100, B = 200, C = 150 and Y
                // = 0.5 the result is 100, the pure keep colour. The value stays an int until it
                // is clamped, because it can leave the channel's range on either side.
                const int v = static_cast<int>(C[ch] - Y * D[ch]);
                (*out)[ch] = static_cast<Channel>(std::clamp(v, 0, Format::fullScale));
            }
            (*out)[3] = static_cast<Channel>(static_cast<int>((1.0f - Y) * alphaScale));
        }
    };

    std::vector<AxisSample> rowSamples(static_cast<std::size_t>(rowCount));
    for (int r = outBox.lower[0]; r <= outBox.upper[0]; ++r)
        rowSamples[r - outBox.lower[0]] = axisSample(r, scale[0], gridBox.lower[0], gridBox.upper[0]);
    auto reportRow = [&](int r) {
        // Reports on rows whose absolute index is a multiple of 16, so a full band of 16 rows
        // reports exactly once wherever the box starts.
        if ((r & 0x0F) == 0)
            rows.setProgress(static_cast<float>(r - outBox.lower[0] + 1) / static_cast<float>(rowCount));
    };

    constexpr int bandRows = 16;
    // Rounded up, so 33 rows make 3 bands, the last with a single row.
    const int bands = (rowCount + bandRows - 1) / bandRows;
    const int threads = std::min(zorvec::platform::processorCount(), bands);
    // With shared memory the neighbour reads would depend on which rows are already written, and
    // with marked rows on which marks are already set; both call for the fixed order of the
    // sequential loop.
    const bool bandsIndependent = threads > 1 && !overlaps(spanOf(output, outBox), spanOf(source, outBox)) &&
                                  !readsMarkedRow(rowSamples, gridBox.lower[0], gridBox.rows());
    if (!bandsIndependent) {
        // The key lies outside the grid box, and nearest cells are clamped into it, so the first
        // lookup always samples.
        CellSums cell{ColourSums(0.0f), ColourSums(0.0f), gridBox.lower[0] - 1, gridBox.lower[1] - 1};
        int markedRow = gridBox.lower[0];
        for (int r = outBox.lower[0]; r <= outBox.upper[0]; ++r) {
            const AxisSample& ys = rowSamples[r - outBox.lower[0]];
            // A cell row is marked only once lo has moved past it, as output rows still to come
            // may need it unmarked. At scale 4 from row 0, output rows 0 to 5 have lo 0, and row 6
            // marks cell row 0.
            if (ys.lo != markedRow) {
                markRow(status, markedRow, gridBox.lower[1], gridBox.upper[1], false);
                markedRow = ys.lo;
            }
            blendRow(r, ys, cell);
            reportRow(r);
        }
        // No output row follows to push the final cell row out, so it is marked here.
        markRow(status, markedRow, gridBox.lower[1], gridBox.upper[1], true);
        return 0;
    }

    // Bands of rows on the workers. No row reads the done mark of a cell row
    // that an earlier output row has marked (checked above), nor a pixel that
    // another row writes, so the bands are independent and the marks can be
    // given afterwards, in the same order. Progress is reported as each band
    // is handed out, with the values the rows of the band report.
    classification::PoolControl control;
    control.reset(bands - 1);
    classification::WorkerPool::runOrOutOfMemory(control, threads, [&] {
        // One cache per worker: blendRow writes to it, so sharing it would be a data race.
        CellSums cell{ColourSums(0.0f), ColourSums(0.0f), gridBox.lower[0] - 1, gridBox.lower[1] - 1};
        for (;;) {
            const int unit = control.nextReporting([&](int u) {
                // Unit bands - 1 is the topmost band and unit 0 the bottom one. With 3 bands from
                // row 0, unit 2 covers rows 0 to 15 and unit 0 starts at row 32. The same formula
                // is used for the blending below and must stay equal to it.
                const int first = outBox.lower[0] + (bands - 1 - u) * bandRows;
                const int last = std::min(first + bandRows - 1, outBox.upper[0]);
                for (int r = first; r <= last; ++r) reportRow(r);
            });
            if (unit < 0) return;
            const int first = outBox.lower[0] + (bands - 1 - unit) * bandRows;
            const int last = std::min(first + bandRows - 1, outBox.upper[0]);
            for (int r = first; r <= last; ++r) blendRow(r, rowSamples[r - outBox.lower[0]], cell);
        }
    });
    // The rows the output left behind, each marked once (a second mark
    // changes nothing), in bands; the last row after them.
    std::vector<char> left(static_cast<std::size_t>(gridBox.rows()), 0);
    int markedRow = gridBox.lower[0];
    for (const AxisSample& ys : rowSamples) {
        if (ys.lo == markedRow) continue;
        // Collected on one thread by the sequential rule, where a row left twice still gives one
        // entry. Each status row is then written by a single band.
        left[static_cast<std::size_t>(markedRow - gridBox.lower[0])] = 1;
        markedRow = ys.lo;
    }
    classification::forEachRowBand(gridBox.lower[0], gridBox.upper[0], [&](int first, int last) {
        for (int row = first; row <= last; ++row)
            if (left[static_cast<std::size_t>(row - gridBox.lower[0])])
                markRow(status, row, gridBox.lower[1], gridBox.upper[1], false);
    });
    markRow(status, markedRow, gridBox.lower[1], gridBox.upper[1], true);
    return 0;
}

// The same three formats that BlendFormat.h has constants for; a further format needs its
// constants there as well as an instance here.
ZORVEC_BLEND_KERNEL_INSTANCE(, PixelFormat8)
ZORVEC_BLEND_KERNEL_INSTANCE(, PixelFormat16)
ZORVEC_BLEND_KERNEL_INSTANCE(, PixelFormat16Half)

} // namespace tamrel::matting
