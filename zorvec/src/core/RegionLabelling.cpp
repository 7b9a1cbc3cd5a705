#include "core/RegionLabelling.h"

#include "core/FirstTouch.h"
#include "core/LargeBlock.h"
#include "core/ProcessorCount.h"
#include "core/WorkerPool.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace classification {

void forEachBoxPixelReverse(const tamrel::IntBox& box, EqualLabelStep& step, morphology::ProgressSpan progress) {
    if (box.empty()) return;
    const tamrel::IntBox ad = tamrel::IntBox::domainOf(step.a);
    auto propagate = [&](int pi, int pj, int qi, int qj) {
        if (ad.contains(qi, qj)) propagateEqualLabel(step, pi, pj, qi, qj);
    };
    for (int i = box.upper[0]; i >= box.lower[0]; --i) {
        for (int j = box.upper[1]; j >= box.lower[1]; --j) {
            propagate(i, j, i, j + 1);
            propagate(i, j, i + 1, j);
        }
        if (i == 0 && progress.ui) {
            const float x = static_cast<float>(box.upper[0] - i) / static_cast<float>(box.upper[0] - box.lower[0] + 1);
            progress.ui->setProgress((1.0f - x) * progress.from + x * progress.to, std::string());
        }
    }
}

void markEqualNeighbours(const tamrel::IntBox& box, EqualLabelStep& step) {
    if (box.empty()) return;
    const tamrel::IntBox ad = tamrel::IntBox::domainOf(step.a);
    const tamrel::LabelArray& a = step.a;
    tamrel::LabelArray& b = step.b;
    // A pixel is marked when it pairs with its right or lower neighbour (it
    // in the box, the neighbour in A) or with its left or upper one (that in
    // the box): the pixels one past the box's last row and column can be.
    const int lastRow = std::min(box.upper[0] + 1, ad.upper[0]);
    const int lastCol = std::min(box.upper[1] + 1, ad.upper[1]);
    const int firstRow = std::max(box.lower[0], ad.lower[0]);
    const int firstCol = std::max(box.lower[1], ad.lower[1]);
    if (firstRow > lastRow || firstCol > lastCol) return;
    constexpr int kBandRows = 64;
    const int bands = (lastRow - firstRow) / kBandRows + 1;
    WorkerPool::forEachUnit(bands, [&](int band) {
        const int r0 = firstRow + band * kBandRows;
        for (int i = r0; i <= std::min(lastRow, r0 + kBandRows - 1); ++i)
            for (int j = firstCol; j <= lastCol; ++j) {
                const int v = a(i, j);
                const bool inBox = box.contains(i, j);
                const bool paired = (inBox && j + 1 <= ad.upper[1] && a(i, j + 1) == v) ||
                                    (inBox && i + 1 <= ad.upper[0] && a(i + 1, j) == v) ||
                                    (box.contains(i, j - 1) && a(i, j - 1) == v) ||
                                    (box.contains(i - 1, j) && a(i - 1, j) == v);
                if (paired) b(i, j) = v;
            }
    });
}

namespace {
int findRoot(std::vector<int>& parent, int k) {
    int root = k;
    while (parent[static_cast<std::size_t>(root)] != root) root = parent[static_cast<std::size_t>(root)];
    while (parent[static_cast<std::size_t>(k)] != root) {
        const int next = parent[static_cast<std::size_t>(k)];
        parent[static_cast<std::size_t>(k)] = root;
        k = next;
    }
    return root;
}
} // namespace

namespace {

/** labelConnectedRegions on one thread. */
void labelConnectedRegionsInOne(const tamrel::LabelArray& values, int& counter, tamrel::LabelArray labels) {
    const tamrel::IntBox d = tamrel::IntBox::domainOf(labels);
    if (d.empty()) return;
    std::vector<int> parent;
    parent.reserve(1024);

    const long vrs = values.stride(0), vcs = values.stride(1);
    const long lrs = labels.stride(0), lcs = labels.stride(1);

    for (int i = d.lower[0]; i <= d.upper[0]; ++i) {
        const int* v = &values(i, d.lower[1]);
        int* l = &labels(i, d.lower[1]);
        for (int j = d.lower[1]; j <= d.upper[1]; ++j, v += vcs, l += lcs) {
            const int n = static_cast<int>(parent.size());
            parent.push_back(n);
            auto merge = [&](const int* uv, const int* ul) {
                if (*uv != *v) return;
                const int r = findRoot(parent, *ul);
                const int c = parent[static_cast<std::size_t>(n)];
                if (c < r) {
                    parent[static_cast<std::size_t>(r)] = c;
                    parent[static_cast<std::size_t>(*ul)] = c;
                } else if (r < c) {
                    parent[static_cast<std::size_t>(c)] = r;
                    parent[static_cast<std::size_t>(n)] = r;
                }
            };
            // Only neighbours inside the domain can join: with a frame that no
            // inside value holds, the outside would never be equal anyway.
            if (i > d.lower[0]) merge(v - vrs, l - lrs);
            if (j > d.lower[1]) merge(v - vcs, l - lcs);
            const int p = parent[static_cast<std::size_t>(n)];
            *l = p;
            if (p != n) parent.pop_back();
        }
    }
    // Final labels in increasing provisional order: a parent always comes first.
    for (std::size_t k = 0; k < parent.size(); ++k) {
        const int p = parent[k];
        parent[k] = p == static_cast<int>(k) ? counter++ : parent[static_cast<std::size_t>(p)];
    }
    for (int i = d.lower[0]; i <= d.upper[0]; ++i) {
        int* l = &labels(i, d.lower[1]);
        for (int j = d.lower[1]; j <= d.upper[1]; ++j, l += lcs) *l = parent[static_cast<std::size_t>(*l)];
    }
}

} // namespace

void labelConnectedRegions(const tamrel::LabelArray& values, int& counter, tamrel::LabelArray labels) {
    const tamrel::IntBox d = tamrel::IntBox::domainOf(labels);
    constexpr int kBandRows = 64;
    const int bands = d.empty() ? 0 : static_cast<int>((d.rows() + kBandRows - 1) / kBandRows);
    if (bands <= 1 || zorvec::platform::processorCount() < 2) {
        labelConnectedRegionsInOne(values, counter, labels);
        return;
    }
    // Each band of rows is labelled on its own, its regions numbered from 0
    // in the order their first pixels come; band b's regions then have the
    // ids from first[b] on, in the order of their first pixels in the whole
    // array. Regions that continue over a band's first row are joined, each
    // to its smallest id, so a joined region's smallest id is its first
    // pixel's: numbering the smallest ids in order gives the labels of one
    // pass over the whole array.
    auto bandOf = [&](int b) {
        const int r0 = d.lower[0] + b * kBandRows;
        const tamrel::IntBox box =
            tamrel::IntBox::fromBounds(r0, d.lower[1], std::min(d.upper[0], r0 + kBandRows - 1), d.upper[1]);
        tamrel::LabelArray band = labels(box.domain());
        band.reindexSelf(box.lower);
        return band;
    };
    std::vector<int> first(static_cast<std::size_t>(bands) + 1, 0);
    WorkerPool::forEachUnit(bands, [&](int b) {
        int count = 0;
        labelConnectedRegionsInOne(values, count, bandOf(b));
        first[static_cast<std::size_t>(b) + 1] = count;
    });
    for (int b = 0; b < bands; ++b) first[static_cast<std::size_t>(b) + 1] += first[static_cast<std::size_t>(b)];
    std::vector<int> root(static_cast<std::size_t>(first.back()));
    for (std::size_t k = 0; k < root.size(); ++k) root[k] = static_cast<int>(k);
    for (int b = 1; b < bands; ++b) {
        const int r = d.lower[0] + b * kBandRows;
        for (int c = d.lower[1]; c <= d.upper[1]; ++c) {
            if (values(r - 1, c) != values(r, c)) continue;
            const int x = findRoot(root, first[static_cast<std::size_t>(b) - 1] + labels(r - 1, c));
            const int y = findRoot(root, first[static_cast<std::size_t>(b)] + labels(r, c));
            if (x < y) root[static_cast<std::size_t>(y)] = x;
            if (y < x) root[static_cast<std::size_t>(x)] = y;
        }
    }
    // Every id to its region's smallest (ids only ever point to smaller
    // ones), then the smallest ids numbered in order.
    for (std::size_t k = 0; k < root.size(); ++k) root[k] = findRoot(root, static_cast<int>(k));
    for (std::size_t k = 0; k < root.size(); ++k)
        root[k] = root[k] == static_cast<int>(k) ? counter++ : root[static_cast<std::size_t>(root[k])];
    WorkerPool::forEachUnit(bands, [&](int b) {
        const tamrel::LabelArray band = bandOf(b);
        const int offset = first[static_cast<std::size_t>(b)];
        for (int r = band.lbound(0); r <= band.ubound(0); ++r) {
            int* l = &labels(r, d.lower[1]);
            const long step = labels.stride(1);
            for (int c = d.lower[1]; c <= d.upper[1]; ++c, l += step) *l = root[static_cast<std::size_t>(offset + *l)];
        }
    });
}

namespace {

/** Vote counts per label, cleared in O(1) by moving to a new stamp. */
class VoteTable {
public:
    explicit VoteTable(int labels) : entries_(static_cast<std::size_t>(std::max(labels, 1))) {}

    void nextRound() { ++stamp_; }

    int vote(int label) {
        if (static_cast<std::size_t>(label) >= entries_.size()) entries_.resize(static_cast<std::size_t>(label) + 1);
        Entry& e = entries_[static_cast<std::size_t>(label)];
        if (e.stamp != stamp_) {
            e.stamp = stamp_;
            e.votes = 0;
        }
        return ++e.votes;
    }

private:
    struct Entry {
        std::uint64_t stamp = 0;
        int votes = 0;
    };
    std::vector<Entry> entries_;
    std::uint64_t stamp_ = 0;
};

constexpr int directNeighbours[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
constexpr int diagonalNeighbours[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

} // namespace

void fillByNeighbourMajority(tamrel::LabelArray& L, const tamrel::IntBox& box, int labelCount) {
    if (box.empty()) return;
    // Filling only turns values into labels or -1, never into 0: the pixels
    // it visits are among those that are 0 before it starts. They are found
    // in bands of rows on the workers, and visited in raster order here.
    // Each band's list is kept at its first row's place.
    std::vector<std::vector<blitz::TinyVector<int, 2>>> zeros(static_cast<std::size_t>(box.rows()));
    forEachRowBand(box.lower[0], box.upper[0], [&](int r0, int r1) {
        auto& band = zeros[static_cast<std::size_t>(r0 - box.lower[0])];
        for (int r = r0; r <= r1; ++r)
            for (int c = box.lower[1]; c <= box.upper[1]; ++c)
                if (L(r, c) == 0) band.push_back(blitz::TinyVector<int, 2>(r, c));
    });
    VoteTable table(labelCount);
    for (const auto& band : zeros)
        for (const auto& at : band) {
            const int r = at[0], c = at[1];
            if (L(r, c) != 0) continue;
            table.nextRound();
            int best = 0;
            bool unlabelled = false;
            for (int k = 0; k < 4 && !unlabelled; ++k) {
                std::int32_t& n = L(r + directNeighbours[k][0], c + directNeighbours[k][1]);
                if (n < 1) {
                    n = -1;
                    L(r, c) = -1;
                    for (int later = k + 1; later < 4; ++later) {
                        std::int32_t& m = L(r + directNeighbours[later][0], c + directNeighbours[later][1]);
                        if (m == 0) m = -1;
                    }
                    unlabelled = true;
                    break;
                }
                if (table.vote(n) > best) {
                    ++best;
                    L(r, c) = n;
                }
            }
            if (unlabelled) continue;
            for (const auto& d : diagonalNeighbours) {
                const std::int32_t n = L(r + d[0], c + d[1]);
                if (n < 1) continue;
                if (table.vote(n) > best) {
                    ++best;
                    L(r, c) = n;
                }
            }
        }
}

namespace {

/** A class and a count of its pixels. */
struct ClassCount {
    int cls;
    int count;
};

/** The units of the majority count over the classes of the regions' pixels
 *  in sequence (region k's from start[k] to start[k + 1]): runs of whole
 *  regions of about runPixels pixels together, and pieces of runPixels
 *  pixels of the regions larger than that, in region order. */
struct MajorityUnits {
    struct Piece {
        std::size_t region;
        std::uint32_t from, to;
    };
    std::vector<std::pair<std::size_t, std::size_t>> runs; ///< regions first .. end - 1
    std::vector<Piece> pieces;
};

MajorityUnits majorityUnits(const std::vector<std::uint32_t>& start, std::uint32_t runPixels) {
    MajorityUnits units;
    const std::size_t regions = start.size() - 1;
    std::size_t first = 0;
    std::uint32_t inRun = 0;
    for (std::size_t region = 0; region < regions; ++region) {
        const std::uint32_t size = start[region + 1] - start[region];
        if (size > runPixels) {
            if (first < region) units.runs.emplace_back(first, region);
            for (std::uint32_t from = start[region]; from < start[region + 1]; from += runPixels)
                units.pieces.push_back({region, from, std::min(from + runPixels, start[region + 1])});
            first = region + 1;
            inRun = 0;
        } else if ((inRun += size) >= runPixels) {
            units.runs.emplace_back(first, region + 1);
            first = region + 1;
            inRun = 0;
        }
    }
    if (first < regions) units.runs.emplace_back(first, regions);
    return units;
}

/** The class of from .. to - 1 that first reaches the highest count (0 for
 *  none); counts must be all 0, and is left so. */
int firstToMost(const int* from, const int* to, std::vector<int>& counts) {
    int best = 0;
    int winner = 0;
    for (const int* p = from; p != to; ++p)
        if (++counts[static_cast<std::size_t>(*p)] > best) {
            best = counts[static_cast<std::size_t>(*p)];
            winner = *p;
        }
    for (const int* p = from; p != to; ++p) counts[static_cast<std::size_t>(*p)] = 0;
    return winner;
}

} // namespace

std::vector<int> regionMajorityClasses(const tamrel::LabelArray& regions, const tamrel::LabelArray& classes,
                                       int labelCount, ProgressRange range) {
    std::vector<int> majority(static_cast<std::size_t>(std::max(labelCount, 0)), 0);
    if (labelCount <= 0 || regions.numElements() == 0) return majority;

    // The classes of every region's pixels in array order, region after
    // region (a counting sort by region): a region's majority then needs one
    // count per class only while that region is counted, instead of a table
    // of every region by every class. Counting and sorting go in bands of
    // rows, each band's pixels of a region after those of the bands above;
    // the regions are then counted in fixed ranges. The order, and so every
    // majority, is that of one pass in array order.
    const int firstRow = regions.lbound(0), lastRow = regions.ubound(0);
    const int firstCol = regions.lbound(1), lastCol = regions.ubound(1);
    const std::size_t regionCount = majority.size();
    const int rows = lastRow - firstRow + 1;
    const int bands = std::max(1, std::min(zorvec::platform::processorCount(), (rows + 63) / 64));
    const int bandRows = (rows + bands - 1) / bands;
    auto valid = [labelCount](int region, int cls) { return region >= 0 && region < labelCount && cls >= 0; };

    // Per band: the largest class, and each region's pixel count (later its
    // next place in the sequence).
    std::vector<int> bandLimit(static_cast<std::size_t>(bands), 0);
    std::vector<std::vector<std::uint32_t>> place(static_cast<std::size_t>(bands));
    WorkerPool::forEachUnit(bands, [&](int b) {
        std::vector<std::uint32_t>& count = place[static_cast<std::size_t>(b)];
        count.assign(regionCount, 0);
        int limit = 0;
        for (int r = firstRow + b * bandRows, end = std::min(lastRow, r + bandRows - 1); r <= end; ++r)
            for (int c = firstCol; c <= lastCol; ++c) {
                const int region = regions(r, c);
                const int cls = classes(r, c);
                limit = std::max(limit, cls + 1);
                if (valid(region, cls)) ++count[static_cast<std::size_t>(region)];
            }
        bandLimit[static_cast<std::size_t>(b)] = limit;
    });
    range.setProgress(0.4f);
    const int classLimit = *std::max_element(bandLimit.begin(), bandLimit.end());
    std::vector<std::uint32_t> start(regionCount + 1, 0);
    for (std::size_t k = 0; k < regionCount; ++k) {
        std::uint32_t at = start[k];
        for (auto& count : place) {
            const std::uint32_t n = count[k];
            count[k] = at;
            at += n;
        }
        start[k + 1] = at;
    }
    // Uninitialised and written on the workers: its pages fault in there.
    LargeBlock sequenceBlock(std::size_t{start.back()} * sizeof(int));
    int* const sequence = static_cast<int*>(sequenceBlock.data());
    WorkerPool::forEachUnit(bands, [&](int b) {
        std::vector<std::uint32_t>& fill = place[static_cast<std::size_t>(b)];
        for (int r = firstRow + b * bandRows, end = std::min(lastRow, r + bandRows - 1); r <= end; ++r)
            for (int c = firstCol; c <= lastCol; ++c) {
                const int region = regions(r, c);
                const int cls = classes(r, c);
                if (valid(region, cls)) sequence[fill[static_cast<std::size_t>(region)]++] = cls;
            }
    });
    range.setProgress(0.8f);

    // The class that first reaches the highest count wins, as when counting
    // all pixels in array order. Regions are counted in runs of about the
    // same number of pixels, however many regions that makes; a region larger
    // than a run is counted in pieces of a run each, whose class counts are
    // added afterwards. Every worker counts into one table of its own, which
    // it clears again by walking what it counted.
    const std::uint32_t runPixels = std::max<std::uint32_t>(4096, start.back() / 64 + 1);
    const MajorityUnits work = majorityUnits(start, runPixels);
    const std::size_t classCount = static_cast<std::size_t>(classLimit);
    std::vector<std::vector<ClassCount>> pieceCounts(work.pieces.size());
    const int units = static_cast<int>(work.runs.size() + work.pieces.size());
    if (units > 0) {
        PoolControl control;
        control.reset(units - 1);
        WorkerPool::runOrOutOfMemory(control, std::min(zorvec::platform::processorCount(), units), [&] {
            std::vector<int> counts(classCount, 0);
            for (int u = control.next(); u != -1; u = control.next()) {
                if (static_cast<std::size_t>(u) < work.runs.size()) {
                    const auto [first, end] = work.runs[static_cast<std::size_t>(u)];
                    for (std::size_t region = first; region < end; ++region)
                        majority[region] = firstToMost(sequence + start[region], sequence + start[region + 1], counts);
                    continue;
                }
                const std::size_t k = static_cast<std::size_t>(u) - work.runs.size();
                const MajorityUnits::Piece& piece = work.pieces[k];
                const int* from = sequence + piece.from;
                const int* to = sequence + piece.to;
                for (const int* p = from; p != to; ++p) ++counts[static_cast<std::size_t>(*p)];
                for (const int* p = from; p != to; ++p)
                    if (int& n = counts[static_cast<std::size_t>(*p)]; n != 0) {
                        pieceCounts[k].push_back({*p, n});
                        n = 0;
                    }
            }
        });
    }
    // The regions counted in pieces: the class with the highest total; when
    // classes tie for it, the piece where one of them first reaches it is
    // walked again to see which.
    std::vector<int> total(work.pieces.empty() ? 0 : classCount, 0);
    for (std::size_t first = 0; first < work.pieces.size();) {
        const std::size_t region = work.pieces[first].region;
        std::size_t end = first;
        while (end < work.pieces.size() && work.pieces[end].region == region) ++end;
        int highest = 0;
        for (std::size_t k = first; k < end; ++k)
            for (const ClassCount& c : pieceCounts[k])
                highest = std::max(highest, total[static_cast<std::size_t>(c.cls)] += c.count);
        std::vector<ClassCount> tied; // the classes that reach the highest total, with their counts so far
        for (std::size_t k = first; k < end; ++k)
            for (const ClassCount& c : pieceCounts[k])
                if (int& n = total[static_cast<std::size_t>(c.cls)]; n != 0) {
                    if (n == highest) tied.push_back({c.cls, 0});
                    n = 0;
                }
        if (tied.size() == 1) majority[region] = tied.front().cls;
        auto inPiece = [&pieceCounts](std::size_t k, int cls) {
            for (const ClassCount& c : pieceCounts[k])
                if (c.cls == cls) return c.count;
            return 0;
        };
        for (std::size_t k = first; k < end && tied.size() > 1; ++k) {
            const bool reached = std::any_of(tied.begin(), tied.end(), [&](const ClassCount& t) {
                return t.count + inPiece(k, t.cls) == highest;
            });
            if (!reached) {
                for (ClassCount& t : tied) t.count += inPiece(k, t.cls);
                continue;
            }
            for (const int* p = sequence + work.pieces[k].from;; ++p) {
                auto t = std::find_if(tied.begin(), tied.end(), [p](const ClassCount& c) { return c.cls == *p; });
                if (t != tied.end() && ++t->count == highest) {
                    majority[region] = *p;
                    break;
                }
            }
            break;
        }
        first = end;
    }
    return majority;
}

} // namespace classification
