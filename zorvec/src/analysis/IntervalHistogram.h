#ifndef ZORVEC_ANALYSIS_INTERVALHISTOGRAM_H
#define ZORVEC_ANALYSIS_INTERVALHISTOGRAM_H

// Histograms of byte values that arrive as intervals. A histogram covers only
// the values from its lowest to its highest, in bins of 2^shift values, so
// that it has about 2^bits bins whatever its range. Counts live in storage
// the owner hands out (a grid of node histograms shares one block), never in
// an allocation of their own.

#include "core/LargeBlock.h"
#include "core/convolve.h"

#include <blitz/array.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace classification {

/** The lowest and highest value of a pixel's neighbourhood. */
struct IntervalPair {
    unsigned char low = 0;
    unsigned char high = 0;
    bool operator==(const IntervalPair&) const = default;
};

using IntervalImage = blitz::Array<IntervalPair, 2>;

/** The most bins a histogram of byte values with the given bits and a
 *  minimum shift of at least 0 can have. */
int histogramBinCapacity(int bits);

/** One interval histogram. counts[0] is the count of bin firstBin(). */
struct Histogram1D {
    int* counts = nullptr; ///< storage of capacity ints, owned elsewhere
    int capacity = 0;
    int shift = 0;
    int low = 0;   ///< lowest value covered
    int high = -1; ///< highest value covered
    int firstMode = 0;
    int endMode = 0;
    int bestMode = -1;

    void bind(int* storage, int storageCapacity) {
        counts = storage;
        capacity = storageCapacity;
    }

    int firstBin() const { return low >> shift; }
    int lastBin() const { return high >> shift; }
    int binCount() const { return high < low ? 0 : lastBin() - firstBin() + 1; }
    bool hasBin(int bin) const { return high >= low && bin >= firstBin() && bin <= lastBin(); }
    int& at(int bin) { return counts[bin - firstBin()]; }
    int at(int bin) const { return counts[bin - firstBin()]; }

    /** Every count becomes 0. */
    void clear();
    /** Takes the source's shift, range and counts (not its modes). */
    void assign(const Histogram1D& source);
};

/** Fixed-size count slots for many histograms in one block. */
class HistogramStore {
public:
    HistogramStore() = default;
    HistogramStore(std::size_t slots, int capacity) { reset(slots, capacity); }

    /** Room for slots histograms of capacity bins each, every count 0
     *  (reallocates only when the size changes). */
    void reset(std::size_t slots, int capacity);
    /** As reset, but the counts are left as they are (fresh storage holds
     *  any values): for owners that set every histogram's range and counts
     *  before reading them. Pages of storage no histogram reaches are then
     *  never touched. */
    void resetUncleared(std::size_t slots, int capacity);
    int* slot(std::size_t i) { return static_cast<int*>(data_.data()) + i * static_cast<std::size_t>(capacity_); }
    int capacity() const { return capacity_; }
    std::size_t slots() const { return slots_; }

private:
    LargeBlock data_;
    std::size_t size_ = 0;
    std::size_t slots_ = 0;
    int capacity_ = 0;
};

/** Sets the histogram's range to low .. high with 2^(bits - 1) to 2^bits
 *  bins (or fewer with a larger minimum shift). Counts are not cleared.
 *  Throws std::length_error when the bins exceed the histogram's storage. */
void computeLevelShift(Histogram1D& h, int low, int high, int bits, int minimumShift);

/** The range of all pairs of an interval image. */
void setRangeFromIntervals(const IntervalImage& intervals, Histogram1D& h, int bits, int minimumShift);

/** The range of the values of a byte image, minimum shift 0. */
void setRangeFromValues(const blitz::Array<unsigned char, 2>& image, Histogram1D& h, int bits);

/** Adds about weight / (hi - lo) to every value lo .. hi, exactly per bin. */
inline void spreadInterval(Histogram1D& h, int lo, int hi, int weight) {
    const int s = h.shift;
    const int r = hi - lo >= 2 ? hi - lo : 1;
    const int q = (weight << s) / r;
    const int b = lo >> s;
    const int c = hi >> s;
    int* counts = h.counts;
    const int base = h.firstBin();
    if (b == c) {
        counts[b - base] += (q * (hi - lo + 1)) >> s;
        return;
    }
    counts[b - base] += (q * (((b + 1) << s) - lo)) >> s;
    for (int i = b + 1 - base; i < c - base; ++i) counts[i] += q;
    counts[c - base] += ((hi - (c << s) + 1) * q) >> s;
}

inline void spreadInterval(Histogram1D& h, IntervalPair p, int weight) { spreadInterval(h, p.low, p.high, weight); }

/** Adds weight / (hi - lo) to every bin lo .. hi (bins given directly). */
inline void spreadIntervalCoarse(Histogram1D& h, int lo, int hi, int weight) {
    if (hi < lo) return;
    const int r = hi - lo >= 2 ? hi - lo : 1;
    const int q = weight / r;
    int* counts = h.counts;
    for (int i = lo - h.firstBin(), e = hi - h.firstBin(); i <= e; ++i) counts[i] += q;
}

/** Both values shifted right by shift. */
inline IntervalPair shiftPair(IntervalPair p, int shift) {
    return IntervalPair{static_cast<unsigned char>(p.low >> shift), static_cast<unsigned char>(p.high >> shift)};
}

/** d becomes the sum of a and b over their joint range; d may not be a or b. */
void mergeHistograms(Histogram1D& d, const Histogram1D& a, const Histogram1D& b, int bits, int minimumShift);

/** Each pair of P becomes the range of S at the pixel and its neighbours at
 *  +1 in either index and in both, as far as they lie in the domain.
 *  Reports (from + to) / 2 once, between the two passes. */
void intervalImage(const blitz::Array<unsigned char, 2>& source, IntervalImage destination,
                   morphology::ProgressSpan progress = {});

/** The histogram merge of the line convolution: Histogram1D::assign at a
 *  block start, mergeHistograms with the given bits and minimum shift. */
struct HistogramMerge {
    using Element = Histogram1D;

    int bits = 5;
    int minimumShift = 0;

    void copy(Histogram1D& d, const Histogram1D& s) const { d.assign(s); }
    void combine(Histogram1D& d, const Histogram1D& a, const Histogram1D& b) const {
        mergeHistograms(d, a, b, bits, minimumShift);
    }

    /** Work histograms with storage for the most bins a merge can give.
     *  Their counts start unset: the convolutions copy or merge into a work
     *  histogram before they read it. */
    class Buffer {
    public:
        Buffer(const HistogramMerge&, int n);
        Histogram1D* data() { return histograms_.data(); }

    private:
        HistogramStore store_;
        std::vector<Histogram1D> histograms_;
    };
};

} // namespace classification

#endif
