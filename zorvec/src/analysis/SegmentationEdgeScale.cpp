// Stage 4 of the segmentation: the edge scale.

#include "analysis/Segmentation.h"
#include "analysis/SegmentationSupport.h"

#include "core/LargeBlock.h"
#include "core/ProcessorCount.h"
#include "core/RegionLabelling.h"
#include "core/WorkerPool.h"
#include "core/convolve.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace classification {

using namespace segmentation_detail;

namespace {

/** An int plane over the work box with a frame of one pixel, row by row:
 *  rows and columns -1 .. rows and -1 .. cols, relative to the box. */
struct FramedPlane {
    int* data;
    int rows;
    int cols;
    long stride() const { return cols + 2; }
    int* row(int r) const { return data + static_cast<std::size_t>(r + 1) * static_cast<std::size_t>(stride()) + 1; }
};

/** A node's edge scale: the distance of its channels' best valleys' peaks
 *  against the valleys' depths, between lo and hi; hi where no channel has
 *  a best valley. */
template <class Seg>
int nodeEdgeScale(const Seg& s, const typename Seg::NodeHistograms& node, int lo, int hi) {
    int D = 0;
    float S = 0.0f;
    for (int c = 0; c < static_cast<int>(std::size(node.channel)); ++c) {
        const Histogram1D& h = node.channel[c];
        if (h.bestMode < 0) continue;
        const HistogramMode& m = s.modes[c][static_cast<std::size_t>(h.bestMode)];
        D += (m.peakDistance * m.peakDistance) << (2 * h.shift);
        const float v = static_cast<float>(m.valleyCount);
        S = S + 1.0f / (v * v);
    }
    if (D == 0) return hi;
    const float q = std::sqrt(static_cast<float>(D) / S);
    int t = q >= 2147483520.0f ? 2147483647 : static_cast<int>(q);
    t = std::max(t, lo);
    return std::min(t, hi);
}

/** Replicates the edge rows and columns of the plane into its frame. */
void extendBordersInt(FramedPlane p) {
    for (int r = 0; r < p.rows; ++r) {
        p.row(r)[-1] = p.row(r)[0];
        p.row(r)[p.cols] = p.row(r)[p.cols - 1];
    }
    for (int c = -1; c <= p.cols; ++c) {
        p.row(-1)[c] = p.row(0)[c];
        p.row(p.rows)[c] = p.row(p.rows - 1)[c];
    }
}

/** A value lowered to a neighbour's value plus the cost of the step from it,
 *  when that is smaller. */
inline int chamferRelax(int value, int neighbour, int cost) { return std::min(value, neighbour + cost); }

/** Chamfer distances over the plane: a forward pass (rows and columns
 *  increasing) over the neighbours before a pixel, then a backward pass over
 *  those after it; steps cost 70 straight and 99 diagonal. Each pass reports
 *  after every row whose index has its low nine bits zero, the forward pass
 *  into the first half of the range and the backward pass into the second. */
void chamferPropagate(FramedPlane p, int firstRow, ProgressRange range) {
    const long s = p.stride();
    // The three pixels of the row before (forward) or after (backward).
    const long fwd[3] = {-s - 1, -s, -s + 1};
    const long bwd[3] = {s + 1, s, s - 1};
    const int cols = p.cols;
    // Each pass relaxes a pixel over four neighbours that are already
    // final when it is reached (the row before, and the pixel before in
    // the row); the order of the minima does not matter, so the three
    // from the row before are taken first, over the whole row, into m.
    std::vector<int> rowMin(static_cast<std::size_t>(cols));
    int* const m = rowMin.data();
    auto fromRowBeside = [m, cols](const int* q, const long* o) {
        for (int k = 0; k < cols; ++k) {
            const int* at = q + k;
            m[k] = chamferRelax(chamferRelax(chamferRelax(at[0], at[o[0]], 99), at[o[1]], 70), at[o[2]], 99);
        }
    };
    for (int r = 0; r < p.rows; ++r) {
        int* q = p.row(r);
        fromRowBeside(q, fwd);
        for (int k = 0, before = q[-1]; k < cols; ++k) before = q[k] = chamferRelax(m[k], before, 70);
        if (((firstRow + r) & 511) == 0 && range.receiver)
            range.setProgress(0.5f * static_cast<float>(r + 1) / static_cast<float>(p.rows));
    }
    for (int r = p.rows - 1; r >= 0; --r) {
        int* q = p.row(r);
        fromRowBeside(q, bwd);
        for (int k = cols - 1, after = q[cols]; k >= 0; --k) after = q[k] = chamferRelax(m[k], after, 70);
        if (((firstRow + r) & 511) == 0 && range.receiver)
            range.setProgress(0.5f + 0.5f * static_cast<float>(p.rows - r) / static_cast<float>(p.rows));
    }
}

} // namespace

template <int C, int U>
void Segmentation<C, U>::edgeScalePixels(const int* nodeScales, int* pixels, ProgressRange range) const {
    const tamrel::IntBox nb = tamrel::IntBox::domainOf(nodes);
    const int nCols = static_cast<int>(nb.cols());
    const tamrel::IntBox wb = workBox;
    const FramedPlane plane{pixels, static_cast<int>(wb.rows()), static_cast<int>(wb.cols())};
    const int res = requested.resolution > 0 ? requested.resolution : 1;
    GridSample sample;
    sample.scale = 1.0f / static_cast<float>(res);
    sample.lowestNode[0] = nb.lower[0];
    sample.lowestNode[1] = nb.lower[1];
    sample.highestNode[0] = nb.upper[0];
    sample.highestNode[1] = nb.upper[1];
    const int wCols = plane.cols;
    std::vector<int> col0(static_cast<std::size_t>(wCols)), col1(static_cast<std::size_t>(wCols));
    std::vector<float> colW(static_cast<std::size_t>(wCols));
    for (int k = 0; k < wCols; ++k) {
        sample.locate(1, static_cast<float>(wb.lower[1] + k));
        col0[static_cast<std::size_t>(k)] = sample.node0[1] - nb.lower[1];
        col1[static_cast<std::size_t>(k)] = sample.node1[1] - nb.lower[1];
        colW[static_cast<std::size_t>(k)] = sample.weight0[1];
    }
    for (int r = wb.lower[0]; r <= wb.upper[0]; ++r) {
        sample.locate(0, static_cast<float>(r));
        const int* t0 =
            nodeScales + static_cast<std::size_t>(sample.node0[0] - nb.lower[0]) * static_cast<std::size_t>(nCols);
        const int* t1 =
            nodeScales + static_cast<std::size_t>(sample.node1[0] - nb.lower[0]) * static_cast<std::size_t>(nCols);
        const float wr = sample.weight0[0];
        int* out = plane.row(r - wb.lower[0]);
        for (int k = 0; k < wCols; ++k) {
            const int b0 = col0[static_cast<std::size_t>(k)];
            const int b1 = col1[static_cast<std::size_t>(k)];
            const float wc = colW[static_cast<std::size_t>(k)];
            const float v = wr * (wc * static_cast<float>(t0[b0]) + (1.0f - wc) * static_cast<float>(t0[b1])) +
                            (1.0f - wr) * (wc * static_cast<float>(t1[b0]) + (1.0f - wc) * static_cast<float>(t1[b1]));
            out[k] = static_cast<int>(v);
        }
        if ((r & 511) == 0 && range.receiver) {
            ProgressRange pr = range;
            pr.setProgress(static_cast<float>(r - wb.lower[0]) / static_cast<float>(plane.rows));
        }
    }
}

template <int C, int U>
bool Segmentation<C, U>::updateEdgeScale(bool changed, ProgressRange range) {
    if (!changed && computed[C].inFocusEdgeWidth == requested.inFocusEdgeWidth) return false;
    const float from = range.from;
    const float to = range.to;
    auto at = [&](float f) { return (1.0f - f) * from + f * to; };
    const float middle = (from + to) / 2;

    const int res = requested.resolution > 0 ? requested.resolution : 1;
    const int W = (2 * requested.overlap + 1) * res;
    const int E = requested.inFocusEdgeWidth;
    const int lo = E * W * 1024;
    const int hi = std::min(4 * lo, W * 255 * 1024);

    const tamrel::IntBox nb = tamrel::IntBox::domainOf(nodes);
    const int nRows = static_cast<int>(nb.rows());
    const int nCols = static_cast<int>(nb.cols());
    std::vector<int> T(static_cast<std::size_t>(nRows) * static_cast<std::size_t>(nCols));
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j)
            T[static_cast<std::size_t>(i) * static_cast<std::size_t>(nCols) + static_cast<std::size_t>(j)] =
                nodeEdgeScale(*this, nodes(nb.lower[0] + i, nb.lower[1] + j), lo, hi);
    range.setProgress(0.1f);

    // Per pixel: bilinear between the nodes, in a frame of one pixel.
    const tamrel::IntBox wb = workBox;
    const int wRows = static_cast<int>(wb.rows());
    const int wCols = static_cast<int>(wb.cols());
    // Every value is written below (the work box, then the frame) before
    // any is read.
    const LargeBlock pixelBlock(static_cast<std::size_t>(wRows + 2) * static_cast<std::size_t>(wCols + 2) *
                                sizeof(int));
    const FramedPlane plane{static_cast<int*>(pixelBlock.data()), wRows, wCols};
    edgeScalePixels(T.data(), plane.data, spanRange(range.receiver, at(0.1f), middle));
    const int K = static_cast<int>(std::ceil(static_cast<float>(W * 1024) * 0.0068709636f));
    if (K != 0) {
        // Truncating division; in double it is exact for any 32-bit value
        // (the rounding error stays below the distance 1 / K to the next
        // integer) and much cheaper than an integer division per pixel.
        const double k = static_cast<double>(K);
        for (int r = 0; r < wRows; ++r) {
            int* row = plane.row(r);
            for (int c = 0; c < wCols; ++c) row[c] = static_cast<int>(static_cast<double>(row[c]) / k);
        }
    }
    extendBordersInt(plane);
    // Chamfer distances lower the scale near narrow edges.
    chamferPropagate(plane, wb.lower[0], spanRange(range.receiver, middle, to));

    edgeScale.reference(levelByte(levelView, 2));
    const long es = edgeScale.stride(1);
    for (int r = wb.lower[0]; r <= wb.upper[0]; ++r) {
        const int* in = plane.row(r - wb.lower[0]);
        unsigned char* out = &edgeScale(r, wb.lower[1]);
        for (int k = 0; k < wCols; ++k) {
            const float v = static_cast<float>(in[k]) / 145.54f + 0.5f;
            out[k * es] = static_cast<unsigned char>(v >= 255.0f ? 255 : (v > 0.0f ? static_cast<int>(v) : 0));
        }
    }
    extendPlaneBorders(levelByte(levelImage, 2), wb);
    return true;
}

template void Segmentation<6, 0>::edgeScalePixels(const int*, int*, ProgressRange) const;
template bool Segmentation<6, 0>::updateEdgeScale(bool, ProgressRange);

} // namespace classification
