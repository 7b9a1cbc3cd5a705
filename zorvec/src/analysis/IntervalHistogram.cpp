/*
 * Condenses byte values into histograms whose bin width follows the range they cover, and prepares
 * the minimum/maximum pairs such histograms are filled from. A range is fixed first, by scanning
 * an image or joining two histograms, and computeLevelShift turns it into a shift that bounds the
 * number of bins. Counts sit in slots bound from outside, so setting a range does not clear them;
 * that is a separate step. Merging sets the joint range, clears the result and adds both inputs
 * bin by bin.
 */
#include "analysis/IntervalHistogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace classification {

int histogramBinCapacity(int bits) {
    // With a shift of e - bits + 1 a range of w < 2^(e + 1) values spans at
    // most 2^bits + 1 bins; byte values never need more than 256.
    if (bits <= 0) return 2;
    if (bits >= 8) return 256;
    // The extra bin covers ranges that start off a bin boundary: with 5 bits, 1 .. 64 gets shift 1
    // and touches bins 0 to 32, which is 33.
    return (1 << bits) + 1;
}

// Zeroes just the bins of the current range, so the range must be set first; storage beyond it
// keeps its old contents.
void Histogram1D::clear() {
    const int n = binCount();
    if (n > 0) std::memset(counts, 0, sizeof(int) * static_cast<std::size_t>(n));
}

void Histogram1D::assign(const Histogram1D& source) {
    const int n = source.binCount();
    // Checked before any field changes, so a throw leaves this histogram as it was.
    if (n > capacity) throw std::length_error("histogram storage too small");
    shift = source.shift;
    low = source.low;
    high = source.high;
    if (n > 0) std::memcpy(counts, source.counts, sizeof(int) * static_cast<std::size_t>(n));
}

void HistogramStore::reset(std::size_t slots, int capacity) {
    resetUncleared(slots, capacity);
    if (size_ > 0) std::memset(data_.data(), 0, sizeof(int) * size_);
}

void HistogramStore::resetUncleared(std::size_t slots, int capacity) {
    const std::size_t size = slots * static_cast<std::size_t>(capacity);
    // Compares the total only: 10 slots of 33 and 33 slots of 10 share a block, and old counts
    // then show up under the new slot boundaries.
    if (size != size_) {
        data_ = LargeBlock();
        // Should the allocation below throw, a size of 0 makes the next nonzero request allocate
        // again.
        size_ = 0;
        data_ = LargeBlock(sizeof(int) * size);
        size_ = size;
    }
    slots_ = slots;
    capacity_ = capacity;
}

void computeLevelShift(Histogram1D& h, int low, int high, int bits, int minimumShift) {
    // At least 1, because logb of 0 is minus infinity; single-value and empty ranges both end up
    // here.
    const int w = high - low > 1 ? high - low : 1;
    // The base-2 exponent of w: exact for every int in a double.
    const int e = static_cast<int>(std::logb(static_cast<double>(w)));
    // For 10 .. 110 with 5 bits, w is 100, e is 6 and the shift 2, giving bins 2 to 27, 26 in all.
    const int shift = std::max(e - bits + 1, minimumShift);
    // Each end is shifted on its own, so bins start at multiples of 2^shift whatever the low
    // value; addRebinned relies on this alignment.
    const int bins = high < low ? 0 : (high >> shift) - (low >> shift) + 1;
    if (bins > h.capacity) throw std::length_error("histogram storage too small");
    h.high = high;
    h.low = low;
    h.shift = shift;
}

void setRangeFromIntervals(const IntervalImage& intervals, Histogram1D& h, int bits, int minimumShift) {
    // An image without pixels keeps 255 and 0, an empty range of no bins that also leaves the
    // other range unchanged in a merge.
    int low = 255;
    int high = 0;
    const int rows = intervals.extent(0);
    const int cols = intervals.extent(1);
    if (rows > 0 && cols > 0) {
        const long rs = intervals.stride(0);
        const long cs = intervals.stride(1);
        const IntervalPair* base = intervals.dataFirst();
        for (int r = 0; r < rows; ++r) {
            const IntervalPair* p = base + r * rs;
            for (int c = 0; c < cols; ++c, p += cs) {
                low = std::min<int>(low, p->low);
                high = std::max<int>(high, p->high);
            }
        }
    }
    computeLevelShift(h, low, high, bits, minimumShift);
}

void setRangeFromValues(const blitz::Array<unsigned char, 2>& image, Histogram1D& h, int bits) {
    int low = 255;
    int high = 0;
    const int rows = image.extent(0);
    const int cols = image.extent(1);
    if (rows > 0 && cols > 0) {
        const long rs = image.stride(0);
        const long cs = image.stride(1);
        const unsigned char* base = image.dataFirst();
        for (int r = 0; r < rows; ++r) {
            const unsigned char* p = base + r * rs;
            for (int c = 0; c < cols; ++c, p += cs) {
                low = std::min<int>(low, *p);
                high = std::max<int>(high, *p);
            }
        }
    }
    computeLevelShift(h, low, high, bits, 0);
}

namespace {
/** Adds every count of s to d's bin (index >> (d.shift - s.shift)). */
void addRebinned(Histogram1D& d, const Histogram1D& s) {
    const int n = s.binCount();
    if (n <= 0) return;
    const int by = d.shift - s.shift;
    const int sFirst = s.firstBin();
    const int dFirst = d.firstBin();
    int* out = d.counts;
    const int* in = s.counts;
    if (by == 0) {
        int* o = out + (sFirst - dFirst);
        for (int i = 0; i < n; ++i) o[i] += in[i];
        return;
    }
    // A source bin 5 of shift 1 (values 10 and 11) lands in bin 2 of shift 2 (values 8 to 11).
    for (int i = n - 1; i >= 0; --i) out[((sFirst + i) >> by) - dFirst] += in[i];
}
} // namespace

void mergeHistograms(Histogram1D& d, const Histogram1D& a, const Histogram1D& b, int bits, int minimumShift) {
    computeLevelShift(d, std::min(a.low, b.low), std::max(a.high, b.high), bits, minimumShift);
    // A coarse count cannot be split among finer bins, so both inputs must be at least as fine as
    // the result.
    if (a.shift > d.shift || b.shift > d.shift) throw std::logic_error("merge into a finer histogram");
    // Integer sums: clearing and adding both inputs gives the same counts as
    // copying the input that already has the result's bins.
    d.clear();
    addRebinned(d, a);
    addRebinned(d, b);
}

void intervalImage(const blitz::Array<unsigned char, 2>& source, IntervalImage destination,
                   morphology::ProgressSpan progress) {
    const int rows = source.extent(0);
    const int cols = source.extent(1);
    if (rows <= 0 || cols <= 0) {
        if (progress.ui) progress.ui->setProgress((progress.from + progress.to) / 2, std::string());
        return;
    }
    const long srs = source.stride(0);
    const long scs = source.stride(1);
    const long drs = destination.stride(0);
    const long dcs = destination.stride(1);
    // Both arrays are addressed from the source's lower bounds, so the destination must cover the
    // source's index range.
    const unsigned char* s0 = &source(source.lbound(0), source.lbound(1));
    IntervalPair* d0 = &destination(source.lbound(0), source.lbound(1));

    for (int r = 0; r < rows; ++r) {
        const unsigned char* s = s0 + r * srs;
        IntervalPair* d = d0 + r * drs;
        for (int c = 0; c + 1 < cols; ++c) {
            const unsigned char x = s[c * scs];
            const unsigned char y = s[(c + 1) * scs];
            d[c * dcs] = IntervalPair{std::min(x, y), std::max(x, y)};
        }
        // The last column has no right neighbour and pairs with itself.
        const unsigned char last = s[(cols - 1) * scs];
        d[(cols - 1) * dcs] = IntervalPair{last, last};
    }
    if (progress.ui) progress.ui->setProgress((progress.from + progress.to) / 2, std::string());
    // Runs downwards in place: the row below still holds only its horizontal pairs. Going upwards
    // would carry values across several rows. Rows 1 2 and 3 9 end as (1,9) (2,9) and (3,9) (9,9).
    for (int r = 0; r + 1 < rows; ++r) {
        IntervalPair* d = d0 + r * drs;
        const IntervalPair* below = d + drs;
        for (int c = 0; c < cols; ++c) {
            IntervalPair& p = d[c * dcs];
            const IntervalPair& q = below[c * dcs];
            p = IntervalPair{std::min(p.low, q.low), std::max(p.high, q.high)};
        }
    }
}

HistogramMerge::Buffer::Buffer(const HistogramMerge& merge, int n) : histograms_(static_cast<std::size_t>(n)) {
    const int capacity = histogramBinCapacity(merge.bits);
    store_.resetUncleared(static_cast<std::size_t>(n), capacity);
    // Binding stores raw pointers into the block, so it has to follow the allocation.
    for (int i = 0; i < n; ++i)
        histograms_[static_cast<std::size_t>(i)].bind(store_.slot(static_cast<std::size_t>(i)), capacity);
}

} // namespace classification
