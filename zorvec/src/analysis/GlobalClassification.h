#ifndef ZORVEC_ANALYSIS_GLOBALCLASSIFICATION_H
#define ZORVEC_ANALYSIS_GLOBALCLASSIFICATION_H

#include "analysis/FeatureKey.h"
#include "analysis/FeatureKeyMap.h"
#include "analysis/Watershed.h"
#include "core/Progress.h"
#include "core/WorkerPool.h"

namespace classification {

/** Sorts the photograph's feature keys into classes at seven levels of
 *  precision: level L counts the keys with the lowest L bits of every byte
 *  dropped and floods that histogram from its peaks downwards, so that every
 *  key of the level receives a class. The floods of the seven levels run in
 *  parallel on the Watershedder pool. */
class GlobalClassification {
public:
    static constexpr int kLevels = kHistogramLevels;

    GlobalClassification();
    virtual ~GlobalClassification() = default;
    GlobalClassification(const GlobalClassification&) = delete;
    GlobalClassification& operator=(const GlobalClassification&) = delete;

    /** Takes a new feature array (sharing its data): empties the seven maps
     *  and marks every level unclassified. */
    void reset(const FeatureArray& features);

    /** Counts and floods all seven levels unless every level is classified.
     *  Throws ZvExCancel, std::bad_alloc or the worker failure string. */
    void classify(ProgressRange range);

    /** Writes the class of every pixel's key at level (clamped to 0..6) into
     *  labels at the pixel's index; returns the level's class count (-1 when
     *  the level is not classified). labels must cover the feature array. */
    int partition(int level, LabelArray& labels, ProgressRange range);

    /** Counts level 0 and then levels 1 to 6 from the level below. */
    void buildHistograms(ProgressRange range);
    /** Adds every pixel of the feature array to map. */
    void histogram(FeatureKeyMap& map, ProgressRange range);
    /** Adds every entry of source, its key shifted by one bit, to destination. */
    static void histogramSubsample(const FeatureKeyMap& source, FeatureKeyMap& destination, ProgressRange range);
    /** The chain's step of level (1..6): fills it from the level below over the
     *  first half of range (all of it for level 6) and hands the rest on. */
    void subsampleHistogramLevels(int level, ProgressRange range);

    /** Looks up, on one worker per processor, the neighbours of every key of
     *  the seven maps that a flood step can reach; the floods then read them
     *  from these tables instead of searching the maps. */
    void findNeighbours();
    /** Releases the neighbour tables. */
    void releaseNeighbours();

    /** Floods one level's map with its label counter; returns the counter's
     *  label count afterwards. Runs on a worker of the Watershedder pool. */
    virtual int floodLevel(FeatureKeyMap& map, LabelCounter& counter, ProgressRange range);

    /** Floods the seven levels on one worker per processor, levels 6 down to
     *  0, storing each level's class count in results[level]. */
    void runWatershedders(int* results, FeatureKeyMap* maps, LabelCounter* labelCounters, ProgressRange range);

    /** The hand-out of the Watershedder pool: the next level to flood, or -1. */
    int nextLevel() { return control_.next(); }
    /** The level the hand-out gives next (-1: none left). */
    int levelCounter() const { return control_.counter(); }
    /** Whether a worker of the last run stopped on a cancel, or on any other
     *  exception. */
    bool cancelled() const { return control_.cancelled(); }
    bool failed() const { return control_.failed(); }
    void setCancelled() { control_.setCancelled(); }
    void setFailed() { control_.setFailed(); }

    /** The worker of the Watershedder pool. */
    struct Watershedder {
        GlobalClassification* owner;
        int* results;
        FeatureKeyMap* maps;
        LabelCounter* labelCounters;
        void operator()() const;
    };

    const FeatureArray& features() const { return features_; }
    FeatureKeyMap& map(int level) { return maps_[level]; }
    const FeatureKeyMap& map(int level) const { return maps_[level]; }
    int classCount(int level) const { return classCount_[level]; }
    const LabelCounter& labelCounter(int level) const { return labelCounters_[level]; }
    /** Whether every level is classified. */
    bool classified() const;

    /** Clamps a partition level into 0..6. */
    static int clampLevel(int level) { return level < 0 ? 0 : (level >= kLevels ? kLevels - 1 : level); }

private:
    PoolControl control_;
    FeatureArray features_;
    FeatureKeyMap maps_[kLevels];
    int classCount_[kLevels];
    LabelCounter labelCounters_[kLevels];
    HistogramNeighbours neighbours_[kLevels];
};

} // namespace classification

#endif
