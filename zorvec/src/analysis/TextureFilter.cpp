#include "analysis/TextureFilter.h"

#include "core/BorderExtension.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace classification {

namespace {

using tamrel::IntBox;

/** Wide value ranges (16-bit samples) also keep counts per block of 2^kBlockBits
 *  bins, so that cursors cross empty stretches a block at a time. */
constexpr int kBlockBits = 5;
constexpr int kBlockMask = (1 << kBlockBits) - 1;

/** Value ranges with more bins than this use the block counts. */
constexpr int kWideBins = 4096;

/** Linear input offsets of a window, scanned by first then second coordinate. */
struct OffsetLists {
    std::vector<std::ptrdiff_t> all;   // every cell of the window
    std::vector<std::ptrdiff_t> leave; // cells that drop out when the window steps along the second coordinate
    std::vector<std::ptrdiff_t> enter; // cells that come in on that step
};

OffsetLists buildOffsets(const WindowMask& mask, std::ptrdiff_t s0, std::ptrdiff_t s1) {
    OffsetLists lists;
    const IntBox dom = IntBox::domainOf(mask);
    auto inWindow = [&](int a, int b) { return dom.contains(a, b) && mask(a, b) != 0; };
    for (int a = dom.lower[0]; a <= dom.upper[0]; ++a) {
        for (int b = dom.lower[1] - 1; b <= dom.upper[1]; ++b) {
            const std::ptrdiff_t off = (std::ptrdiff_t)a * s0 + (std::ptrdiff_t)b * s1;
            const bool here = inWindow(a, b);
            const bool next = inWindow(a, b + 1);
            if (here) lists.all.push_back(off);
            if (!here && next) lists.leave.push_back(off);
            if (here && !next) lists.enter.push_back(off);
        }
    }
    return lists;
}

/** A position in the running histogram: a bin (counted from the histogram's
 *  first bin) and the sum of the counts of all bins up to and including it. */
struct QuantileCursor {
    int bin = 0;
    int cumulative = 0;

    /** Moves to the smallest bin whose cumulative count reaches target (>= 1,
     *  at most the number of counted values). The first two steps either way
     *  are taken without branches, as most moves are that short; the
     *  histogram must have two empty bins past its last value bin. */
    void seek(const int* hist, int target) {
        // Masks (all ones or zero) rather than conditions keep these steps
        // free of branches.
#pragma GCC unroll 2
        for (int step = 0; step < 2; ++step) {
            const int forward = -(int)(cumulative < target);
            cumulative += forward & hist[bin + 1];
            bin -= forward;
        }
#pragma GCC unroll 2
        for (int step = 0; step < 2; ++step) {
            const int here = hist[bin];
            const int back = -(int)(cumulative - here >= target);
            cumulative -= back & here;
            bin += back;
        }
        while (cumulative < target) {
            ++bin;
            cumulative += hist[bin];
        }
        while (cumulative - hist[bin] >= target) {
            cumulative -= hist[bin];
            --bin;
        }
    }

    /** seek for a histogram with block counts: whole blocks that the cursor
     *  would cross bin by bin are crossed at once. */
    void seekWide(const int* hist, const int* blocks, int target) {
        if (cumulative < target) {
            do {
                int next = bin + 1;
                if ((next & kBlockMask) == 0) {
                    int block = next >> kBlockBits;
                    while (cumulative + blocks[block] < target) cumulative += blocks[block++];
                    next = block << kBlockBits;
                }
                bin = next;
                cumulative += hist[bin];
            } while (cumulative < target);
        } else {
            while (cumulative - hist[bin] >= target) {
                cumulative -= hist[bin];
                --bin;
                if ((bin & kBlockMask) == kBlockMask) {
                    // At the last bin of a block: drop whole blocks while the
                    // count below them still reaches the target.
                    int block = bin >> kBlockBits;
                    while (cumulative - blocks[block] >= target) cumulative -= blocks[block--];
                    bin = (block << kBlockBits) + kBlockMask;
                }
            }
        }
    }

    /** value for a histogram with block counts. */
    int valueWide(const int* hist, const int* blocks, int upper, float frac) const {
        if (cumulative >= upper) return bin;
        int next = bin + 1;
        while (hist[next] == 0) {
            ++next;
            if ((next & kBlockMask) == 0) {
                int block = next >> kBlockBits;
                while (blocks[block] == 0) ++block;
                next = block << kBlockBits;
            }
        }
        return bin + (int)(0.5f + (float)(next - bin) * frac);
    }

    /** The quantile relative to the first bin: the cursor's bin, or between it
     *  and the next occupied bin when the upper rank lies beyond the cursor.
     *  Reads up to two bins past the cursor's without branching. */
    int value(const int* hist, int upper, float frac) const {
        const int h1 = hist[bin + 1];
        const int h2 = hist[bin + 2];
        int d = 2 - (int)(h1 != 0);
        if ((h1 | h2) == 0 && cumulative < upper) {
            d = 3;
            while (hist[bin + d] == 0) ++d;
        }
        const int between = bin + (int)(0.5f + (float)d * frac);
        const int exact = -(int)(cumulative >= upper);
        return (exact & bin) | (~exact & between);
    }
};

/** The sample of a view at absolute position (i, j), by pointer arithmetic
 *  from its first element. */
template <typename T>
inline T* elementAt(T* first, const IntBox& dom, std::ptrdiff_t s0, std::ptrdiff_t s1, int i, int j) {
    return first + (std::ptrdiff_t)(i - dom.lower[0]) * s0 + (std::ptrdiff_t)(j - dom.lower[1]) * s1;
}

/** One output plane of a filter: its first element, strides and domain. */
template <typename T>
struct OutPlane {
    T* first;
    std::ptrdiff_t s0, s1;
};

/** The plain values a filter's row loop needs. */
template <typename T, int NQ>
struct RowKernel {
    int* hist;                   // all zero between rows; bin 0 holds the value `base`
    int* blocks;                 // counts per block of bins (wide ranges only)
    const std::ptrdiff_t* all;   // window offsets
    const std::ptrdiff_t* leave; // offsets that drop out on a step along the row
    const std::ptrdiff_t* enter; // offsets that come in on that step
    int n, nLeave, nEnter;
    int lo, hi; // value range; samples outside count as its ends
    int base;   // value of bin 0
    int lower[NQ], upper[NQ];
    float frac[NQ];
    std::ptrdiff_t is1;     // input step along the row
    std::ptrdiff_t os1[NQ]; // output steps along the row
};

/** Filters one row of cols centres, starting at input p and outputs o[k].
 *  K > 0 says that the window has exactly K leave and K enter offsets (one of
 *  each per run of cells in a window row, so one per row for a disc), and
 *  the loops over them are unrolled; K = 0 reads the lists. Clamp = false
 *  when every sample is known to lie in lo..hi: bins are then indexed by the
 *  value itself (base 0). Wide keeps the block counts up to date and lets the
 *  cursors use them. The histogram is all zero on entry and again on return. */
template <typename T, int NQ, int K, bool Clamp, bool Wide>
void filterRow(const RowKernel<T, NQ>& kernel, const T* p, T* const (&o)[NQ], int cols) {
    const int lo = kernel.lo, hi = kernel.hi, base = kernel.base;
    auto bin = [lo, hi](T sample) -> int {
        if constexpr (Clamp) {
            int v = (int)sample;
            v = v < lo ? lo : (v > hi ? hi : v);
            return v - lo;
        } else {
            (void)lo;
            (void)hi;
            return (int)sample;
        }
    };
    int* __restrict const hist = kernel.hist;
    int* __restrict const blocks = kernel.blocks;
    const std::ptrdiff_t* __restrict const all = kernel.all;
    auto seek = [&](QuantileCursor& cursor, int target) {
        if constexpr (Wide)
            cursor.seekWide(hist, blocks, target);
        else
            cursor.seek(hist, target);
    };
    auto value = [&](const QuantileCursor& cursor, int upper, float frac) {
        if constexpr (Wide)
            return cursor.valueWide(hist, blocks, upper, frac);
        else
            return cursor.value(hist, upper, frac);
    };
    auto count = [&](int v, int change) {
        hist[v] += change;
        if constexpr (Wide) blocks[v >> kBlockBits] += change;
    };
    const int n = kernel.n;
    const int nLeave = K ? K : kernel.nLeave;
    const int nEnter = K ? K : kernel.nEnter;
    std::ptrdiff_t leave[K ? K : 1], enter[K ? K : 1];
    if constexpr (K > 0) {
#pragma GCC unroll 16
        for (int t = 0; t < K; ++t) {
            leave[t] = kernel.leave[t];
            enter[t] = kernel.enter[t];
        }
    }
    auto leaveOffset = [&](int t) {
        if constexpr (K > 0)
            return leave[t];
        else
            return kernel.leave[t];
    };
    auto enterOffset = [&](int t) {
        if constexpr (K > 0)
            return enter[t];
        else
            return kernel.enter[t];
    };
    const std::ptrdiff_t is1 = kernel.is1;
    int lower[NQ], upper[NQ];
    float frac[NQ];
    std::ptrdiff_t os1[NQ];
    T* __restrict out[NQ];
    QuantileCursor cursor[NQ];
#pragma GCC unroll 2
    for (int k = 0; k < NQ; ++k) {
        lower[k] = kernel.lower[k];
        upper[k] = kernel.upper[k];
        frac[k] = kernel.frac[k];
        os1[k] = kernel.os1[k];
        out[k] = o[k];
    }

    // The row's first window.
    for (int t = 0; t < n; ++t) count(bin(p[all[t]]), +1);
    for (int k = 0; k < NQ; ++k) {
        cursor[k].bin = 0;
        cursor[k].cumulative = hist[0];
        seek(cursor[k], lower[k]);
        *out[k] = (T)(base + value(cursor[k], upper[k], frac[k]));
    }

    for (int j = 1; j < cols; ++j) {
        p += is1;
        // A value at or below a cursor's bin changes its cumulative count;
        // the unsigned form (v < bin + 1) compiles to compare and carry.
        unsigned above[NQ];
#pragma GCC unroll 2
        for (int k = 0; k < NQ; ++k) above[k] = (unsigned)cursor[k].bin + 1u;
#pragma GCC unroll 16
        for (int t = 0; t < nLeave; ++t) {
            const unsigned v = (unsigned)bin(p[leaveOffset(t)]);
            count((int)v, -1);
#pragma GCC unroll 2
            for (int k = 0; k < NQ; ++k) cursor[k].cumulative -= (int)(v < above[k]);
        }
#pragma GCC unroll 16
        for (int t = 0; t < nEnter; ++t) {
            const unsigned v = (unsigned)bin(p[enterOffset(t)]);
            count((int)v, +1);
#pragma GCC unroll 2
            for (int k = 0; k < NQ; ++k) cursor[k].cumulative += (int)(v < above[k]);
        }
#pragma GCC unroll 2
        for (int k = 0; k < NQ; ++k) {
            seek(cursor[k], lower[k]);
            out[k] += os1[k];
            *out[k] = (T)(base + value(cursor[k], upper[k], frac[k]));
        }
    }

    // Empty the histogram by taking out the row's last window, cheaper than
    // clearing every bin when the value range is wide.
    for (int t = 0; t < n; ++t) count(bin(p[all[t]]), -1);
}

template <typename T, int NQ>
using RowFunction = void (*)(const RowKernel<T, NQ>&, const T*, T* const (&)[NQ], int);

/** The row loop for a window's offset counts: unrolled for windows with up to
 *  nine rows (every disc of the texture pass), generic otherwise. */
template <typename T, int NQ, bool Clamp, bool Wide>
RowFunction<T, NQ> pickRowFunction(int nLeave, int nEnter) {
    if (nLeave == nEnter) {
        switch (nLeave) {
        case 1: return filterRow<T, NQ, 1, Clamp, Wide>;
        case 2: return filterRow<T, NQ, 2, Clamp, Wide>;
        case 3: return filterRow<T, NQ, 3, Clamp, Wide>;
        case 4: return filterRow<T, NQ, 4, Clamp, Wide>;
        case 5: return filterRow<T, NQ, 5, Clamp, Wide>;
        case 6: return filterRow<T, NQ, 6, Clamp, Wide>;
        case 7: return filterRow<T, NQ, 7, Clamp, Wide>;
        case 8: return filterRow<T, NQ, 8, Clamp, Wide>;
        case 9: return filterRow<T, NQ, 9, Clamp, Wide>;
        default: break;
        }
    }
    return filterRow<T, NQ, 0, Clamp, Wide>;
}

/** The row loop for a window, value range and sample range. Only 16-bit
 *  samples can need block counts. */
template <typename T, int NQ>
RowFunction<T, NQ> pickRowFunction(int nLeave, int nEnter, bool clamp, bool wide) {
    if constexpr (sizeof(T) > 1) {
        if (wide)
            return clamp ? pickRowFunction<T, NQ, true, true>(nLeave, nEnter)
                         : pickRowFunction<T, NQ, false, true>(nLeave, nEnter);
    }
    (void)wide;
    return clamp ? pickRowFunction<T, NQ, true, false>(nLeave, nEnter)
                 : pickRowFunction<T, NQ, false, false>(nLeave, nEnter);
}

/** Whether every sample of the array lies in lo..hi. */
template <typename T>
bool allWithin(const blitz::Array<T, 2>& a, int lo, int hi) {
    const T* const first = a.data();
    const std::ptrdiff_t s0 = a.stride(0), s1 = a.stride(1);
    const int rows = a.extent(0), cols = a.extent(1);
    int mn = hi, mx = lo;
    for (int i = 0; i < rows; ++i) {
        const T* p = first + (std::ptrdiff_t)i * s0;
        for (int j = 0; j < cols; ++j, p += s1) {
            const int v = (int)*p;
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
        }
    }
    return mn >= lo && mx <= hi;
}

/** Whether every sample that the windows of a mask with domain maskBox reach
 *  from the output box lies in lo..hi: a band of rows looks at its own rows,
 *  not the whole plane. */
template <typename T>
bool reachedWithin(const blitz::Array<T, 2>& in, const IntBox& box, const IntBox& maskBox, int lo, int hi) {
    IntBox reached = IntBox::fromBounds(box.lower[0] + maskBox.lower[0], box.lower[1] + maskBox.lower[1],
                                        box.upper[0] + maskBox.upper[0], box.upper[1] + maskBox.upper[1]);
    reached.intersect(IntBox::domainOf(in));
    if (reached.empty()) return true;
    return allWithin(blitz::Array<T, 2>(in(blitz::Range(reached.lower[0], reached.upper[0]),
                                           blitz::Range(reached.lower[1], reached.upper[1]))),
                     lo, hi);
}

/** Whether the window is the full 3 x 3 square: the texture pass's default
 *  disc and the matting's median window. */
bool isFullSquare3(const WindowMask& mask) {
    if (mask.extent(0) != 3 || mask.extent(1) != 3) return false;
    for (int a = mask.lbound(0); a <= mask.ubound(0); ++a)
        for (int b = mask.lbound(1); b <= mask.ubound(1); ++b)
            if (mask(a, b) == 0) return false;
    return true;
}

/** Sorts nine values held in lanes (25 compare-exchanges). */
template <typename Lanes, typename V>
inline void sortNine(V (&v)[9]) {
    static constexpr int pairs[25][2] = {{0, 3}, {1, 7}, {2, 5}, {4, 8}, {0, 7}, {2, 4}, {3, 8}, {5, 6}, {0, 2},
                                         {1, 3}, {4, 5}, {7, 8}, {1, 4}, {3, 6}, {5, 7}, {0, 1}, {2, 4}, {3, 5},
                                         {6, 8}, {2, 3}, {4, 5}, {6, 7}, {1, 2}, {3, 4}, {5, 6}};
#pragma GCC unroll 25
    for (const auto& p : pairs) {
        const V lower = Lanes::min(v[p[0]], v[p[1]]);
        v[p[1]] = Lanes::max(v[p[0]], v[p[1]]);
        v[p[0]] = lower;
    }
}

/** Lanes of samples for the 3 x 3 path. Samples are stored with `bias`
 *  added (modulo the type) so that 16-bit lanes can use signed comparisons. */
template <typename T>
struct Lanes;

#ifdef __SSE2__
template <>
struct Lanes<unsigned char> {
    using V = __m128i;
    static constexpr int width = 16;
    static constexpr unsigned bias = 0;
    static V load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(unsigned char* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V min(V a, V b) { return _mm_min_epu8(a, b); }
    static V max(V a, V b) { return _mm_max_epu8(a, b); }
};
template <>
struct Lanes<unsigned short> {
    using V = __m128i;
    static constexpr int width = 8;
    static constexpr unsigned bias = 0x8000; // unsigned order as signed order
    static V load(const unsigned short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(unsigned short* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V min(V a, V b) { return _mm_min_epi16(a, b); }
    static V max(V a, V b) { return _mm_max_epi16(a, b); }
};
#else
template <typename T>
struct Lanes {
    using V = T;
    static constexpr int width = 1;
    static constexpr unsigned bias = 0;
    static V load(const T* p) { return *p; }
    static void store(T* p, V v) { *p = v; }
    static V min(V a, V b) { return a < b ? a : b; }
    static V max(V a, V b) { return a < b ? b : a; }
};
#endif

/** The rounded interpolation step of every quantile for every 8-bit distance,
 *  computed once in the cursor's single precision (empty for wider samples). */
template <typename T, int NQ>
std::vector<int> interpolationSteps(const QuantileRank (&ranks)[NQ]) {
    std::vector<int> step(sizeof(T) == 1 ? (std::size_t)NQ * 256 : 0);
    for (int k = 0; k < NQ && sizeof(T) == 1; ++k)
        for (int d = 0; d < 256; ++d) step[(std::size_t)k * 256 + d] = (int)(0.5f + (float)d * ranks[k].frac);
    return step;
}

/** Copies count input samples, src stepping by is1, into a row buffer with the
 *  lanes' bias, clamped to lo..hi first when clamp. */
template <typename L, typename T>
inline void copyBiased(const T* src, std::ptrdiff_t is1, T* dst, int count, bool clamp, int lo, int hi) {
    if (clamp) {
        for (int j = 0; j < count; ++j, src += is1) {
            int v = (int)*src;
            v = v < lo ? lo : (v > hi ? hi : v);
            dst[j] = (T)((unsigned)v ^ L::bias);
        }
    } else {
        for (int j = 0; j < count; ++j, src += is1) dst[j] = (T)((unsigned)*src ^ L::bias);
    }
}

/** Keeps the values at every quantile's lower and upper rank from the sorted
 *  lanes v of chunk c. */
template <typename L, typename T, int NQ>
inline void keepRankedValues(T* ordered, int chunks, int c, const typename L::V* v, const QuantileRank (&ranks)[NQ]) {
    constexpr int width = L::width;
    for (int k = 0; k < NQ; ++k) {
        L::store(ordered + ((std::size_t)(2 * k) * chunks + c) * width, v[ranks[k].lower - 1]);
        L::store(ordered + ((std::size_t)(2 * k + 1) * chunks + c) * width, v[ranks[k].upper - 1]);
    }
}

/** Writes cols outputs of row i, from column col0, of every quantile plane,
 *  interpolated between the values kept at its two ranks. */
template <typename L, typename T, int NQ>
inline void writeQuantileRow(const T* ordered, int chunks, int cols, int i, int col0, const OutPlane<T> (&outs)[NQ],
                             const IntBox& outBox, const QuantileRank (&ranks)[NQ], const std::vector<int>& step) {
    constexpr int width = L::width;
    for (int k = 0; k < NQ; ++k) {
        const T* below = ordered + (std::size_t)(2 * k) * chunks * width;
        const T* above = ordered + (std::size_t)(2 * k + 1) * chunks * width;
        T* o = elementAt(outs[k].first, outBox, outs[k].s0, outs[k].s1, i, col0);
        const float frac = ranks[k].frac;
        const int* const steps = sizeof(T) == 1 ? step.data() + (std::size_t)k * 256 : nullptr;
        for (int j = 0; j < cols; ++j, o += outs[k].s1) {
            const int low = (int)(T)((unsigned)below[j] ^ L::bias);
            const int d = (int)(T)((unsigned)above[j] ^ L::bias) - low;
            if constexpr (sizeof(T) == 1)
                *o = (T)(low + steps[d]);
            else
                *o = (T)(low + (d == 0 ? 0 : (int)(0.5f + (float)d * frac)));
        }
    }
}

/** The quantile filter for the full 3 x 3 window, with the same results as
 *  the running histogram: the nine samples of 16 (8-bit) or 8 (16-bit)
 *  neighbouring centres are sorted side by side, and each quantile
 *  interpolates between the order statistics at its lower and upper rank as
 *  the cursor does (whenever the two differ, the upper one is the next
 *  occupied bin after the lower one). Input rows are copied once each into a
 *  ring of three contiguous buffers, so any strides work. */
template <typename T, int NQ>
void runFullSquare3(const blitz::Array<T, 2>& in, const IntBox& inBox, const IntBox& maskBox, const IntBox& box,
                    const OutPlane<T> (&outs)[NQ], const IntBox& outBox, const QuantileRank (&ranks)[NQ], int lo,
                    int hi, ProgressRange& range) {
    using L = Lanes<T>;
    using V = typename L::V;
    constexpr int width = L::width;
    const int rows = (int)box.rows();
    const int cols = (int)box.cols();
    const int chunks = (cols + width - 1) / width;
    const std::size_t span = (std::size_t)chunks * width + 2;
    std::vector<T> rowBuffers(3 * span, T(0));
    std::vector<T> ordered((std::size_t)NQ * 2 * chunks * width);
    // The rounded interpolation step for every 8-bit distance.
    const std::vector<int> step = interpolationSteps<T>(ranks);

    const std::ptrdiff_t is0 = in.stride(0), is1 = in.stride(1);
    const T* const inFirst = in.data();
    const bool clamp = !reachedWithin(in, box, maskBox, lo, hi);
    auto bufferOf = [&](int inputRow) { return rowBuffers.data() + (std::size_t)(((inputRow % 3) + 3) % 3) * span; };
    auto copyRow = [&](int inputRow) {
        const T* src = elementAt(inFirst, inBox, is0, is1, inputRow, box.lower[1] + maskBox.lower[1]);
        copyBiased<L>(src, is1, bufferOf(inputRow), cols + 2, clamp, lo, hi);
    };
    const int top = box.lower[0] + maskBox.lower[0];
    copyRow(top);
    copyRow(top + 1);
    for (int i = box.lower[0]; i <= box.upper[0]; ++i) {
        const int first = i + maskBox.lower[0];
        copyRow(first + 2);
        const T* const rowOf[3] = {bufferOf(first), bufferOf(first + 1), bufferOf(first + 2)};
        for (int c = 0; c < chunks; ++c) {
            V v[9];
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) v[3 * a + b] = L::load(rowOf[a] + c * width + b);
            sortNine<L>(v);
            keepRankedValues<L>(ordered.data(), chunks, c, v, ranks);
        }
        writeQuantileRow<L>(ordered.data(), chunks, cols, i, box.lower[1], outs, outBox, ranks, step);
        if ((i & 255) == 0 && range.receiver) range.setProgress((float)(i - box.lower[0] + 1) / (float)rows);
    }
}

/** Windows with at most this many cells are sorted side by side rather
 *  than counted in a running histogram. */
constexpr int kMaxSortedCells = 32;

/** A sorting network for n values (Batcher's odd-even merge sort for the next
 *  power of two, keeping the comparators between the first n places). */
std::vector<std::pair<int, int>> sortingNetwork(int n) {
    std::vector<std::pair<int, int>> pairs;
    int size = 1;
    while (size < n) size *= 2;
    for (int p = 1; p < size; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j < size - k; j += 2 * k)
                for (int i = 0; i < std::min(k, size - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < n)
                        pairs.emplace_back(i + j, i + j + k);
    return pairs;
}

/** The quantile filter for any small window (up to kMaxSortedCells cells),
 *  with the same results as the running histogram, by the method of
 *  runFullSquare3 with a general sorting network. */
template <typename T, int NQ>
void runSortedWindow(const blitz::Array<T, 2>& in, const IntBox& inBox, const WindowMask& mask, const IntBox& box,
                     const OutPlane<T> (&outs)[NQ], const IntBox& outBox, const QuantileRank (&ranks)[NQ], int lo,
                     int hi, ProgressRange& range) {
    using L = Lanes<T>;
    using V = typename L::V;
    constexpr int width = L::width;
    const IntBox maskBox = IntBox::domainOf(mask);
    const int maskRows = (int)maskBox.rows();
    const int maskCols = (int)maskBox.cols();
    std::vector<int> cellRow, cellCol;
    for (int a = maskBox.lower[0]; a <= maskBox.upper[0]; ++a)
        for (int b = maskBox.lower[1]; b <= maskBox.upper[1]; ++b)
            if (mask(a, b) != 0) {
                cellRow.push_back(a - maskBox.lower[0]);
                cellCol.push_back(b - maskBox.lower[1]);
            }
    const int n = (int)cellRow.size();
    const std::vector<std::pair<int, int>> network = sortingNetwork(n);

    const int rows = (int)box.rows();
    const int cols = (int)box.cols();
    const int chunks = (cols + width - 1) / width;
    const std::size_t span = (std::size_t)chunks * width + maskCols;
    std::vector<T> rowBuffers((std::size_t)maskRows * span, T(0));
    std::vector<T> ordered((std::size_t)NQ * 2 * chunks * width);
    const std::vector<int> step = interpolationSteps<T>(ranks);

    const std::ptrdiff_t is0 = in.stride(0), is1 = in.stride(1);
    const T* const inFirst = in.data();
    const bool clamp = !reachedWithin(in, box, maskBox, lo, hi);
    auto bufferOf = [&](int inputRow) {
        return rowBuffers.data() + (std::size_t)(((inputRow % maskRows) + maskRows) % maskRows) * span;
    };
    auto copyRow = [&](int inputRow) {
        const T* src = elementAt(inFirst, inBox, is0, is1, inputRow, box.lower[1] + maskBox.lower[1]);
        copyBiased<L>(src, is1, bufferOf(inputRow), cols + maskCols - 1, clamp, lo, hi);
    };
    for (int a = 0; a + 1 < maskRows; ++a) copyRow(box.lower[0] + maskBox.lower[0] + a);
    std::vector<const T*> rowOf((std::size_t)maskRows);
    V v[kMaxSortedCells];
    for (int i = box.lower[0]; i <= box.upper[0]; ++i) {
        const int first = i + maskBox.lower[0];
        copyRow(first + maskRows - 1);
        for (int a = 0; a < maskRows; ++a) rowOf[(std::size_t)a] = bufferOf(first + a);
        for (int c = 0; c < chunks; ++c) {
            for (int t = 0; t < n; ++t)
                v[t] = L::load(rowOf[(std::size_t)cellRow[(std::size_t)t]] + c * width + cellCol[(std::size_t)t]);
            for (const auto& pair : network) {
                const V lower = L::min(v[pair.first], v[pair.second]);
                v[pair.second] = L::max(v[pair.first], v[pair.second]);
                v[pair.first] = lower;
            }
            keepRankedValues<L>(ordered.data(), chunks, c, v, ranks);
        }
        writeQuantileRow<L>(ordered.data(), chunks, cols, i, box.lower[1], outs, outBox, ranks, step);
        if ((i & 255) == 0 && range.receiver) range.setProgress((float)(i - box.lower[0] + 1) / (float)rows);
    }
}

/** The running-histogram filter with NQ quantiles. outs[k] receives quantile
 *  q[k]; all output planes share the domain outBox. */
template <typename T, int NQ>
IntBox runQuantileFilter(const blitz::Array<T, 2>& in, const WindowMask& mask, const OutPlane<T> (&outs)[NQ],
                         const IntBox& outBox, const float (&q)[NQ], int lo, int hi, ProgressRange& range) {
    if (hi < lo) throw std::invalid_argument("quantile filter: empty value range");
    // Every sample of T lies in the type's range, so narrowing lo..hi to it
    // changes no result and bounds the histogram.
    lo = std::max(lo, (int)std::numeric_limits<T>::min());
    hi = std::min(hi, (int)std::numeric_limits<T>::max());
    if (hi < lo) {
        // Every sample lies beyond the range on the same side: all are counted
        // in the one end bin.
        lo = hi = (lo > (int)std::numeric_limits<T>::max()) ? (int)std::numeric_limits<T>::max()
                                                            : (int)std::numeric_limits<T>::min();
    }

    const IntBox inBox = IntBox::domainOf(in);
    const IntBox maskBox = IntBox::domainOf(mask);
    IntBox box = IntBox::fromBounds(inBox.lower[0] - maskBox.lower[0], inBox.lower[1] - maskBox.lower[1],
                                    inBox.upper[0] - maskBox.upper[0], inBox.upper[1] - maskBox.upper[1]);
    if (inBox.empty() || maskBox.empty()) box = IntBox();
    box.intersect(outBox);

    const std::ptrdiff_t is0 = in.stride(0), is1 = in.stride(1);
    const OffsetLists offsets = buildOffsets(mask, is0, is1);

    if (offsets.all.empty()) {
        for (int k = 0; k < NQ; ++k) {
            for (int i = outBox.lower[0]; i <= outBox.upper[0]; ++i) {
                T* o = elementAt(outs[k].first, outBox, outs[k].s0, outs[k].s1, i, outBox.lower[1]);
                for (int j = outBox.lower[1]; j <= outBox.upper[1]; ++j, o += outs[k].s1) *o = T(0);
            }
        }
        return box;
    }
    if (box.empty()) return box;

    if (isFullSquare3(mask)) {
        QuantileRank ranks[NQ];
        for (int k = 0; k < NQ; ++k) ranks[k] = quantileRank(q[k], 9);
        runFullSquare3<T, NQ>(in, inBox, maskBox, box, outs, outBox, ranks, lo, hi, range);
        return box;
    }
    if ((int)offsets.all.size() <= kMaxSortedCells) {
        QuantileRank ranks[NQ];
        for (int k = 0; k < NQ; ++k) ranks[k] = quantileRank(q[k], (int)offsets.all.size());
        runSortedWindow<T, NQ>(in, inBox, mask, box, outs, outBox, ranks, lo, hi, range);
        return box;
    }

    // With every sample inside lo..hi no clamping is needed and the bins are
    // indexed by value; bins below lo then stay empty and change no result.
    // Only the samples the windows over box reach are looked at.
    const bool clamp = !reachedWithin(in, box, maskBox, lo, hi);
    // Two empty bins past the last let the cursors look ahead without tests.
    const int valueBins = clamp ? hi - lo + 1 : hi + 1;
    std::vector<int> histogram((std::size_t)valueBins + 2, 0);
    const bool wide = valueBins > kWideBins;
    std::vector<int> blocks(wide ? (std::size_t)((valueBins + 2 + kBlockMask) >> kBlockBits) + 1 : 0, 0);

    RowKernel<T, NQ> kernel;
    kernel.hist = histogram.data();
    kernel.blocks = blocks.data();
    kernel.all = offsets.all.data();
    kernel.leave = offsets.leave.data();
    kernel.enter = offsets.enter.data();
    kernel.n = (int)offsets.all.size();
    kernel.nLeave = (int)offsets.leave.size();
    kernel.nEnter = (int)offsets.enter.size();
    kernel.lo = lo;
    kernel.hi = hi;
    kernel.base = clamp ? lo : 0;
    for (int k = 0; k < NQ; ++k) {
        const QuantileRank rank = quantileRank(q[k], kernel.n);
        kernel.lower[k] = rank.lower;
        kernel.upper[k] = rank.upper;
        kernel.frac[k] = rank.frac;
        kernel.os1[k] = outs[k].s1;
    }
    kernel.is1 = is1;
    const RowFunction<T, NQ> filterOneRow = pickRowFunction<T, NQ>(kernel.nLeave, kernel.nEnter, clamp, wide);

    const int rows = (int)box.rows();
    const int cols = (int)box.cols();
    const T* const inFirst = in.data();
    for (int i = box.lower[0]; i <= box.upper[0]; ++i) {
        const T* p = elementAt(inFirst, inBox, is0, is1, i, box.lower[1]);
        T* o[NQ];
        for (int k = 0; k < NQ; ++k) o[k] = elementAt(outs[k].first, outBox, outs[k].s0, outs[k].s1, i, box.lower[1]);
        filterOneRow(kernel, p, o, cols);
        if ((i & 255) == 0 && range.receiver) range.setProgress((float)(i - box.lower[0] + 1) / (float)rows);
    }
    return box;
}

template <typename T>
OutPlane<T> planeOf(blitz::Array<T, 2>& a) {
    return OutPlane<T>{a.data(), a.stride(0), a.stride(1)};
}

/** The part of an array over box b, indexed in the array's own coordinates. */
template <typename T>
blitz::Array<T, 2> viewOver(blitz::Array<T, 2>& a, const IntBox& b) {
    blitz::Array<T, 2> v = a(b.domain());
    v.reindexSelf(b.lower);
    return v;
}

} // namespace

WindowMask makeDiscMask(int s) {
    if (s < 1) return WindowMask(0, 0);
    WindowMask mask(s, s);
    const float c = (float)(s - 1) / 2.0f;
    const float r2 = (c + 0.5f) * (c + 0.5f);
    for (int i = 0; i < s; ++i) {
        for (int j = 0; j < s; ++j) {
            const float di = (float)i - c;
            const float dj = (float)j - c;
            mask(i, j) = (di * di + dj * dj <= r2) ? 1 : 0;
        }
    }
    return mask;
}

QuantileRank quantileRank(float q, int n) {
    if (!(q >= 0.0f)) q = 0.0f; // also a NaN
    if (q > 1.0f) q = 1.0f;
    QuantileRank r;
    r.rank = q * (float)(n - 1) + 1.0f;
    r.lower = (int)std::floor(r.rank + 0.001f);
    r.upper = (int)std::ceil(r.rank - 0.001f);
    r.frac = r.rank - (float)r.lower;
    return r;
}

IntBox slidingQuantileFilter(blitz::Array<BytePair, 2> out, const blitz::Array<unsigned char, 2>& in,
                             const WindowMask& mask, const float q[2], int lo, int hi, ProgressRange range) {
    blitz::Array<unsigned char, 2> first = out.extractComponent((unsigned char)0, 0, 2);
    blitz::Array<unsigned char, 2> second = out.extractComponent((unsigned char)0, 1, 2);
    const OutPlane<unsigned char> planes[2] = {planeOf(first), planeOf(second)};
    const float qs[2] = {q[0], q[1]};
    return runQuantileFilter<unsigned char, 2>(in, mask, planes, IntBox::domainOf(out), qs, lo, hi, range);
}

template <typename T>
IntBox slidingWindowFilter(const WindowMask& mask, blitz::Array<T, 2> out, const blitz::Array<T, 2>& in, float q,
                           int lo, int hi, ProgressRange range) {
    // The window reflected through the origin: cell (a, b) holds mask(-a, -b).
    const IntBox m = IntBox::domainOf(mask);
    WindowMask reflected;
    if (!m.empty()) {
        reflected.resize(blitz::Range(-m.upper[0], -m.lower[0]), blitz::Range(-m.upper[1], -m.lower[1]));
        for (int a = m.lower[0]; a <= m.upper[0]; ++a)
            for (int b = m.lower[1]; b <= m.upper[1]; ++b) reflected(-a, -b) = mask(a, b);
    }
    const OutPlane<T> planes[1] = {planeOf(out)};
    const float qs[1] = {q};
    return runQuantileFilter<T, 1>(in, reflected, planes, IntBox::domainOf(out), qs, lo, hi, range);
}

template IntBox slidingWindowFilter<unsigned char>(const WindowMask&, blitz::Array<unsigned char, 2>,
                                                   const blitz::Array<unsigned char, 2>&, float, int, int,
                                                   ProgressRange);
template IntBox slidingWindowFilter<unsigned short>(const WindowMask&, blitz::Array<unsigned short, 2>,
                                                    const blitz::Array<unsigned short, 2>&, float, int, int,
                                                    ProgressRange);

void textureItem(blitz::Array<unsigned char, 2> lowerSlot, blitz::Array<unsigned char, 2> upperSlot,
                 const blitz::Array<unsigned char, 2>& plane, int window, int bits, float tPercent,
                 ProgressRange range) {
    const IntBox d = IntBox::domainOf(plane);
    if (d.empty()) return;
    if (!IntBox::domainOf(lowerSlot).contains(d) || !IntBox::domainOf(upperSlot).contains(d))
        throw std::invalid_argument("texture item: output slots do not cover the colour plane");

    blitz::Array<unsigned char, 2> lowerOut = viewOver(lowerSlot, d);
    blitz::Array<unsigned char, 2> upperOut = viewOver(upperSlot, d);
    if (window <= 0) {
        lowerOut = plane;
        upperOut = plane;
        return;
    }

    const int s = window + 1;
    const WindowMask disc = makeDiscMask(s);
    bits = std::clamp(bits, 0, 8);
    const int hi = (1 << bits) - 1;
    const int shift = 8 - bits;

    // The plane at the texture bit depth, widened by s - 1 below and right.
    blitz::Array<unsigned char, 2> w(blitz::Range(d.lower[0], d.upper[0] + s - 1),
                                     blitz::Range(d.lower[1], d.upper[1] + s - 1));
    {
        const std::ptrdiff_t ps0 = plane.stride(0), ps1 = plane.stride(1);
        const std::ptrdiff_t ws0 = w.stride(0), ws1 = w.stride(1);
        const unsigned char* src = plane.data();
        unsigned char* dst = w.data();
        for (long long i = 0; i < d.rows(); ++i) {
            const unsigned char* sp = src + i * ps0;
            unsigned char* dp = dst + i * ws0;
            for (long long j = 0; j < d.cols(); ++j, sp += ps1, dp += ws1) *dp = (unsigned char)(*sp >> shift);
        }
    }
    extendBorders(w, d);

    // Local t- and (1 - t)-quantiles over x + disc, widened by s - 1 above and left.
    blitz::Array<BytePair, 2> quantiles(blitz::Range(d.lower[0] - (s - 1), d.upper[0]),
                                        blitz::Range(d.lower[1] - (s - 1), d.upper[1]));
    const float t = tPercent;
    const float q[2] = {t, 1.0f - t};
    slidingQuantileFilter(quantiles, w, disc, q, 0, hi, ProgressRange(range, 1.0f / 3.0f));
    extendBorders(quantiles, d);

    const blitz::Array<unsigned char, 2> lowerQ = quantiles.extractComponent((unsigned char)0, 0, 2);
    const blitz::Array<unsigned char, 2> upperQ = quantiles.extractComponent((unsigned char)0, 1, 2);
    slidingWindowFilter(disc, lowerOut, lowerQ, 1.0f - t, 0, hi, ProgressRange(range, 2.0f / 3.0f));
    slidingWindowFilter(disc, upperOut, upperQ, t, 0, hi, ProgressRange(range, 1.0f));
}

void textureItems(std::vector<TexturePlanes>& items, int window, int bits, float tPercent, PoolControl& pool,
                  int threads) {
    struct Work {
        IntBox d;
        blitz::Array<unsigned char, 2> lowerOut, upperOut, widened;
        blitz::Array<BytePair, 2> quantiles;
    };
    const int n = static_cast<int>(items.size());
    std::vector<Work> work(items.size());
    auto runUnits = [&](int units, const std::function<void(int)>& body) {
        if (units <= 0) return;
        pool.reset(units - 1);
        WorkerPool::run(pool, std::max(1, std::min(threads, units)), Rancour{&pool, &body});
    };

    const int s = window + 1;
    const WindowMask disc = window > 0 ? makeDiscMask(s) : WindowMask();
    bits = std::clamp(bits, 0, 8);
    const int hi = (1 << bits) - 1;
    const int shift = 8 - bits;
    const float t = tPercent;
    const float q[2] = {t, 1.0f - t};

    // The plane at the texture bit depth, widened by s - 1 below and right,
    // and room for the quantiles, widened by s - 1 above and left.
    runUnits(n, [&](int u) {
        TexturePlanes& item = items[static_cast<std::size_t>(u)];
        Work& w = work[static_cast<std::size_t>(u)];
        w.d = IntBox::domainOf(item.plane);
        const IntBox& d = w.d;
        if (d.empty()) return;
        if (!IntBox::domainOf(item.lowerSlot).contains(d) || !IntBox::domainOf(item.upperSlot).contains(d))
            throw std::invalid_argument("texture item: output slots do not cover the colour plane");
        w.lowerOut.reference(viewOver(item.lowerSlot, d));
        w.upperOut.reference(viewOver(item.upperSlot, d));
        if (window <= 0) {
            w.lowerOut = item.plane;
            w.upperOut = item.plane;
            return;
        }
        w.widened.resize(blitz::Range(d.lower[0], d.upper[0] + s - 1), blitz::Range(d.lower[1], d.upper[1] + s - 1));
        const std::ptrdiff_t ps0 = item.plane.stride(0), ps1 = item.plane.stride(1);
        const std::ptrdiff_t ws0 = w.widened.stride(0), ws1 = w.widened.stride(1);
        const unsigned char* src = item.plane.data();
        unsigned char* dst = w.widened.data();
        for (long long i = 0; i < d.rows(); ++i) {
            const unsigned char* sp = src + i * ps0;
            unsigned char* dp = dst + i * ws0;
            for (long long j = 0; j < d.cols(); ++j, sp += ps1, dp += ws1) *dp = (unsigned char)(*sp >> shift);
        }
        extendBorders(w.widened, d);
        w.quantiles.resize(blitz::Range(d.lower[0] - (s - 1), d.upper[0]),
                           blitz::Range(d.lower[1] - (s - 1), d.upper[1]));
    });
    if (window <= 0) return;

    // Fixed bands of rows: the same split on any number of workers.
    constexpr int kBandRows = 60;
    struct Band {
        int item;
        int envelope; // 0 lower, 1 upper
        IntBox box;
    };
    auto bandsOver = [&](auto&& boxOf, int envelopes) {
        std::vector<Band> bands;
        for (int u = 0; u < n; ++u) {
            if (work[static_cast<std::size_t>(u)].d.empty()) continue;
            const IntBox b = boxOf(work[static_cast<std::size_t>(u)]);
            for (int e = 0; e < envelopes; ++e)
                for (int r = b.lower[0]; r <= b.upper[0]; r += kBandRows)
                    bands.push_back(Band{
                        u, e, IntBox::fromBounds(r, b.lower[1], std::min(b.upper[0], r + kBandRows - 1), b.upper[1])});
        }
        return bands;
    };

    // Local t- and (1 - t)-quantiles over x + disc.
    const std::vector<Band> quantileBands = bandsOver([](Work& w) { return IntBox::domainOf(w.quantiles); }, 1);
    runUnits(static_cast<int>(quantileBands.size()), [&](int u) {
        const Band& b = quantileBands[static_cast<std::size_t>(u)];
        Work& w = work[static_cast<std::size_t>(b.item)];
        slidingQuantileFilter(viewOver(w.quantiles, b.box), w.widened, disc, q, 0, hi, ProgressRange());
    });
    runUnits(n, [&](int u) {
        Work& w = work[static_cast<std::size_t>(u)];
        if (w.d.empty()) return;
        w.widened.free();
        extendBorders(w.quantiles, w.d);
    });

    // The envelopes: the (1 - t)-quantile of Q0 and the t-quantile of Q1 over x - disc.
    const std::vector<Band> envelopeBands = bandsOver([](Work& w) { return w.d; }, 2);
    runUnits(static_cast<int>(envelopeBands.size()), [&](int u) {
        const Band& b = envelopeBands[static_cast<std::size_t>(u)];
        Work& w = work[static_cast<std::size_t>(b.item)];
        const blitz::Array<unsigned char, 2> quantile =
            w.quantiles.extractComponent(static_cast<unsigned char>(0), b.envelope, 2);
        blitz::Array<unsigned char, 2>& out = b.envelope == 0 ? w.lowerOut : w.upperOut;
        slidingWindowFilter(disc, viewOver(out, b.box), quantile, b.envelope == 0 ? 1.0f - t : t, 0, hi,
                            ProgressRange());
    });
}

} // namespace classification
