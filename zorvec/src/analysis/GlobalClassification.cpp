#include "analysis/GlobalClassification.h"

#include "core/ProcessorCount.h"

#include <algorithm>
#include <stdexcept>

namespace classification {

namespace {
// Progress texts name the header and the checkpoint's place in it.
constexpr const char* kSource = "zorvec/include/classification/GlobalClassification.h";
constexpr int kPartitionLine = 168;
constexpr int kHistogramLine = 208;
constexpr int kSubsampleInternalLine = 232;
constexpr int kSubsampleLine = 234;

/** Reports the rows of band b (`band` rows a band, rows in all, the first at
 *  absolute row row0) whose absolute index has no bit of `mask` set. */
void checkpointBandRows(ProgressRange& range, int b, int band, int rows, int row0, int mask, int line,
                        const char* label) {
    for (int i = b * band; i < std::min(rows, (b + 1) * band); ++i)
        if (((row0 + i) & mask) == 0)
            range.checkpoint(static_cast<float>(i) / static_cast<float>(rows), kSource, line, label);
}

} // namespace

GlobalClassification::GlobalClassification() {
    for (int l = 0; l < kLevels; ++l) classCount_[l] = -1;
}

void GlobalClassification::reset(const FeatureArray& features) {
    features_.reference(features);
    for (int l = 0; l < kLevels; ++l) {
        maps_[l].clear();
        classCount_[l] = -1;
        // Class ids of a new feature array start again at 0, so that per-class
        // tables sized by the class count stay as small as the classes.
        labelCounters_[l].labelCount = 0;
    }
}

bool GlobalClassification::classified() const {
    for (int l = 0; l < kLevels; ++l)
        if (classCount_[l] == -1) return false;
    return true;
}

void GlobalClassification::classify(ProgressRange range) {
    if (classified()) return;
    // An interrupted classify leaves counts and labels behind: start from empty
    // maps so that no pixel is counted twice.
    for (int l = 0; l < kLevels; ++l) {
        if (!maps_[l].empty()) maps_[l].clear();
        classCount_[l] = -1;
        labelCounters_[l].labelCount = 0;
    }
    {
        ProgressRange counting(range, 0.2f);
        buildHistograms(counting);
    }
    ProgressRange flooding(range, 1.0f);
    struct Release {
        GlobalClassification& gc;
        ~Release() { gc.releaseNeighbours(); }
    } release{*this};
    findNeighbours();
    runWatershedders(classCount_, maps_, labelCounters_, flooding);
}

void GlobalClassification::findNeighbours() {
    constexpr std::uint32_t kChunk = 16384;
    struct Unit {
        int level;
        std::uint32_t first, last;
    };
    std::vector<Unit> units;
    std::uint32_t minCount[kLevels];
    for (int l = 0; l < kLevels; ++l) {
        const auto n = static_cast<std::uint32_t>(maps_[l].size());
        neighbours_[l].begin.assign(n + 1, 0);
        neighbours_[l].targets.clear();
        minCount[l] = 0xffffffffu;
        for (const auto& item : maps_[l]) minCount[l] = std::min(minCount[l], item.entry.count);
        for (std::uint32_t first = 0; first < n; first += kChunk)
            units.push_back({l, first, std::min(n, first + kChunk)});
    }
    if (units.empty()) return;
    std::vector<IndexList> targets(units.size());
    control_.reset(static_cast<int>(units.size()) - 1);
    WorkerPool::run(control_, std::min(zorvec::platform::processorCount(), static_cast<int>(units.size())), [&] {
        for (;;) {
            const int u = control_.next();
            if (u == -1) return;
            const Unit& w = units[static_cast<std::size_t>(u)];
            findHistogramNeighbours(maps_[w.level], w.first, w.last, minCount[w.level],
                                    targets[static_cast<std::size_t>(u)], &neighbours_[w.level].begin[w.first + 1]);
        }
    });
    // Units are in level order and, within a level, in key order.
    for (std::size_t u = 0; u < units.size(); ++u) {
        HistogramNeighbours& t = neighbours_[units[u].level];
        t.targets.insert(t.targets.end(), targets[u].begin(), targets[u].end());
        IndexList().swap(targets[u]);
    }
    for (int l = 0; l < kLevels; ++l) {
        IndexList& b = neighbours_[l].begin;
        for (std::size_t i = 1; i < b.size(); ++i) b[i] += b[i - 1];
    }
}

void GlobalClassification::releaseNeighbours() {
    for (auto& t : neighbours_) {
        IndexList().swap(t.begin);
        IndexList().swap(t.targets);
    }
}

void GlobalClassification::buildHistograms(ProgressRange range) {
    {
        ProgressRange level0(range, 0.5f);
        histogram(maps_[0], level0);
    }
    ProgressRange chain(range, 1.0f);
    subsampleHistogramLevels(1, chain);
}

void GlobalClassification::subsampleHistogramLevels(int level, ProgressRange range) {
    if (level < 1) level = 1;
    if (level >= kLevels - 1) {
        histogramSubsample(maps_[kLevels - 2], maps_[kLevels - 1], range);
        return;
    }
    {
        ProgressRange own(range, 0.5f);
        histogramSubsample(maps_[level - 1], maps_[level], own);
    }
    ProgressRange rest(range, 1.0f);
    subsampleHistogramLevels(level + 1, rest);
}

void GlobalClassification::histogram(FeatureKeyMap& map, ProgressRange range) {
    const int rows = features_.extent(0);
    const int cols = features_.extent(1);
    if (rows <= 0 || cols <= 0) return;
    const int row0 = features_.lbound(0);
    const long rowStride = features_.stride(0) * static_cast<long>(sizeof(FeatureKey));
    const long colStride = features_.stride(1) * static_cast<long>(sizeof(FeatureKey));
    const unsigned char* const first = reinterpret_cast<const unsigned char*>(features_.dataFirst());

    // Bands of rows are counted on the workers, the first band into the map
    // itself and every other band into a map of its own. Adding the band maps
    // to the map in band order then gives every key its place of first
    // occurrence in storage order, as one pass over all pixels would.
    constexpr int kBand = 128;
    const int bands = (rows + kBand - 1) / kBand;
    std::vector<FeatureKeyMap> bandMaps(static_cast<std::size_t>(bands - 1));
    const int workers = std::min(zorvec::platform::processorCount(), bands);

    control_.reset(bands - 1);
    WorkerPool::run(control_, workers, [&] {
        for (;;) {
            const int u = control_.nextReporting([&](int unit) {
                checkpointBandRows(range, bands - 1 - unit, kBand, rows, row0, 2047, kHistogramLine, "histogram");
            });
            if (u == -1) return;
            const int b = bands - 1 - u;
            FeatureKeyMap& counts = b == 0 ? map : bandMaps[static_cast<std::size_t>(b - 1)];
            // Neighbouring pixels often share their key: remember the last one.
            PackedKey lastKey = ~PackedKey{0};
            FeatureKeyMap::Position lastAt = FeatureKeyMap::npos;
            for (int i = b * kBand; i < std::min(rows, (b + 1) * kBand); ++i) {
                const unsigned char* p = first + i * rowStride;
                for (int c = 0; c < cols; ++c, p += colStride) {
                    const PackedKey k = packKeyBytes(p);
                    if (k != lastKey) {
                        lastKey = k;
                        lastAt = counts.findOrAddPosition(k);
                    }
                    ++counts.entry(lastAt).count;
                }
            }
        }
    });

    // One table for all bands' keys at once, instead of growing step by step.
    std::size_t keys = map.size();
    for (const FeatureKeyMap& band : bandMaps) keys += band.size();
    map.reserve(keys);
    for (FeatureKeyMap& band : bandMaps) {
        for (const FeatureKeyMap::Item& item : band)
            map.entry(map.findOrAddPosition(item.key)).count += item.entry.count;
        band.clear();
    }
}

void GlobalClassification::histogramSubsample(const FeatureKeyMap& source, FeatureKeyMap& destination,
                                              ProgressRange range) {
    const std::size_t total = source.size();
    // Dropping a bit of every byte leaves well under half the keys on
    // photographs; a table that must grow once more still keeps the order.
    destination.reserve(destination.size() + total / 2);
    std::size_t n = 0;
    PackedKey lastKey = ~PackedKey{0};
    FeatureKeyMap::Position lastAt = FeatureKeyMap::npos;
    for (const FeatureKeyMap::Item& item : source) {
        const PackedKey k = shiftPackedKey(item.key, 1);
        if (k != lastKey) {
            lastKey = k;
            lastAt = destination.findOrAddPosition(k);
        }
        destination.entry(lastAt).count += item.entry.count;
        if (n % 65535 == 0)
            range.checkpoint(static_cast<float>(static_cast<double>(n) / static_cast<double>(total)), kSource,
                             kSubsampleInternalLine, "histogram subsample internal");
        ++n;
    }
    range.checkpoint(1.0f, kSource, kSubsampleLine, "histogram subsample");
}

int GlobalClassification::floodLevel(FeatureKeyMap& map, LabelCounter& counter, ProgressRange range) {
    // One of the seven maps uses its neighbour table while classify holds one.
    const HistogramNeighbours* table = nullptr;
    for (int l = 0; l < kLevels; ++l)
        if (&map == &maps_[l] && neighbours_[l].begin.size() == map.size() + 1) table = &neighbours_[l];
    return floodHistogram(map, counter, range, table);
}

void GlobalClassification::Watershedder::operator()() const {
    for (;;) {
        const int level = owner->nextLevel();
        if (level == -1) return;
        results[level] = owner->floodLevel(maps[level], labelCounters[level], ProgressRange());
    }
}

void GlobalClassification::runWatershedders(int* results, FeatureKeyMap* maps, LabelCounter* labelCounters,
                                            ProgressRange) {
    control_.reset(kLevels - 1);
    const Watershedder worker{this, results, maps, labelCounters};
    WorkerPool::run(control_, zorvec::platform::processorCount(), worker);
}

int GlobalClassification::partition(int level, LabelArray& labels, ProgressRange range) {
    level = clampLevel(level);
    const int rows = features_.extent(0);
    const int cols = features_.extent(1);
    if (rows <= 0 || cols <= 0) return classCount_[level];
    for (int d = 0; d < 2; ++d)
        if (labels.lbound(d) > features_.lbound(d) || labels.ubound(d) < features_.ubound(d))
            throw std::invalid_argument("partition: the label array does not cover the feature array");

    FeatureKeyMap& map = maps_[level];
    const int row0 = features_.lbound(0);
    const int col0 = features_.lbound(1);
    const long rowStride = features_.stride(0) * static_cast<long>(sizeof(FeatureKey));
    const long colStride = features_.stride(1) * static_cast<long>(sizeof(FeatureKey));
    const long labelRowStride = labels.stride(0);
    const long labelColStride = labels.stride(1);
    const unsigned char* const first = reinterpret_cast<const unsigned char*>(features_.dataFirst());
    int* const firstLabel = &labels(row0, col0);

    // Bands of rows are looked up on the workers, which only read the map.
    // Pixels whose key the map lacks are kept per band and added afterwards
    // in storage order, so the map grows exactly as a single pass would grow it.
    constexpr int kBand = 32;
    const int bands = (rows + kBand - 1) / kBand;
    std::vector<std::vector<std::uint32_t>> missing(static_cast<std::size_t>(bands));
    const int workers = std::min(zorvec::platform::processorCount(), bands);

    control_.reset(bands - 1);
    WorkerPool::runOrOutOfMemory(control_, workers, [&] {
        for (;;) {
            // Bands go out top to bottom; the hand-out reports the rows whose
            // index is a multiple of 1024 as their band starts.
            const int u = control_.nextReporting([&](int unit) {
                checkpointBandRows(range, bands - 1 - unit, kBand, rows, row0, 1023, kPartitionLine, "partition");
            });
            if (u == -1) return;
            const int b = bands - 1 - u;
            std::vector<std::uint32_t>& lost = missing[static_cast<std::size_t>(b)];
            PackedKey lastKey = ~PackedKey{0};
            int lastLabel = -1;
            bool lastFound = false;
            for (int i = b * kBand; i < std::min(rows, (b + 1) * kBand); ++i) {
                const unsigned char* p = first + i * rowStride;
                int* out = firstLabel + i * labelRowStride;
                for (int c = 0; c < cols; ++c, p += colStride, out += labelColStride) {
                    const PackedKey k = shiftPackedKey(packKeyBytes(p), level);
                    if (k != lastKey) {
                        lastKey = k;
                        const FeatureKeyMap::Position at = map.findPacked(k);
                        lastFound = at != FeatureKeyMap::npos;
                        if (lastFound) lastLabel = map.entry(at).label;
                    }
                    if (lastFound)
                        *out = lastLabel;
                    else
                        lost.push_back(static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(cols) +
                                       static_cast<std::uint32_t>(c));
                }
            }
        }
    });

    for (const std::vector<std::uint32_t>& lost : missing)
        for (std::uint32_t at : lost) {
            const long i = at / static_cast<std::uint32_t>(cols);
            const long c = at % static_cast<std::uint32_t>(cols);
            const PackedKey k = shiftPackedKey(packKeyBytes(first + i * rowStride + c * colStride), level);
            firstLabel[i * labelRowStride + c * labelColStride] = map.entry(map.findOrAddPosition(k)).label;
        }
    return classCount_[level];
}

} // namespace classification
