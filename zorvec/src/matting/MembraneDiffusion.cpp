// The smoothing of the membrane colours: iterated over-relaxation of the free
// cells in raster order, in place.
//
// Each step is v = 1.5 sum / n - 0.5 old + 0.5 in float, truncated and clamped
// to a byte, over the n usable neighbours of the cell. For the sums, counts and
// bytes that occur here that is exactly (3 sum - n old + n) / (2 n) truncated,
// and negative numerators clamp to 0 either way. Adding 256 n to the numerator
// keeps it positive and raises the quotient by exactly 128, so the loop works
// with unsigned floors:
//     v = clamp(floor((3 sum + 257 n - n old) / (2 n)) - 128, 0, 255).
//
// A sweep reads the cells above and to the left as already updated in the same
// sweep, and the cells below and to the right as left by the previous sweep.
// Sweep k may therefore work on row r as soon as sweep k - 1 has finished row
// r + 1; several sweeps run at once, each a couple of rows behind the one
// before, and the result is byte for byte the sequential one.
#include "matting/MembraneColours.h"

#include "core/ProcessorCount.h"
#include "core/SpinWait.h"
#include "core/WorkerPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamrel::matting {

namespace {

enum NeighbourBit : unsigned char { leftBit = 1, rightBit = 2, upBit = 4, downBit = 8 };

/** floor(x / (2 n)) = (x · reciprocal[n]) >> 16 for every numerator that
 *  occurs (below 4096). */
constexpr std::uint16_t reciprocal[5] = {0, 32768, 16384, 10923, 8192};
constexpr int maxNumerator = 3 * 4 * 255 + 257 * 4;

constexpr bool reciprocalsExact() {
    for (int n = 1; n <= 4; ++n)
        for (std::uint32_t x = 0; x <= maxNumerator; ++x)
            if (((x * reciprocal[n]) >> 16) != x / (2u * n)) return false;
    return true;
}
static_assert(reciprocalsExact(), "the reciprocals must give exact floors");

constexpr int usableCount(unsigned code) {
    return static_cast<int>((code & 1u) + ((code >> 1) & 1u) + ((code >> 2) & 1u) + ((code >> 3) & 1u));
}

#if defined(__SSE2__)
/** What a cell's neighbour bits fix: the masks of its neighbours (32-bit for
 *  the three read from memory, 16-bit lanes for the left one), n, 257 n and
 *  the reciprocal of 2 n in every lane. */
struct CellConstants {
    std::uint32_t right, up, down;
    __m128i leftLanes, count, offset, reciprocal;
};

const std::array<CellConstants, 16> cellConstants = [] {
    std::array<CellConstants, 16> table{};
    for (unsigned code = 0; code < 16; ++code) {
        const int n = usableCount(code);
        const auto wordMask = [code](unsigned bit) { return (code & bit) ? 0xFFFFFFFFu : 0u; };
        table[code] = CellConstants{wordMask(rightBit),
                                    wordMask(upBit),
                                    wordMask(downBit),
                                    _mm_set1_epi16(static_cast<short>((code & leftBit) ? -1 : 0)),
                                    _mm_set1_epi16(static_cast<short>(n)),
                                    _mm_set1_epi16(static_cast<short>(257 * n)),
                                    _mm_set1_epi16(static_cast<short>(reciprocal[n]))};
    }
    return table;
}();
#endif

/** The work of the smoothing: the colours of D as 4-byte cells (red, green,
 *  blue, 0) with a ring of one zero cell around them, and for every cell of D
 *  the bits of its usable neighbours (0 for a cell that does not move: a
 *  source, an ignored cell, a free cell without usable neighbours). */
class DiffusionGrid {
public:
    DiffusionGrid(const MembraneColourArray& colours, const StatusArray& mask, const IntBox& d)
        : rows_(static_cast<int>(d.rows())),
          cols_(static_cast<int>(d.cols())),
          pitch_(cols_ + 2),
          cells_(static_cast<std::size_t>(rows_ + 2) * pitch_, 0u),
          codes_(static_cast<std::size_t>(rows_) * cols_, 0),
          spans_(rows_, Span{cols_, -1}) {
        for (int r = 0; r < rows_; ++r) {
            const int y = d.lower[0] + r;
            std::uint32_t* cell = cellRow(r);
            unsigned char* code = &codes_[static_cast<std::size_t>(r) * cols_];
            for (int c = 0; c < cols_; ++c) {
                const int x = d.lower[1] + c;
                const MembraneColour& v = colours(y, x);
                cell[c] = v[0] | (static_cast<std::uint32_t>(v[1]) << 8) | (static_cast<std::uint32_t>(v[2]) << 16);
                if (mask(y, x) != membraneFree) continue;
                const unsigned bits = (mask(y, x - 1) != membraneIgnored ? leftBit : 0) |
                                      (mask(y, x + 1) != membraneIgnored ? rightBit : 0) |
                                      (mask(y - 1, x) != membraneIgnored ? upBit : 0) |
                                      (mask(y + 1, x) != membraneIgnored ? downBit : 0);
                if (bits == 0) continue;
                code[c] = static_cast<unsigned char>(bits);
                spans_[r].first = std::min(spans_[r].first, c);
                spans_[r].last = c;
                ++moving_;
            }
        }
    }

    long long movingCells() const { return moving_; }
    int rows() const { return rows_; }

    /** One sweep over row r. */
    void relaxRow(int r) {
        const Span span = spans_[r];
        if (span.last < span.first) return;
        std::uint32_t* cell = cellRow(r);
        const unsigned char* code = &codes_[static_cast<std::size_t>(r) * cols_];
#if defined(__SSE2__)
        // Each cell waits for its left neighbour's new colour, so that colour
        // stays in a register and everything else is computed beside the chain.
        const __m128i zero = _mm_setzero_si128();
        const auto lanes = [zero](std::uint32_t v) {
            return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero);
        };
        const __m128i byteMax = _mm_set1_epi16(255), bias = _mm_set1_epi16(128);
        __m128i left = lanes(cell[span.first - 1]);
        for (int c = span.first; c <= span.last; ++c) {
            const std::uint32_t* p = &cell[c];
            if (code[c] == 0) {
                left = lanes(*p);
                continue;
            }
            const CellConstants& k = cellConstants[code[c]];
            const __m128i others = _mm_add_epi16(_mm_add_epi16(lanes(p[1] & k.right), lanes(p[-pitch_] & k.up)),
                                                 lanes(p[pitch_] & k.down));
            const __m128i rest =
                _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(others, _mm_add_epi16(others, others)), k.offset),
                              _mm_mullo_epi16(lanes(*p), k.count));
            const __m128i l = _mm_and_si128(left, k.leftLanes);
            const __m128i numerator = _mm_add_epi16(rest, _mm_add_epi16(l, _mm_add_epi16(l, l)));
            left = _mm_min_epi16(_mm_subs_epu16(_mm_mulhi_epu16(numerator, k.reciprocal), bias), byteMax);
            cell[c] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(left, zero)));
        }
#else
        for (int c = span.first; c <= span.last; ++c)
            if (code[c] != 0) cell[c] = relaxed(&cell[c], code[c]);
#endif
    }

    void writeBack(MembraneColourArray& colours, const IntBox& d) const {
        for (int r = 0; r < rows_; ++r) {
            const std::uint32_t* cell = cellRow(r);
            for (int c = spans_[r].first; c <= spans_[r].last; ++c) {
                const std::uint32_t v = cell[c];
                colours(d.lower[0] + r, d.lower[1] + c) =
                    MembraneColour(static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                   static_cast<unsigned char>(v >> 16));
            }
        }
    }

private:
    struct Span {
        int first, last;
    };

    std::uint32_t* cellRow(int r) { return &cells_[static_cast<std::size_t>(r + 1) * pitch_ + 1]; }
    const std::uint32_t* cellRow(int r) const { return &cells_[static_cast<std::size_t>(r + 1) * pitch_ + 1]; }

#if !defined(__SSE2__)
    /** The new colour of the cell at p. Unusable neighbours are masked to 0. */
    std::uint32_t relaxed(const std::uint32_t* p, unsigned code) const {
        const auto masked = [code](std::uint32_t v, unsigned bit) { return (code & bit) ? v : 0u; };
        const std::uint32_t left = masked(p[-1], leftBit), right = masked(p[1], rightBit),
                            up = masked(p[-pitch_], upBit), down = masked(p[pitch_], downBit);
        const std::uint32_t n = static_cast<std::uint32_t>(usableCount(code));
        std::uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const std::uint32_t sum = ((left >> shift) & 0xFF) + ((right >> shift) & 0xFF) + ((up >> shift) & 0xFF) +
                                      ((down >> shift) & 0xFF);
            const std::uint32_t numerator = 3 * sum + 257 * n - n * ((*p >> shift) & 0xFF);
            const std::uint32_t quotient = (numerator * reciprocal[n]) >> 16;
            out |= std::min<std::uint32_t>(quotient > 128 ? quotient - 128 : 0, 255) << shift;
        }
        return out;
    }
#endif

    int rows_, cols_, pitch_;
    std::vector<std::uint32_t> cells_;
    std::vector<unsigned char> codes_;
    std::vector<Span> spans_;
    long long moving_ = 0;
};

/** Below this many cell updates the sweeps run on the calling thread. */
constexpr long long parallelWork = 1 << 20;

/** Waits until the counter reaches target: a short spin, then a sleep. */
void waitFor(const std::atomic<int>& counter, int target) {
    int seen = counter.load(std::memory_order_acquire);
    for (int spin = 0; seen < target && spin < 2000; ++spin) {
        zorvec::platform::relaxCpu();
        seen = counter.load(std::memory_order_acquire);
    }
    while (seen < target) {
        counter.wait(seen, std::memory_order_acquire);
        seen = counter.load(std::memory_order_acquire);
    }
}

/** The sweeps on several threads. Sweeps are handed out in order, so the sweep
 *  a worker waits for is always held by a running worker. */
void sweepPipelined(DiffusionGrid& grid, int iterations, int threads) {
    const int rows = grid.rows();
    std::unique_ptr<std::atomic<int>[]> rowsDone(new std::atomic<int>[iterations]);
    for (int k = 0; k < iterations; ++k) rowsDone[k].store(0);
    classification::PoolControl control;
    control.reset(iterations - 1);
    classification::WorkerPool::run(control, threads, [&] {
        for (int unit = control.next(); unit != -1; unit = control.next()) {
            const int k = iterations - 1 - unit;
            for (int r = 0; r < rows; ++r) {
                if (k > 0) waitFor(rowsDone[k - 1], std::min(r + 2, rows));
                grid.relaxRow(r);
                rowsDone[k].store(r + 1, std::memory_order_release);
                rowsDone[k].notify_all();
            }
        }
    });
}

} // namespace

void diffuseColours(int iterations, MembraneColourArray& colours, const StatusArray& membraneMask, const IntBox& d) {
    if (d.empty() || iterations <= 0) return;
    DiffusionGrid grid(colours, membraneMask, d);
    if (grid.movingCells() == 0) return;

    const int threads =
        grid.movingCells() * iterations < parallelWork ? 1 : std::min(zorvec::platform::processorCount(), iterations);
    if (threads > 1) {
        sweepPipelined(grid, iterations, threads);
    } else {
        for (int k = 0; k < iterations; ++k)
            for (int r = 0; r < grid.rows(); ++r) grid.relaxRow(r);
    }
    grid.writeBack(colours, d);
}

} // namespace tamrel::matting
