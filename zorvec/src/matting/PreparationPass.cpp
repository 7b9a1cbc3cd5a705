#include "matting/PreparationPass.h"
#include "core/FirstTouch.h"
#include "core/StatusBits.h"
#include "core/WorkerPool.h"

#include <cstddef>
#include <map>
#include <queue>
#include <vector>

namespace tamrel::matting {

namespace {

struct Cell {
    int row, col;
};

/** A queue entry: expand bucket `bucket` (distance key) by one step. */
struct Entry {
    float key, step;
    int bucket;
};

struct ComesLater {
    bool operator()(const Entry& a, const Entry& b) const { return a.key + a.step > b.key + b.step; }
};

constexpr int straightOffsets[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
constexpr int diagonalOffsets[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

/** The raw layout both passes share: status bytes and one distance component. */
struct Grid {
    const unsigned char* status;
    std::ptrdiff_t statusRow, statusCol;
    float* distance; // component k of the cell (0, 0)
    std::ptrdiff_t distanceRow, distanceCol;
    int rows, cols;

    const unsigned char& statusAt(int r, int c) const { return status[r * statusRow + c * statusCol]; }
    float& distanceAt(int r, int c) const { return distance[r * distanceRow + c * distanceCol]; }
    bool inside(int r, int c) const { return r >= 0 && r < rows && c >= 0 && c < cols; }
};

/** Dijkstra order over buckets of cells that share one exact float
 *  distance: the heap yields the next (bucket, step) to expand, the map finds
 *  the bucket a new distance belongs to. Each cell enters one bucket and each
 *  bucket is expanded twice, so a pass costs O(N log N). */
class ClassPass {
public:
    ClassPass(const Grid& grid, unsigned char cls) : g_(grid), cls_(cls) {}

    void run() {
        const int straight = bucketFor(straightClassStep);
        const int diagonal = bucketFor(diagonalClassStep);
        seed(straight, diagonal);

        while (!queue_.empty()) {
            const Entry e = queue_.top();
            queue_.pop();
            if (!lists_[e.bucket].empty()) {
                const float reached = e.key + e.step;
                const int target = bucketFor(reached);
                const bool diagonalStep = e.step == diagonalClassStep;
                const auto& offsets = diagonalStep ? diagonalOffsets : straightOffsets;
                std::vector<Cell>& into = lists_[target];
                for (const Cell& cell : lists_[e.bucket])
                    for (const auto& o : offsets) {
                        const int r = cell.row + o[0], c = cell.col + o[1];
                        if (!g_.inside(r, c)) continue;
                        float& d = g_.distanceAt(r, c);
                        if (d != unsetClassDistance) continue;
                        d = reached;
                        into.push_back(Cell{r, c});
                    }
            }
            if (e.step == diagonalClassStep) release(e);
        }
    }

private:
    /** The bucket of a distance; a new bucket queues its two expansions. */
    int bucketFor(float key) {
        auto [it, created] = index_.try_emplace(key, -1);
        if (!created) return it->second;
        int id;
        if (!free_.empty()) {
            id = free_.back();
            free_.pop_back();
        } else {
            id = static_cast<int>(lists_.size());
            lists_.emplace_back();
        }
        it->second = id;
        queue_.push(Entry{key, straightClassStep, id});
        queue_.push(Entry{key, diagonalClassStep, id});
        return id;
    }

    void release(const Entry& e) {
        index_.erase(e.key);
        lists_[e.bucket].clear();
        free_.push_back(e.bucket);
    }

    bool hasClass(int r, int c) const {
        return g_.inside(r, c) && (g_.statusAt(r, c) & cls_ & zorvec::status::classBits) != 0;
    }

    void seed(int straight, int diagonal) {
        for (int r = 0; r < g_.rows; ++r)
            for (int c = 0; c < g_.cols; ++c) {
                float& d = g_.distanceAt(r, c);
                if (d != unsetClassDistance) continue;
                bool near = false;
                for (const auto& o : straightOffsets) near = near || hasClass(r + o[0], c + o[1]);
                if (near) {
                    d = straightClassStep;
                    lists_[straight].push_back(Cell{r, c});
                    continue;
                }
                for (const auto& o : diagonalOffsets) near = near || hasClass(r + o[0], c + o[1]);
                if (near) {
                    d = diagonalClassStep;
                    lists_[diagonal].push_back(Cell{r, c});
                }
            }
    }

    Grid g_;
    unsigned char cls_;
    std::map<float, int> index_;
    std::vector<std::vector<Cell>> lists_;
    std::vector<int> free_;
    std::priority_queue<Entry, std::vector<Entry>, ComesLater> queue_;
};

} // namespace

void generateMaskPass(const StatusArray& statusView, ClassDistanceMap& out, ProgressRange /*progress*/) {
    const int rows = statusView.extent(0), cols = statusView.extent(1);
    out.resize(rows, cols);
    out.reindexSelf(statusView.lbound());
    if (rows == 0 || cols == 0) return;

    const unsigned char* s0 = &statusView(statusView.lbound(0), statusView.lbound(1));
    float* d0 = &out(out.lbound(0), out.lbound(1))[0];
    const std::ptrdiff_t sr = statusView.stride(0), sc = statusView.stride(1);
    const std::ptrdiff_t dr = 2 * out.stride(0), dc = 2 * out.stride(1);

    // The map is fresh memory: offered huge pages, its rows first written on
    // the workers.
    classification::offerHugePagesTo(out);
    classification::forEachRowBand(0, rows - 1, [&](int first, int last) {
        for (int r = first; r <= last; ++r) {
            const unsigned char* s = s0 + r * sr;
            float* d = d0 + r * dr;
            for (int c = 0; c < cols; ++c, s += sc, d += dc) {
                const float v = (*s & 6) != 0 ? 0.0f : unsetClassDistance;
                d[0] = v;
                d[1] = v;
            }
        }
    });

    // The two classes share nothing but the status they read: side by side.
    classification::WorkerPool::forEachUnitPassingExceptions(2, [&](int k) {
        ClassPass(Grid{s0, sr, sc, d0 + k, dr, dc, rows, cols}, k == 0 ? ZvStatusKeep : ZvStatusDelete).run();
    });
}

} // namespace tamrel::matting
