// Stage 3 of the segmentation: the gradients of the level image.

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
GradientUpdater<C, U>::GradientUpdater(Seg* segmentation, const GridSample& sample, float offset, float* smoothness,
                                       const tamrel::IntBox& cellBox, const GradientTables<C>* tables)
    : segmentation_(segmentation),
      sample_(sample),
      offset_(offset),
      smoothness_(smoothness),
      cellBox_(cellBox),
      tables_(tables) {}

template <int C, int U>
void GradientUpdater<C, U>::operator()() {
    try {
        for (;;) {
            band_ = segmentation_->nextBand();
            if (band_.empty()) return;
            processBand();
        }
    } catch (const ZvExCancel&) {
        segmentation_->setGradientsCancelled();
    } catch (...) {
        segmentation_->setGradientsFailed();
    }
}

namespace {

/** One channel's terms of a node's smoothness sums: 1 / y^2 and 1 / z^2 for
 *  the mode that holds the bins loBin .. hiBin, or for the best valley they
 *  cross. */
inline void channelTerms(const Histogram1D& h, const HistogramMode* m, int loBin, int hiBin, float& t0, float& t1) {
    int i = h.firstMode;
    while (loBin > m[i].valleyBin) ++i;
    int y, z;
    if (m[i].valleyBin >= hiBin) {
        y = z = m[i].peakCount;
    } else {
        int best = i;
        double bestQ = valleyQuotient(m[i]);
        for (int j = i + 1; m[j].valleyBin < hiBin; ++j) {
            const double q = valleyQuotient(m[j]);
            if (q > bestQ) {
                bestQ = q;
                best = j;
            }
        }
        y = m[best].damHeight;
        z = m[best].valleyCount;
    }
    // An empty valley would make the sum infinite: count it as 1.
    const float fy = static_cast<float>(std::max(y, 1));
    const float fz = static_cast<float>(std::max(z, 1));
    t0 = 1.0f / (fy * fy);
    t1 = 1.0f / (fz * fz);
}

} // namespace

/** What the cell evaluation reads of a mode, with its inverse squares and
 *  its valley quotient worked out once per gradient run. */
struct ModeTerms {
    int valleyBin;
    float peakTerm;   ///< 1 / peakCount^2
    float damTerm;    ///< 1 / damHeight^2
    float valleyTerm; ///< 1 / valleyCount^2
    double quotient;  ///< damHeight / valleyCount
};

namespace {

inline float inverseSquare(int count) {
    const float f = static_cast<float>(std::max(count, 1));
    return 1.0f / (f * f);
}

/** The terms of modes first .. last - 1, into terms at the same places. */
void buildModeTerms(const ModeList& modes, std::size_t first, std::size_t last, ModeTerms* terms) {
    for (std::size_t i = first; i < last; ++i) {
        const HistogramMode& m = modes[i];
        terms[i] = ModeTerms{m.valleyBin, inverseSquare(m.peakCount), inverseSquare(m.damHeight),
                             inverseSquare(m.valleyCount), valleyQuotient(m)};
    }
}

/** channelTerms over the prepared terms: the same values. */
inline void channelTermsFast(int firstMode, const ModeTerms* m, int loBin, int hiBin, float& t0, float& t1) {
    int i = firstMode;
    while (loBin > m[i].valleyBin) ++i;
    if (m[i].valleyBin >= hiBin) {
        t0 = t1 = m[i].peakTerm;
        return;
    }
    int best = i;
    for (int j = i + 1; m[j].valleyBin < hiBin; ++j)
        if (m[j].quotient > m[best].quotient) best = j;
    t0 = m[best].damTerm;
    t1 = m[best].valleyTerm;
}

} // namespace

template <int C, int U>
void GradientUpdater<C, U>::nodeSmoothness(const Seg& s, const typename Seg::NodeHistograms& node, const int* lo,
                                           const int* hi, float& s0, float& s1) {
    s0 = 0.0f;
    s1 = 0.0f;
    for (int k = 0; k < C; ++k) {
        const Histogram1D& h = node.channel[k];
        float t0, t1;
        channelTerms(h, s.modes[k].data(), lo[k] >> h.shift, hi[k] >> h.shift, t0, t1);
        s0 = s0 + t0;
        s1 = s1 + t1;
    }
}

namespace {

/** What the cells read of a node, prepared once per gradient run. A channel
 *  with a single mode gives the same terms whatever the cell's values; a node
 *  whose channels all have a single mode has the same sums, and logarithms,
 *  for every cell. The sums are always added in channel order, so prepared
 *  values are the very values a cell's own evaluation gives. */
template <int C>
struct NodeTerms {
    bool uniform;
    float ln0, ln1; ///< set and read only when uniform
    int shift[C];
    int firstMode[C];
    bool single[C];
    float term[C];
};

} // namespace

template <int C>
struct GradientTables {
    /** The terms of every channel's modes, channel after channel: left
     *  uninitialised for the workers to fill. */
    std::vector<ModeTerms, LargeAllocator<ModeTerms>> modes;
    const ModeTerms* modePointers[C];
    /** Node box, rows first; left uninitialised (the workers fill it, and
     *  fresh memory is faster to fault in on all of them than zeroed on one). */
    std::vector<NodeTerms<C>, LargeAllocator<NodeTerms<C>>> nodes;
    int nodeRow0 = 0, nodeCol0 = 0, nodeCols = 0;
    std::vector<int> col0, col1;  ///< per cell column: node columns, relative
    std::vector<float> colWeight; ///< per cell column: weight0 of the second dimension
};

template <int C, int U>
void GradientUpdater<C, U>::processBand() {
    const Seg& s = *segmentation_;
    const GradientTables<C>& t = *tables_;
    const long frs = s.features.stride(0);
    const long fcs = s.features.stride(1);
    const long cellCols = cellBox_.cols();
    const NodeTerms<C>* nodes = t.nodes.data();

    auto evaluate = [&](const NodeTerms<C>& n, const int* lo, const int* hi, float& ln0, float& ln1) {
        if (n.uniform) {
            ln0 = n.ln0;
            ln1 = n.ln1;
            return;
        }
        float s0 = 0.0f, s1 = 0.0f;
        for (int k = 0; k < C; ++k) {
            float t0, t1;
            if (n.single[k]) {
                t0 = t1 = n.term[k];
            } else {
                channelTermsFast(n.firstMode[k], t.modePointers[k], lo[k] >> n.shift[k], hi[k] >> n.shift[k], t0, t1);
            }
            s0 = s0 + t0;
            s1 = s1 + t1;
        }
        ln0 = std::log(s0);
        ln1 = std::log(s1);
    };

    for (int r = band_.lower[0]; r < band_.upper[0]; ++r) {
        sample_.locate(0, static_cast<float>(r));
        const NodeTerms<C>* row0 = nodes + static_cast<long>(sample_.node0[0] - t.nodeRow0) * t.nodeCols;
        const NodeTerms<C>* row1 = nodes + static_cast<long>(sample_.node1[0] - t.nodeRow0) * t.nodeCols;
        const float fy = sample_.weight0[0] - offset_;
        const FeatureKey* top = &s.features(r, band_.lower[1]);
        const FeatureKey* bottom = top + frs;
        float* out = smoothness_ + 2 * ((r - cellBox_.lower[0]) * cellCols + (band_.lower[1] - cellBox_.lower[1]));
        for (int c = band_.lower[1]; c < band_.upper[1]; ++c, top += fcs, bottom += fcs, out += 2) {
            const std::size_t ci = static_cast<std::size_t>(c - cellBox_.lower[1]);
            const int b0 = t.col0[ci];
            const int b1 = t.col1[ci];
            const float fx = t.colWeight[ci] - offset_;
            int lo[C], hi[C];
            const unsigned char* p00 = reinterpret_cast<const unsigned char*>(top);
            const unsigned char* p01 = reinterpret_cast<const unsigned char*>(top + fcs);
            const unsigned char* p10 = reinterpret_cast<const unsigned char*>(bottom);
            const unsigned char* p11 = reinterpret_cast<const unsigned char*>(bottom + fcs);
            for (int k = 0; k < C; ++k) {
                lo[k] = std::min(std::min(p00[k], p01[k]), std::min(p10[k], p11[k]));
                hi[k] = std::max(std::max(p00[k], p01[k]), std::max(p10[k], p11[k]));
            }
            float lnA0, lnA1, lnB0, lnB1, lnC0, lnC1, lnD0, lnD1;
            evaluate(row0[b0], lo, hi, lnA0, lnA1);
            evaluate(row0[b1], lo, hi, lnB0, lnB1);
            evaluate(row1[b0], lo, hi, lnC0, lnC1);
            evaluate(row1[b1], lo, hi, lnD0, lnD1);
            out[0] = -0.5f * (fy * (fx * lnA0 + (1.0f - fx) * lnB0) + (1.0f - fy) * (fx * lnC0 + (1.0f - fx) * lnD0));
            out[1] = -0.5f * (fy * (fx * lnA1 + (1.0f - fx) * lnB1) + (1.0f - fy) * (fx * lnC1 + (1.0f - fx) * lnD1));
        }
    }
}

namespace {

/** Fixed bands of 64 cell rows, worked on the workers: the same split on
 *  any number of workers. */
struct CellBands {
    static constexpr int kRows = 64;
    tamrel::IntBox cells;

    int count() const { return static_cast<int>((cells.rows() + kRows - 1) / kRows); }

    /** body(band, first row, last row) for every band. */
    template <class Body>
    void run(Body&& body) const {
        const int n = count();
        PoolControl control;
        control.reset(n - 1);
        WorkerPool::run(control, std::min(zorvec::platform::processorCount(), n), [&] {
            for (int u = control.next(); u != -1; u = control.next())
                body(u, cells.lower[0] + u * kRows, std::min(cells.upper[0], cells.lower[0] + u * kRows + kRows - 1));
        });
    }
};

/** Quantises the two smoothness values of every cell into bytes 0 and 1 of
 *  its level record, both measured from the smallest lower value and scaled
 *  so that the span up to the largest upper value fills 0 .. 255; answers
 *  that scale (1 when the span is empty). Every band leaves a copy of the
 *  two bytes of its last row in lastRows (2 x columns bytes a band). */
float quantiseSmoothness(const float* smoothness, const CellBands& bands, LevelRecordArray& levelView,
                         std::vector<unsigned char>& lastRows) {
    const tamrel::IntBox& cells = bands.cells;
    const long cellCols = cells.cols();
    // The smallest and largest value do not depend on the order in which the
    // bands are looked at.
    std::vector<float> bandLow(static_cast<std::size_t>(bands.count()), FLT_MAX);
    std::vector<float> bandHigh(static_cast<std::size_t>(bands.count()), -FLT_MAX);
    bands.run([&](int u, int firstRow, int lastRow) {
        float lo = FLT_MAX, hi = -FLT_MAX;
        const float* g = smoothness + 2 * static_cast<std::size_t>(firstRow - cells.lower[0]) * cellCols;
        const float* end = smoothness + 2 * static_cast<std::size_t>(lastRow + 1 - cells.lower[0]) * cellCols;
        for (; g != end; g += 2) {
            lo = std::min(lo, g[1]);
            hi = std::max(hi, g[0]);
        }
        bandLow[static_cast<std::size_t>(u)] = lo;
        bandHigh[static_cast<std::size_t>(u)] = hi;
    });
    float low = FLT_MAX;
    float high = -FLT_MAX;
    for (int u = 0; u < bands.count(); ++u) {
        low = std::min(low, bandLow[static_cast<std::size_t>(u)]);
        high = std::max(high, bandHigh[static_cast<std::size_t>(u)]);
    }
    const float scale = high == low ? 1.0f : 255.99f / (high - low);

    const std::size_t rowBytes = 2 * static_cast<std::size_t>(cellCols);
    bands.run([&](int u, int firstRow, int lastRow) {
        for (int r = firstRow; r <= lastRow; ++r) {
            LevelRecord* out = &levelView(r, cells.lower[1]);
            const float* g = smoothness + 2 * static_cast<std::size_t>(r - cells.lower[0]) * cellCols;
            for (long k = 0; k < cellCols; ++k) {
                for (int i = 0; i < 2; ++i) {
                    const float v = (g[2 * k + i] - low) * scale + 0.005f;
                    // Finite values lie in 0..255; the clamp only guards the byte.
                    out[k][i] = static_cast<unsigned char>(v >= 255.0f ? 255 : (v > 0.0f ? static_cast<int>(v) : 0));
                }
            }
        }
        unsigned char* keep = lastRows.data() + static_cast<std::size_t>(u) * rowBytes;
        const LevelRecord* last = &levelView(lastRow, cells.lower[1]);
        for (long k = 0; k < cellCols; ++k) {
            keep[2 * k] = last[k][0];
            keep[2 * k + 1] = last[k][1];
        }
    });
    return scale;
}

} // namespace

template <int C, int U>
bool Segmentation<C, U>::updateGradients(bool changed, ProgressRange range) {
    const tamrel::IntBox grown = tamrel::IntBox::fromBounds(workBox.lower[0] - 2, workBox.lower[1] - 2,
                                                            workBox.upper[0] + 2, workBox.upper[1] + 2);
    const int gRows = static_cast<int>(grown.rows());
    const int gCols = static_cast<int>(grown.cols());
    if (levelImage.extent(0) != gRows || levelImage.extent(1) != gCols) {
        levelImage.free();
        levelImage.resize(gRows, gCols);
    }
    levelImage.reindexSelf(grown.lower);
    levelView.reference(
        tamrel::subview(levelImage, workBox.lower[0], workBox.lower[1], workBox.upper[0], workBox.upper[1]));
    edgeScale.reference(levelByte(levelView, 2));
    if (!changed) return false;

    const float from = range.from;
    const float to = range.to;
    auto at = [&](float f) { return (1.0f - f) * from + f * to; };
    const int res = requested.resolution > 0 ? requested.resolution : 1;
    const tamrel::IntBox nb = tamrel::IntBox::domainOf(nodes);
    const tamrel::IntBox cells =
        tamrel::IntBox::fromBounds(workBox.lower[0], workBox.lower[1], workBox.upper[0] - 1, workBox.upper[1] - 1);
    // The workers write both values of every cell before any is read.
    const std::size_t smoothnessSize = static_cast<std::size_t>(std::max<long long>(cells.area(), 0)) * 2;
    const LargeBlock smoothnessBlock(smoothnessSize * sizeof(float));
    float* const smoothness = static_cast<float*>(smoothnessBlock.data());
    range.checkpoint(0.1f, kSourcePath, 256, "After array creation");

    gradientsCancelled.store(false);
    gradientsFailed.store(false);
    bandQueue.reset(workBox.lower, workBox.upper, range.receiver, at(0.1f), from * 0.39999998f + to * 0.6f, 0.0f);

    GridSample sample;
    sample.scale = 1.0f / static_cast<float>(res);
    sample.lowestNode[0] = nb.lower[0];
    sample.lowestNode[1] = nb.lower[1];
    sample.highestNode[0] = nb.upper[0];
    sample.highestNode[1] = nb.upper[1];
    const float offset = 0.5f / static_cast<float>(res);
    GradientTables<C> tables;
    tables.nodeRow0 = nb.lower[0];
    tables.nodeCol0 = nb.lower[1];
    tables.nodeCols = static_cast<int>(nb.cols());
    tables.nodes.resize(static_cast<std::size_t>(std::max<long long>(nb.area(), 0)));
    {
        // The mode terms of fixed runs of each channel's modes and the node
        // terms of fixed bands of node rows are independent units; a node's
        // peak term is worked out from its mode as the mode terms do.
        constexpr std::size_t kModeRun = 32768;
        constexpr int kNodeRows = 16;
        std::vector<std::pair<int, std::size_t>> modeRuns; // (channel, first mode)
        std::size_t modeStart[C + 1] = {};
        for (int c = 0; c < C; ++c) {
            modeStart[c + 1] = modeStart[c] + modes[c].size();
            for (std::size_t first = 0; first < modes[c].size(); first += kModeRun) modeRuns.emplace_back(c, first);
        }
        tables.modes.resize(modeStart[C]);
        for (int c = 0; c < C; ++c) tables.modePointers[c] = tables.modes.data() + modeStart[c];
        const int runs = static_cast<int>(modeRuns.size());
        const int nodeBands = nb.empty() ? 0 : static_cast<int>((nb.rows() + kNodeRows - 1) / kNodeRows);
        PoolControl control;
        control.reset(runs + nodeBands - 1);
        WorkerPool::run(control, std::max(1, std::min(zorvec::platform::processorCount(), runs + nodeBands)), [&] {
            for (int u = control.next(); u != -1; u = control.next()) {
                if (u < runs) {
                    const auto [c, first] = modeRuns[static_cast<std::size_t>(u)];
                    const ModeList& list = modes[c];
                    buildModeTerms(list, first, std::min(list.size(), first + kModeRun),
                                   tables.modes.data() + modeStart[c]);
                    continue;
                }
                const int firstRow = nb.lower[0] + (u - runs) * kNodeRows;
                const int lastRow = std::min(nb.upper[0], firstRow + kNodeRows - 1);
                std::size_t n = static_cast<std::size_t>(firstRow - nb.lower[0]) * static_cast<std::size_t>(nb.cols());
                for (int i = firstRow; i <= lastRow; ++i)
                    for (int j = nb.lower[1]; j <= nb.upper[1]; ++j, ++n) {
                        NodeTerms<C>& nt = tables.nodes[n];
                        const NodeHistograms& node = nodes(i, j);
                        bool uniform = true;
                        float s0 = 0.0f, s1 = 0.0f;
                        for (int c = 0; c < C; ++c) {
                            const Histogram1D& h = node.channel[c];
                            nt.shift[c] = h.shift;
                            nt.firstMode[c] = h.firstMode;
                            nt.single[c] = h.endMode - h.firstMode == 1;
                            nt.term[c] = inverseSquare(modes[c][static_cast<std::size_t>(h.firstMode)].peakCount);
                            uniform = uniform && nt.single[c];
                            s0 = s0 + nt.term[c];
                            s1 = s1 + nt.term[c];
                        }
                        nt.uniform = uniform;
                        if (uniform) {
                            nt.ln0 = std::log(s0);
                            nt.ln1 = std::log(s1);
                        }
                    }
            }
        });
    }
    {
        const std::size_t n = static_cast<std::size_t>(std::max<long long>(cells.cols(), 0));
        tables.col0.resize(n);
        tables.col1.resize(n);
        tables.colWeight.resize(n);
        GridSample columns = sample;
        for (std::size_t k = 0; k < n; ++k) {
            columns.locate(1, static_cast<float>(cells.lower[1] + static_cast<int>(k)));
            tables.col0[k] = columns.node0[1] - nb.lower[1];
            tables.col1[k] = columns.node1[1] - nb.lower[1];
            tables.colWeight[k] = columns.weight0[1];
        }
    }
    std::vector<GradientUpdater<C, U>> workers;
    const int threads = zorvec::platform::processorCount();
    for (int i = 0; i < threads; ++i) workers.emplace_back(this, sample, offset, smoothness, cells, &tables);
    runWorkers(workers, [this] { setGradientsFailed(); });
    if (gradientsCancelled.load()) throw ZvExCancel();
    if (gradientsFailed.load()) throw kWorkerFailure;

    if (workBox.rows() < 2 || workBox.cols() < 2) {
        levelScale = 1.0f;
        zeroLevels(levelImage);
        return true;
    }

    // Both values quantised from the same origin; each band keeps a copy of
    // its last row, which the band below reads while the band itself is
    // rewritten.
    const long cellCols = cells.cols();
    const CellBands bands{cells};
    const std::size_t rowBytes = 2 * static_cast<std::size_t>(cellCols);
    std::vector<unsigned char> bandLastRows(static_cast<std::size_t>(bands.count()) * rowBytes);
    levelScale = quantiseSmoothness(smoothness, bands, levelView, bandLastRows);
    range.setProgress(0.8f);

    // Each pixel takes the largest upper and the smallest lower smoothness of
    // the (up to) four cells that touch it: pixel (r, c) of the written box
    // takes cells r - 1 .. r by c - 1 .. c. Rows are rewritten from the last
    // up and columns from the last back, so the cells read are still those
    // quantised above; a band's first row reads the copy of the row above.
    const tamrel::IntBox written =
        tamrel::IntBox::fromBounds(cells.lower[0] + 1, cells.lower[1] + 1, cells.upper[0], cells.upper[1]);
    if (!written.empty()) {
        bands.run([&](int u, int firstRow, int lastRow) {
            for (int r = lastRow; r >= std::max(firstRow, written.lower[0]); --r) {
                LevelRecord* out = &levelView(r, cells.lower[1]);
                if (r > firstRow) {
                    const LevelRecord* above = &levelView(r - 1, cells.lower[1]);
                    for (long k = cellCols - 1; k >= 1; --k) {
                        out[k][0] =
                            std::max(std::max(above[k - 1][0], above[k][0]), std::max(out[k - 1][0], out[k][0]));
                        out[k][1] =
                            std::min(std::min(above[k - 1][1], above[k][1]), std::min(out[k - 1][1], out[k][1]));
                    }
                } else {
                    const unsigned char* above = bandLastRows.data() + static_cast<std::size_t>(u - 1) * rowBytes;
                    for (long k = cellCols - 1; k >= 1; --k) {
                        out[k][0] =
                            std::max(std::max(above[2 * k - 2], above[2 * k]), std::max(out[k - 1][0], out[k][0]));
                        out[k][1] =
                            std::min(std::min(above[2 * k - 1], above[2 * k + 1]), std::min(out[k - 1][1], out[k][1]));
                    }
                }
            }
        });
    }
    range.setProgress(0.9f);

    blitz::Array<unsigned char, 2> byte0 = levelByte(levelImage, 0);
    blitz::Array<unsigned char, 2> byte1 = levelByte(levelImage, 1);
    if (!written.empty()) {
        extendPlaneBorders(byte0, written);
        extendPlaneBorders(byte1, written);
    } else {
        zeroLevels(levelImage);
    }
    return true;
}

template bool Segmentation<6, 0>::updateGradients(bool, ProgressRange);
template class GradientUpdater<6, 0>;

} // namespace classification
