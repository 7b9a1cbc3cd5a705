/*
 * Pulls a soft cut-out, un-mixed colour plus alpha, from the output pixels whose status cells
 * carry the pass mark. matteRegion builds one colour palette from the keep pixels and one from the
 * delete pixels, estimates a foreground F and a background B per marked pixel, smooths both, and
 * then places the pixel's colour between them. The status grid is coarser than or equal to the
 * output, so AxisCells precomputes which cells each row and column looks up, and StatusReader
 * fetches them. The estimation and the write-back run on worker threads through forEachRow, while
 * fillKeepBackground runs on the calling thread between them. The pass marks must already be set,
 * as palettePass does with markPassCells before each call.
 */
#include "matting/MattingDriver.h"

#include "core/ProcessorCount.h"
#include "core/WorkerPool.h"
#include "matting/ForegroundEstimation.h"
#include "matting/PalettePyramid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tamrel::matting {

// Maps a setting of 0..1 to a palette threshold falling from 220 to 5. The fifth power makes it
// drop early: 0.5 gives 5 + 215 × 0.03125, about 11.7.
float foregroundPaletteThreshold(float setting) {
    const float r = 1.0f - setting;
    return 5.0f + 215.0f * (r * r * r * r * r);
}

// Same end points as the foreground threshold, but the cube falls more slowly: 0.5 gives 5 + 215 ×
// 0.125, about 31.9.
float backgroundPaletteThreshold(float setting) {
    const float r = 1.0f - setting;
    return 5.0f + 215.0f * (r * r * r);
}

namespace {

/** Per output row or column: the cells the matting looks up. */
struct AxisCells {
    std::vector<int> own;     // clamp(floor((i + 0.5) / s - 0.5)): the lower bilinear cell
    std::vector<int> nearest; // clamp(trunc((i + 0.5) / s)): the nearest cell
    std::vector<int> g0, g1;  // the two bilinear cells, clamped
    std::vector<float> w;     // weight of g0

    // Fills the tables for output positions lower..upper, each stored at i - lower, with s output
    // pixels per cell. With s = 4 and i = 5, u is 1.375: the nearest cell is 1, but own is 0,
    // because the centre of cell 1 lies at 1.5. The bilinear pair is then cells 0 and 1, with w =
    // 1.5 - 1.375 = 0.125 for cell 0.
    AxisCells(int lower, int upper, float s, int gridLower, int gridUpper) {
        const std::size_t n = (std::size_t)std::max(0, upper - lower + 1);
        own.resize(n);
        nearest.resize(n);
        g0.resize(n);
        g1.resize(n);
        w.resize(n);
        for (int i = lower; i <= upper; ++i) {
            const std::size_t k = (std::size_t)(i - lower);
            const float u = ((float)i + 0.5f) / s;
            const int below = (int)std::floor(u - 0.5f);
            own[k] = std::clamp(below, gridLower, gridUpper);
            nearest[k] = std::clamp((int)u, gridLower, gridUpper);
            const int a = std::max(gridLower, below);
            const int b = std::min(gridUpper, (int)std::floor(u + 0.5f));
            g0[k] = a;
            g1[k] = b;
            // At the grid's edge both cells clamp to the same one, which then takes the full
            // weight. Without this case the formula would give a weight that no longer describes a
            // pair.
            w[k] = a == b ? 1.0f : (float)b + 0.5f - u;
        }
    }
};

// True only when the pass mark is the sole working mark on the cell; a cell that carries another
// working mark as well is left alone.
inline bool markedForMatting(unsigned char s) { return (s & zorvec::status::workingMarks) == passMark; }

/** Raw reads of the status grid by absolute cell. */
struct StatusReader {
    // Indexing from element (0, 0) lets absolute cell coordinates be used whatever the array's
    // base. Nothing checks bounds here, so callers must pass cells clamped into the status array.
    const unsigned char* zero; // element (0, 0), possibly outside the array
    std::ptrdiff_t s0, s1;
    explicit StatusReader(const StatusArray& a) : zero(a.dataZero()), s0(a.stride(0)), s1(a.stride(1)) {}
    const unsigned char* row(int i) const { return zero + (std::ptrdiff_t)i * s0; }
    unsigned char at(int i, int j) const { return row(i)[(std::ptrdiff_t)j * s1]; }
};

template <typename Channel>
using Plane = blitz::Array<Channel, 2>;

/** Runs row(x, worker) for the rows lower .. lower + count - 1 on up to
 *  `threads` worker threads, handing rows out in ascending order; worker is
 *  the worker's number (0 .. threads - 1). report(x) is called while row x is
 *  handed out, never by two threads at once. Handing out stops once *stop is
 *  set. Rows must not depend on each other. */
template <class Report, class Row>
void forEachRow(int lower, int count, int threads, const std::atomic<bool>* stop, Report report, Row row) {
    if (count <= 0) return;
    // Never more threads than rows. matteRegion applies the same limit when it sizes its scratch
    // list, so each worker number has an entry there.
    threads = std::max(1, std::min(threads, count));
    ::classification::PoolControl control;
    // Units count down from count - 1 and are turned round into ascending rows: with lower = 10
    // and count = 3, unit 2 is row 10 and unit 0 is row 12. A negative unit means that no row is
    // left.
    control.reset(count - 1);
    std::atomic<int> nextWorker{0};
    ::classification::WorkerPool::runOrOutOfMemory(control, threads, [&] {
        // Taken once per thread, outside the loop, so that a thread keeps the same number, and
        // with it the same scratch, for all its rows.
        const int worker = nextWorker.fetch_add(1);
        for (;;) {
            // Relaxed order is enough because the flag only ends the handing out and publishes no
            // other data. Rows already begun on other threads still run to their end.
            if (stop && stop->load(std::memory_order_relaxed)) return;
            const int unit = control.nextReporting([&](int u) { report(lower + (count - 1 - u)); });
            if (unit < 0) return;
            row(lower + (count - 1 - unit), worker);
        }
    });
}

} // namespace

// Replaces B on keep pixels, where the source shows no background, by the value of the first of
// the eight neighbours that lies off the keep cells. A pixel whose neighbours are all keep stays
// as it is. The fill works in place, and a pixel copied from may itself have been filled earlier
// in the scan, so the row and column order is part of the result and the rows cannot be handed to
// threads.
template <typename Channel>
void fillKeepBackground(blitz::Array<Channel, 2> (&B)[3], const StatusArray& status, const IntBox& region,
                        const IntBox& gridBox, float s0, float s1) {
    if (region.empty() || gridBox.empty()) return;
    static const int offsets[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    const StatusReader cells(status);
    const AxisCells cells0(region.lower[0], region.upper[0], s0, gridBox.lower[0], gridBox.upper[0]);
    const AxisCells cells1(region.lower[1], region.upper[1], s1, gridBox.lower[1], gridBox.upper[1]);
    const int width = (int)region.cols();
    // Cells are looked up by column offsets into status rows.
    std::vector<std::ptrdiff_t> ownCol((std::size_t)width), nearCol((std::size_t)width);
    for (int y = 0; y < width; ++y) {
        ownCol[(std::size_t)y] = (std::ptrdiff_t)cells1.own[(std::size_t)y] * cells.s1;
        nearCol[(std::size_t)y] = (std::ptrdiff_t)cells1.nearest[(std::size_t)y] * cells.s1;
    }
    // The strides of the first plane serve all three, so the planes must share one layout.
    const std::ptrdiff_t p0 = B[0].stride(0), p1 = B[0].stride(1);
    for (int x = region.lower[0]; x <= region.upper[0]; ++x) {
        const unsigned char* own = cells.row(cells0.own[(std::size_t)(x - region.lower[0])]);
        // The nearest-cell rows of the neighbour rows x - 1, x and x + 1,
        // clamped into the region.
        const unsigned char* nearRows[3];
        for (int d = -1; d <= 1; ++d) {
            const int nx = std::clamp(x + d, region.lower[0], region.upper[0]);
            nearRows[d + 1] = cells.row(cells0.nearest[(std::size_t)(nx - region.lower[0])]);
        }
        Channel* b[3] = {&B[0](x, region.lower[1]), &B[1](x, region.lower[1]), &B[2](x, region.lower[1])};
        // Here y counts from the region's left edge, whereas x is an absolute row.
        for (int y = 0; y < width; ++y) {
            // The pixel is tested by its lower bilinear cell, its neighbours by their nearest
            // cell. The two can differ for one and the same pixel, so the tests are not
            // interchangeable.
            if (!(own[ownCol[(std::size_t)y]] & ZvStatusKeep)) continue;
            for (const auto& o : offsets) {
                // Clamping at the region's edge can turn a neighbour into the pixel itself; the
                // copy below then changes nothing.
                const int nx = std::clamp(x + o[0], region.lower[0], region.upper[0]);
                const int ny = std::clamp(y + o[1], 0, width - 1);
                if (nearRows[o[0] + 1][nearCol[(std::size_t)ny]] & ZvStatusKeep) continue;
                const std::ptrdiff_t here = (std::ptrdiff_t)y * p1;
                const std::ptrdiff_t from = here + (std::ptrdiff_t)(nx - x) * p0 + (std::ptrdiff_t)(ny - y) * p1;
                for (int k = 0; k < 3; ++k) b[k][here] = b[k][from];
                break;
            }
        }
    }
}

// The template's body is in this .cpp, so a further channel type needs its own instantiation here
// before other sources can link to it.
template void fillKeepBackground<unsigned char>(blitz::Array<unsigned char, 2> (&)[3], const StatusArray&,
                                                const IntBox&, const IntBox&, float, float);
template void fillKeepBackground<unsigned short>(blitz::Array<unsigned short, 2> (&)[3], const StatusArray&,
                                                 const IntBox&, const IntBox&, float, float);

// Mattes the marked cells of one grid box. Returns 0 when done or when there is nothing to matte,
// and 1 when an estimate threw. The output is written only in the last step, so a return of 1
// leaves it untouched. It is taken by value, but a blitz array copy shares its data, so the writes
// reach the caller's image.
template <class Format>
int matteRegion(FormatImage<Format> output, const FormatImage<Format>& source, const StatusArray& status,
                const blitz::TinyVector<float, 2>& scale, const IntBox& gridBoxIn, float foregroundPaletteSetting,
                float backgroundPaletteSetting, ProgressRange progress) {
    using Channel = typename Format::Channel;
    using Types = cbbTypes<float, double, Channel>;
    constexpr int full = Format::fullScale;
    const float s0 = scale[0], s1 = scale[1];

    // The status cells are read without bounds checks below, so the box must first be cut to the
    // array.
    const IntBox gridBox = gridBoxIn.intersection(IntBox::domainOf(status));

    // The region's output pixels.
    IntBox region = IntBox::fromBounds((int)((float)gridBox.lower[0] * s0), (int)((float)gridBox.lower[1] * s1),
                                       (int)(s0 * (float)(gridBox.upper[0] + 1) - 1.0f),
                                       (int)(s1 * (float)(gridBox.upper[1] + 1) - 1.0f));
    // With a scale of 4, cell rows 2 to 3 become pixel rows 8 to 15; the clipping then drops
    // pixels that either image lacks.
    region.intersect(IntBox::domainOf(output));
    region.intersect(IntBox::domainOf(source));

    // The child ranges below end at 0.1, 0.2, 0.85, 0.92 and 0.95 of this range. A new step needs
    // an end between those of its neighbours, or the progress would run backwards.
    progress.setProgress(0.05f);

    const float thresholdF = foregroundPaletteThreshold(foregroundPaletteSetting);
    const float thresholdB = backgroundPaletteThreshold(backgroundPaletteSetting);

    // Nothing to do when no cell is marked for matting.
    const StatusReader cells(status);
    // This scan comes before the planes and palettes are built, so a box without marked cells
    // costs only the scan.
    bool anyMarked = false;
    for (int i = gridBox.lower[0]; i <= gridBox.upper[0] && !anyMarked; ++i) {
        const unsigned char* row = cells.row(i);
        for (int j = gridBox.lower[1]; j <= gridBox.upper[1]; ++j)
            if (markedForMatting(row[(std::ptrdiff_t)j * cells.s1])) {
                anyMarked = true;
                break;
            }
    }
    if (!anyMarked || region.empty()) return 0;

    // The foreground and background estimates F and B start as the source
    // colours. Each channel is a plane with a one-pixel border for the 3 x 3
    // medians.
    const blitz::Range rows(region.lower[0] - 1, region.upper[0] + 1), cols(region.lower[1] - 1, region.upper[1] + 1);
    Plane<Channel> F[3], B[3];
    for (int k = 0; k < 3; ++k) {
        F[k].resize(rows, cols);
        B[k].resize(rows, cols);
    }
    const int width = (int)region.cols();
    const std::ptrdiff_t sourceStep = source.stride(1);
    for (int x = region.lower[0]; x <= region.upper[0]; ++x) {
        const FormatPixel<Format>* p = &source(x, region.lower[1]);
        // Freshly resized planes are contiguous along a row, so plain indexing and std::copy work
        // on them. The source may be a view and is walked by its stride.
        Channel* f[3] = {&F[0](x, region.lower[1]), &F[1](x, region.lower[1]), &F[2](x, region.lower[1])};
        for (int y = 0; y < width; ++y, p += sourceStep)
            for (int k = 0; k < 3; ++k) f[k][y] = (*p)[k];
        for (int k = 0; k < 3; ++k) std::copy(f[k], f[k] + width, &B[k](x, region.lower[1]));
    }

    // Palettes of the keep and the delete pixels over the whole source.
    PixelClassSource classes;
    classes.status.reference(status);
    classes.reciprocal0 = 1.0f / s0;
    classes.reciprocal1 = 1.0f / s1;
    classes.classBit = ZvStatusKeep;
    ProgressRange foregroundRange(progress, 0.1f);
    const PalettePyramid<Types> foreground =
        buildPalettePyramid<Types>(source, classes, (double)thresholdF, foregroundRange);
    classes.classBit = ZvStatusDelete;
    ProgressRange backgroundRange(progress, 0.2f);
    const PalettePyramid<Types> background =
        buildPalettePyramid<Types>(source, classes, (double)thresholdB, backgroundRange);

    const AxisCells cells0(region.lower[0], region.upper[0], s0, gridBox.lower[0], gridBox.upper[0]);
    const AxisCells cells1(region.lower[1], region.upper[1], s1, gridBox.lower[1], gridBox.upper[1]);
    const int nRows = (int)region.rows();

    // Estimation, rows on worker threads. Each row writes only its own
    // pixels of F and B and reads the pyramids, so the result does not
    // depend on the number of threads.
    ProgressRange estimationRange(progress, 0.85f);
    // One scratch per worker, so threads never share one. All are reserved here for the largest
    // cluster or member count of both pyramids, on the calling thread, where a failed allocation
    // simply propagates.
    const int threads = std::max(1, std::min(zorvec::platform::processorCount(), nRows));
    std::vector<PairScratch> scratch((std::size_t)threads);
    const std::size_t widest =
        std::max({foreground.maxClusters, foreground.maxMembers, background.maxClusters, background.maxMembers});
    for (PairScratch& s : scratch) s.reserve(widest, widest * widest);
    std::atomic<bool> estimationFailed{false};
    forEachRow(
        region.lower[0], nRows, threads, &estimationFailed,
        [&](int x) {
            if ((x & 1) == 0) estimationRange.setProgress((float)(x - region.lower[0]) / (float)nRows);
        },
        [&](int x, int worker) {
            PairScratch& mine = scratch[(std::size_t)worker];
            const unsigned char* row = cells.row(cells0.own[(std::size_t)(x - region.lower[0])]);
            for (int y = region.lower[1]; y <= region.upper[1]; ++y) {
                if (!markedForMatting(row[(std::ptrdiff_t)cells1.own[(std::size_t)(y - region.lower[1])] * cells.s1]))
                    continue;
                const FormatPixel<Format>& p = source(x, y);
                const Colour3f C{(float)p[0], (float)p[1], (float)p[2]};
                Estimate e;
                // The exception is caught inside the row and becomes a flag that stops the handing
                // out of rows; matteRegion reports it as a return of 1.
                try {
                    e = estimateForegroundBackground<Types>(IntBox::Point(x, y), foreground, background, C, 0, 0,
                                                            -0.01f, mine);
                } catch (...) {
                    estimationFailed.store(true);
                    return;
                }
                // No pair could be chosen: F and B keep the pixel's own colour.
                if (e.F[0] < 0.0f || e.B[0] < 0.0f) continue;
                // The cast to the channel type truncates: an estimate of 127.9 is stored as 127.
                for (int k = 0; k < 3; ++k) {
                    F[k](x, y) = (Channel)e.F[k];
                    B[k](x, y) = (Channel)e.B[k];
                }
            }
        });
    if (estimationFailed.load()) return 1;

    // Smoothing. The 3 x 3 medians are taken where the write-back
    // reads them; here the borders are replicated and B is filled on keep
    // pixels from their first neighbour off the keep cells.
    ProgressRange smoothingRange(progress, 0.92f);
    // The medians of the region's outermost pixels read one pixel beyond it, so the border must be
    // filled before the write-back.
    for (int k = 0; k < 3; ++k) {
        replicateBorder(F[k], region);
        smoothingRange.setProgress(0.1f * (float)(k + 1));
    }
    smoothingRange.setProgress(0.4f);
    // Must run after the estimation, which sets the values it copies, and before B's border is
    // replicated, or the border would hold values from before the fill.
    fillKeepBackground(B, status, region, gridBox, s0, s1);
    smoothingRange.setProgress(0.5f);
    for (int k = 0; k < 3; ++k) {
        replicateBorder(B[k], region);
        smoothingRange.setProgress(0.1f * (float)(k + 6));
    }
    smoothingRange.setProgress(0.9f);

    // Write-back: un-mixed colour and alpha.
    ProgressRange writeRange(progress, 0.95f);
    // F and B were resized to the same ranges, so these strides serve the medians of both.
    const std::ptrdiff_t ps0 = F[0].stride(0), ps1 = F[0].stride(1);
    std::vector<std::ptrdiff_t> ownCol((std::size_t)width);
    for (int y = 0; y < width; ++y) ownCol[(std::size_t)y] = (std::ptrdiff_t)cells1.own[(std::size_t)y] * cells.s1;
    // Pixels are independent: rows run on worker threads.
    const auto writeRow = [&](int x, int) {
        const std::size_t ix = (std::size_t)(x - region.lower[0]);
        const int own0 = cells0.own[ix], g0 = cells0.g0[ix], g1 = cells0.g1[ix];
        const float w0 = cells0.w[ix];
        const unsigned char* ownRow = cells.row(own0);
        for (int y = region.lower[1]; y <= region.upper[1]; ++y) {
            const std::size_t iy = (std::size_t)(y - region.lower[1]);
            if (!markedForMatting(ownRow[ownCol[iy]])) continue;
            const int h0 = cells1.g0[iy], h1 = cells1.g1[iy];
            const float w1 = cells1.w[iy];
            const unsigned char c00 = cells.at(g0, h0), c01 = cells.at(g0, h1), c10 = cells.at(g1, h0),
                                c11 = cells.at(g1, h1);
            // The bilinear share, 0..1, of the four surrounding cells that carry the bit. With w0
            // = 1 and w1 = 0.125, keep cells only in the right-hand column give 0.875.
            auto fraction = [&](unsigned char bit) {
                return w0 * w1 * (float)((c00 & bit) != 0) + w0 * (1.0f - w1) * (float)((c01 & bit) != 0) +
                       (1.0f - w0) * w1 * (float)((c10 & bit) != 0) +
                       (1.0f - w0) * (1.0f - w1) * (float)((c11 & bit) != 0);
            };
            const float K = fraction(ZvStatusKeep);
            const float D = fraction(ZvStatusDelete);
            const FormatPixel<Format>& src = source(x, y);
            FormatPixel<Format>& out = output(x, y);
            // The weights are floats and may sum to slightly under 1, hence 0.99. Keep is tested
            // first and so wins if both shares pass.
            if (K > 0.99) {
                out = FormatPixel<Format>(src[0], src[1], src[2], (Channel)full);
                continue;
            }
            if (D > 0.99) {
                out = FormatPixel<Format>(0, 0, 0, 0);
                continue;
            }
            float C[3], F1[3], B1[3];
            for (int k = 0; k < 3; ++k) {
                C[k] = (float)src[k];
                const float f = (float)median3x3(&F[k](x, y), ps0, ps1, full);
                const float b = (float)median3x3(&B[k](x, y), ps0, ps1, full);
                // Near keep cells F1 is drawn towards the pixel's own colour, and near delete
                // cells B1 is. With K = 0.875 only an eighth of F1 comes from the median. The
                // result thus approaches the opaque and transparent cases above gradually instead
                // of jumping at their limit.
                F1[k] = (1.0f - K) * f + K * C[k];
                B1[k] = (1.0f - D) * b + D * C[k];
            }
            const float e0 = B1[0] - F1[0], e1 = B1[1] - F1[1], e2 = B1[2] - F1[2];
            const float length2 = e0 * e0 + e1 * e1 + e2 * e2;
            const float length = std::sqrt(length2);
            // Trust in the un-mixing grows with the distance between F1 and B1: none up to 11.312,
            // half at about 17, full from about 22.6. A pixel whose two colours nearly coincide
            // therefore stays opaque in its own colour.
            const float w = std::clamp((length - 11.312f) * 0.0884017f, 0.0f, 1.0f);
            float q = 0.0f;
            // The guard also protects the division: a non-zero w means that length2 is well above
            // zero.
            if (w != 0.0f) {
                // The position of C projected on the line from F1 to B1: 0 at F1, 1 at B1. For
                // greys F1 = 200, B1 = 100 and C = 150 it is 0.5, and as the colours are about 173
                // apart, w is 1 and q is 0.5.
                const float share = ((C[0] - F1[0]) * e0 + (C[1] - F1[1]) * e1 + (C[2] - F1[2]) * e2) / length2;
                q = w * std::clamp(share, 0.0f, 1.0f);
            }
            const float e[3] = {e0, e1, e2};
            for (int k = 0; k < 3; ++k) {
                // Takes the background's part out of the colour: 150 - 0.5 × (-100) gives back
                // 200, the foreground. The colour is not multiplied by alpha. A pixel off the line
                // can leave the channel's range, hence the clamp.
                const float v = std::clamp(C[k] - q * e[k], 0.0f, (float)full);
                out[k] = (Channel)v;
            }
            const float q2 = q * q, q3 = q2 * q, q4 = q3 * q, q5 = q4 * q;
            // The mean of q and a smooth S-curve through 0, 0.5 and 1. It keeps those three points
            // and pushes the rest outwards: q = 0.25 becomes about 0.177, which makes
            // mostly-foreground pixels more opaque.
            const float h = (q + 6.0f * q5 - 15.0f * q4 + 10.0f * q3) / 2.0f;
            out[3] = (Channel)std::clamp((1.0f - h) * Format::alphaScale, 0.0f, (float)full);
        }
    };
    // No stop flag is passed, since writeRow has no failure to signal.
    forEachRow(
        region.lower[0], nRows, threads, nullptr,
        [&](int x) {
            if (x % 16 == 0) writeRange.setProgress((float)(x - region.lower[0]) / (float)nRows);
        },
        writeRow);

    progress.setProgress(0.98f);
    return 0;
}

template int matteRegion<PixelFormat8>(FormatImage<PixelFormat8>, const FormatImage<PixelFormat8>&, const StatusArray&,
                                       const blitz::TinyVector<float, 2>&, const IntBox&, float, float, ProgressRange);
template int matteRegion<PixelFormat16>(FormatImage<PixelFormat16>, const FormatImage<PixelFormat16>&,
                                        const StatusArray&, const blitz::TinyVector<float, 2>&, const IntBox&, float,
                                        float, ProgressRange);
template int matteRegion<PixelFormat16Half>(FormatImage<PixelFormat16Half>, const FormatImage<PixelFormat16Half>&,
                                            const StatusArray&, const blitz::TinyVector<float, 2>&, const IntBox&,
                                            float, float, ProgressRange);

} // namespace tamrel::matting
