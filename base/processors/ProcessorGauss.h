#pragma once
// Gaussian blur of 32-bit pictures, each of the four bytes of a pixel blurred
// as a channel of its own (alpha included).

#include "processors/ProcessorThread.h"

#include <atomic>
#include <vector>

namespace tamrel {

// The blur's numbers, for a given radius parameter sigma: r = ceil(3 sigma),
// the normalised weights w(-r..r) = exp(-i^2 / (8 sigma^2)) / sum, and the
// border factors R(k) = 1 / sum of w(-k..r) that restore the weight lost where
// the kernel reaches past an edge.
struct GaussKernel {
    explicit GaussKernel(float sigma);

    int radius = 0;               // r
    std::vector<double> weights;  // w(i) at index i + r
    std::vector<double> border;   // R(k) at index k

    double weight(int i) const { return weights[size_t(i + radius)]; }
    // Whether a picture of this size is blurred at all (otherwise it is copied).
    bool fits(int width, int height) const;
    // The factor each output position along an axis of n pixels is multiplied
    // with after the convolution; 1 away from the edges.
    std::vector<double> axisFactors(int n) const;
};

// Applied to each stretch of blurred destination bytes as soon as it is
// written, with the source bytes it was blurred from (n bytes each).
using BlurRowFinisher = void (*)(uchar* destination, const uchar* source, int n);

// Blurs source into destination (made the source's size and 32-bit format when
// it is not). Stops early, leaving the destination partly written, once abort
// is set. Rows are shared out over threads; the result does not depend on how.
void gaussBlur(QImage& destination, const QImage& source, float sigma, const std::atomic<bool>* abort = nullptr,
               BlurRowFinisher finish = nullptr);

// The blur worker. The four parameters say which channels are blurred; only
// all four (<1, 1, 1, 1>) is used.
template <int C0, int C1, int C2, int C3>
class ProcessorGauss : public ProcessorThread {
    static_assert(C0 == 1 && C1 == 1 && C2 == 1 && C3 == 1, "only the four-channel blur exists");

public:
    ProcessorGauss(QImage* destination, const QImage* source, float radius)
        : ProcessorThread(destination, source), m_radius(radius)
    {
    }

    ~ProcessorGauss() override { stopBeforeDestruction(); }

    float radius() const { return m_radius; }
    // Lets a caller finish each blurred stretch while it is still in the cache
    // (the unsharp mask forms its result so).
    void setRowFinisher(BlurRowFinisher finish) { m_finish = finish; }

protected:
    void run() override { gaussBlur(*m_destination, *m_source, m_radius, &abortFlag(), m_finish); }

private:
    float m_radius;
    BlurRowFinisher m_finish = nullptr;
};

// Synchronous blur in the calling thread's stead (the blur itself runs in a
// worker that this waits for). The destination becomes a blurred copy of the
// source converted to 32-bit ARGB; only 0 < amount < 1 blurs, with
// sigma = 1 / (2 pi amount) limited by the picture's size. A null source does
// nothing. Throws std::runtime_error when the source cannot be converted.
void gaussianBlurImage(QImage& destination, const QImage& source, double amount);

}  // namespace tamrel
