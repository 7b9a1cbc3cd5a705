#ifndef ZORVEC_CORE_CONVOLVE_H
#define ZORVEC_CORE_CONVOLVE_H

// Sliding-window combination along one dimension of a 2-D array with a fixed
// number of operations per element whatever the window length: a forward
// pass and a backward pass over blocks of n elements, then one combination
// per output element (van Herk / Gil-Werman).
//
// An operation type supplies:
//   Element                       the element type;
//   copy(dst, src)                the block start;
//   combine(dst, a, b)            dst = a op b (dst is never a or b);
//   Buffer(const Op&, int n)      work storage of n elements with data().

#include "core/IntBox.h"
#include "core/Progress.h"

#include <blitz/array.h>

#include <string>
#include <vector>

namespace morphology {

/** Where a line pass reports: a receiver (may be null) and its span. */
struct ProgressSpan {
    tamrel::utility::IiUI* ui = nullptr;
    float from = 0.0f;
    float to = 1.0f;
};

/** The window of n elements along the first dimension, as a box. */
inline tamrel::IntBox lineWindowDim0(int n) { return tamrel::IntBox::fromBounds(0, 0, n - 1, 0); }

/** Plain work storage for element types that copy freely. */
template <class T>
class PlainBuffer {
public:
    template <class Op>
    PlainBuffer(const Op&, int n) : v_(static_cast<std::size_t>(n)) {}
    T* data() { return v_.data(); }

private:
    std::vector<T> v_;
};

/** Grey-level maximum of bytes. */
struct ByteMaximum {
    using Element = unsigned char;
    using Buffer = PlainBuffer<unsigned char>;
    void copy(unsigned char& d, const unsigned char& s) const { d = s; }
    void combine(unsigned char& d, const unsigned char& a, const unsigned char& b) const { d = a > b ? a : b; }
};

/** Grey-level minimum of bytes. */
struct ByteMinimum {
    using Element = unsigned char;
    using Buffer = PlainBuffer<unsigned char>;
    void copy(unsigned char& d, const unsigned char& s) const { d = s; }
    void combine(unsigned char& d, const unsigned char& a, const unsigned char& b) const { d = a < b ? a : b; }
};

/** Union of 0/1 masks held in ints. */
struct MaskUnion {
    using Element = int;
    using Buffer = PlainBuffer<int>;
    void copy(int& d, const int& s) const { d = s; }
    void combine(int& d, const int& a, const int& b) const { d = (a != 0 || b != 0) ? 1 : 0; }
};

namespace detail {
constexpr const char* kConvolveSource = "zorvec/include/morphology/convolve.h";
constexpr int kConvolveCheckpointLine = 312;
} // namespace detail

/** Combines, for every line j (fixed second index) of source, the windows of
 *  n consecutive elements along the first index. The result element (i, j)
 *  combines source (i - n + 1 .. i, j) and is written into destination, which
 *  shares source's index space and may be the same view. Returns the result
 *  box (the source domain shrunk by the window); destination elements outside
 *  it keep their values. Reports after lines whose second index is a
 *  multiple of 128. */
template <class Op>
tamrel::IntBox convolveLineFast(const blitz::Array<typename Op::Element, 2>& source, int n, const Op& op,
                                blitz::Array<typename Op::Element, 2> destination, ProgressSpan progress = {}) {
    using T = typename Op::Element;
    const tamrel::IntBox domain = tamrel::IntBox::domainOf(source);
    tamrel::IntBox result = domain.shrunkBy(lineWindowDim0(n));
    if (n < 1 || domain.empty() || result.empty()) return result;

    const int a = domain.lower[0];
    const int f = domain.upper[0];
    const int length = f - a + 1;
    const int firstBlock = (length - 1) % n + 1; // elements of the last forward block

    typename Op::Buffer gBuffer(op, length);
    typename Op::Buffer hBuffer(op, length);
    T* g = gBuffer.data();
    T* h = hBuffer.data();

    const long sStride = source.stride(0);
    const long dStride = destination.stride(0);
    const float span = static_cast<float>(result.upper[1] - result.lower[1] + 1);

    for (int j = result.lower[1]; j <= result.upper[1]; ++j) {
        const T* s = &source(a, j);
        T* d = &destination(a, j);

        // Forward pass: blocks start at a, a + n, a + 2n, ...
        int inBlock = 0;
        for (int k = 0; k < length; ++k) {
            if (inBlock == 0)
                op.copy(g[k], s[k * sStride]);
            else
                op.combine(g[k], g[k - 1], s[k * sStride]);
            if (++inBlock == n) inBlock = 0;
        }
        // Backward pass: the first reversed block is the last forward block,
        // so that the blocks of both passes coincide; its first element always
        // starts a block.
        int left = 0;
        int blockLength = firstBlock;
        for (int k = length - 1; k >= 0; --k) {
            if (left == 0) {
                op.copy(h[k], s[k * sStride]);
                left = blockLength;
                blockLength = n;
            } else {
                op.combine(h[k], h[k + 1], s[k * sStride]);
            }
            --left;
        }
        // One combination per window start.
        int phase = 0;
        for (int k = 0; k <= length - n; ++k) {
            T& out = d[(k + n - 1) * dStride];
            if (phase == 0)
                op.copy(out, g[k + n - 1]);
            else
                op.combine(out, g[k + n - 1], h[k]);
            if (++phase == n) phase = 0;
        }

        if ((j & 127) == 0 && progress.ui) {
            const float x = static_cast<float>(j - result.lower[1] + 1) / span;
            const float at = (1.0f - x) * progress.from + x * progress.to;
            if (progress.ui->wantsText())
                progress.ui->setProgress(at, tamrel::utility::checkpointText(detail::kConvolveSource,
                                                                             detail::kConvolveCheckpointLine,
                                                                             "convolve line fast"));
            else
                progress.ui->setProgress(at, std::string());
        }
    }
    return result;
}

/** The same along the second dimension: runs on transposed views (no data
 *  is copied) and returns the result box in the caller's orientation. */
template <class Op>
tamrel::IntBox convolveLineFastDim1(const blitz::Array<typename Op::Element, 2>& source, int n, const Op& op,
                                    blitz::Array<typename Op::Element, 2> destination, ProgressSpan progress = {}) {
    using T = typename Op::Element;
    blitz::Array<T, 2> sourceT = source.transpose(blitz::secondDim, blitz::firstDim);
    blitz::Array<T, 2> destinationT = destination.transpose(blitz::secondDim, blitz::firstDim);
    return convolveLineFast(sourceT, n, op, destinationT, progress).transposed();
}

} // namespace morphology

#endif
