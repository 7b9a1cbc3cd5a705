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
#include <stdexcept>
#include <string>

namespace classification {

using namespace segmentation_detail;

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

    // Per node: the distance of the best valleys' peaks against their depth.
    const tamrel::IntBox nb = tamrel::IntBox::domainOf(nodes);
    const int nRows = static_cast<int>(nb.rows());
    const int nCols = static_cast<int>(nb.cols());
    std::vector<int> T(static_cast<std::size_t>(nRows) * static_cast<std::size_t>(nCols));
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j) {
            const NodeHistograms& node = nodes(nb.lower[0] + i, nb.lower[1] + j);
            int D = 0;
            float S = 0.0f;
            for (int c = 0; c < C; ++c) {
                const Histogram1D& h = node.channel[c];
                if (h.bestMode < 0) continue;
                const HistogramMode& m = modes[c][static_cast<std::size_t>(h.bestMode)];
                D += (m.peakDistance * m.peakDistance) << (2 * h.shift);
                const float v = static_cast<float>(m.valleyCount);
                S = S + 1.0f / (v * v);
            }
            int t;
            if (D == 0) {
                t = hi;
            } else {
                const float q = std::sqrt(static_cast<float>(D) / S);
                t = q >= 2147483520.0f ? 2147483647 : static_cast<int>(q);
                t = std::max(t, lo);
                t = std::min(t, hi);
            }
            T[static_cast<std::size_t>(i) * static_cast<std::size_t>(nCols) + static_cast<std::size_t>(j)] = t;
        }
    range.setProgress(0.1f);

    // Per pixel: bilinear between the nodes, in a frame of one pixel.
    const tamrel::IntBox wb = workBox;
    const int wRows = static_cast<int>(wb.rows());
    const int wCols = static_cast<int>(wb.cols());
    const int pCols = wCols + 2;
    // Every value is written below (the work box, then the frame) before
    // any is read.
    const LargeBlock pixelBlock(static_cast<std::size_t>(wRows + 2) * static_cast<std::size_t>(pCols) * sizeof(int));
    int* const pixels = static_cast<int*>(pixelBlock.data());
    auto px = [&](int r, int c) -> int& {
        return pixels[static_cast<std::size_t>(r - wb.lower[0] + 1) * static_cast<std::size_t>(pCols) +
                      static_cast<std::size_t>(c - wb.lower[1] + 1)];
    };
    GridSample sample;
    sample.scale = 1.0f / static_cast<float>(res);
    sample.lowestNode[0] = nb.lower[0];
    sample.lowestNode[1] = nb.lower[1];
    sample.highestNode[0] = nb.upper[0];
    sample.highestNode[1] = nb.upper[1];
    std::vector<int> col0(static_cast<std::size_t>(wCols)), col1(static_cast<std::size_t>(wCols));
    std::vector<float> colW(static_cast<std::size_t>(wCols));
    for (int k = 0; k < wCols; ++k) {
        sample.locate(1, static_cast<float>(wb.lower[1] + k));
        col0[static_cast<std::size_t>(k)] = sample.node0[1] - nb.lower[1];
        col1[static_cast<std::size_t>(k)] = sample.node1[1] - nb.lower[1];
        colW[static_cast<std::size_t>(k)] = sample.weight0[1];
    }
    const ProgressRange pixelRange = spanRange(range.receiver, at(0.1f), middle);
    for (int r = wb.lower[0]; r <= wb.upper[0]; ++r) {
        sample.locate(0, static_cast<float>(r));
        const int* t0 =
            T.data() + static_cast<std::size_t>(sample.node0[0] - nb.lower[0]) * static_cast<std::size_t>(nCols);
        const int* t1 =
            T.data() + static_cast<std::size_t>(sample.node1[0] - nb.lower[0]) * static_cast<std::size_t>(nCols);
        const float wr = sample.weight0[0];
        int* out = &px(r, wb.lower[1]);
        for (int k = 0; k < wCols; ++k) {
            const int b0 = col0[static_cast<std::size_t>(k)];
            const int b1 = col1[static_cast<std::size_t>(k)];
            const float wc = colW[static_cast<std::size_t>(k)];
            const float v = wr * (wc * static_cast<float>(t0[b0]) + (1.0f - wc) * static_cast<float>(t0[b1])) +
                            (1.0f - wr) * (wc * static_cast<float>(t1[b0]) + (1.0f - wc) * static_cast<float>(t1[b1]));
            out[k] = static_cast<int>(v);
        }
        if ((r & 511) == 0 && pixelRange.receiver) {
            ProgressRange pr = pixelRange;
            pr.setProgress(static_cast<float>(r - wb.lower[0]) / static_cast<float>(wRows));
        }
    }
    const int K = static_cast<int>(std::ceil(static_cast<float>(W * 1024) * 0.0068709636f));
    if (K != 0) {
        // Truncating division; in double it is exact for any 32-bit value
        // (the rounding error stays below the distance 1 / K to the next
        // integer) and much cheaper than an integer division per pixel.
        const double k = static_cast<double>(K);
        for (int r = wb.lower[0]; r <= wb.upper[0]; ++r) {
            int* row = &px(r, wb.lower[1]);
            for (int c = 0; c < wCols; ++c) row[c] = static_cast<int>(static_cast<double>(row[c]) / k);
        }
    }

    // Edge rows and columns into the frame.
    for (int r = wb.lower[0]; r <= wb.upper[0]; ++r) {
        px(r, wb.lower[1] - 1) = px(r, wb.lower[1]);
        px(r, wb.upper[1] + 1) = px(r, wb.upper[1]);
    }
    for (int c = wb.lower[1] - 1; c <= wb.upper[1] + 1; ++c) {
        px(wb.lower[0] - 1, c) = px(wb.lower[0], c);
        px(wb.upper[0] + 1, c) = px(wb.upper[0], c);
    }

    // Chamfer distances lower the scale near narrow edges.
    {
        const long s = pCols;
        const long fwd[4] = {-1, -s - 1, -s, -s + 1};
        const long bwd[4] = {1, s + 1, s, s - 1};
        const int cost[4] = {70, 99, 70, 99};
        ProgressRange chamfer = spanRange(range.receiver, middle, to);
        // Each pass relaxes a pixel over four neighbours that are already
        // final when it is reached (the row before, and the pixel before in
        // the row); the order of the minima does not matter, so the three
        // from the row before are taken first, over the whole row.
        std::vector<int> rowMin(static_cast<std::size_t>(wCols));
        int* m = rowMin.data();
        for (int r = wb.lower[0]; r <= wb.upper[0]; ++r) {
            int* p = &px(r, wb.lower[1]);
            for (int k = 0; k < wCols; ++k) {
                int v = p[k];
                for (int o = 1; o < 4; ++o) v = std::min(v, p[k + fwd[o]] + cost[o]);
                m[k] = v;
            }
            int before = p[-1];
            for (int k = 0; k < wCols; ++k) {
                const int v = std::min(m[k], before + cost[0]);
                p[k] = v;
                before = v;
            }
            if ((r & 511) == 0 && chamfer.receiver)
                chamfer.setProgress(0.5f * static_cast<float>(r - wb.lower[0] + 1) / static_cast<float>(wRows));
        }
        for (int r = wb.upper[0]; r >= wb.lower[0]; --r) {
            int* p = &px(r, wb.lower[1]);
            for (int k = 0; k < wCols; ++k) {
                int v = p[k];
                for (int o = 1; o < 4; ++o) v = std::min(v, p[k + bwd[o]] + cost[o]);
                m[k] = v;
            }
            int after = p[wCols];
            for (int k = wCols - 1; k >= 0; --k) {
                const int v = std::min(m[k], after + cost[0]);
                p[k] = v;
                after = v;
            }
            if ((r & 511) == 0 && chamfer.receiver)
                chamfer.setProgress(0.5f + 0.5f * static_cast<float>(wb.upper[0] - r + 1) / static_cast<float>(wRows));
        }
    }

    edgeScale.reference(levelByte(levelView, 2));
    const long es = edgeScale.stride(1);
    for (int r = wb.lower[0]; r <= wb.upper[0]; ++r) {
        const int* in = &px(r, wb.lower[1]);
        unsigned char* out = &edgeScale(r, wb.lower[1]);
        for (int k = 0; k < wCols; ++k) {
            const float v = static_cast<float>(in[k]) / 145.54f + 0.5f;
            out[k * es] = static_cast<unsigned char>(v >= 255.0f ? 255 : (v > 0.0f ? static_cast<int>(v) : 0));
        }
    }
    extendPlaneBorders(levelByte(levelImage, 2), wb);
    return true;
}

template bool Segmentation<6, 0>::updateEdgeScale(bool, ProgressRange);

} // namespace classification
