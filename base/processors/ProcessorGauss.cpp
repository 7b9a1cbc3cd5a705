#include "processors/ProcessorGauss.h"

#include <QtGlobal>

#include <blitz/array.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace tamrel {

namespace {

using Pixel = blitz::TinyVector<double, 4>;

bool aborted(const std::atomic<bool>* abort)
{
    return abort && abort->load(std::memory_order_relaxed);
}

// Adds weight * input to acc over n doubles.
inline void accumulate(double* __restrict acc, const double* __restrict input, double weight, int n)
{
    for (int k = 0; k < n; ++k) acc[k] += weight * input[k];
}

// Blurs output rows [y0, y1). Horizontal pass rows are kept in a ring of 2r + 1
// rows (the ones the vertical kernel reaches), each computed once per band.
// Every output value is summed in the same order whatever the band, so the
// result is independent of how rows are shared out.
void blurBand(const GaussKernel& kernel, const std::vector<double>& xFactors, const std::vector<double>& yFactors,
              const QImage& source, uchar* destBits, qsizetype destStride, int y0, int y1,
              const std::atomic<bool>* abort)
{
    const int r = kernel.radius;
    const int width = source.width();
    const int height = source.height();
    const int rowDoubles = width * 4;
    const int ringRows = 2 * r + 1;

    // Two-dimensional Blitz++ arrays of four-channel vectors: the zero-padded
    // source row and the ring of horizontally blurred rows.
    Pixel zero(0.0);
    blitz::Array<Pixel, 1> padded(width + 2 * r);
    padded = zero;
    blitz::Array<Pixel, 2> ring(ringRows, width);
    blitz::Array<Pixel, 1> acc(width);
    double* paddedData = reinterpret_cast<double*>(padded.data());
    double* accData = reinterpret_cast<double*>(acc.data());
    auto ringRow = [&](int y) { return reinterpret_cast<double*>(ring.data()) + size_t(y % ringRows) * rowDoubles; };

    auto horizontal = [&](int y) {
        const uchar* in = source.constScanLine(y);
        double* pad = paddedData + 4 * r;
        for (int k = 0; k < rowDoubles; ++k) pad[k] = in[k];
        double* out = ringRow(y);
        std::fill(out, out + rowDoubles, 0.0);
        // out(x) = sum over j = -r..r of w(j) * row(x - j); taps past the ends read zeros.
        for (int j = -r; j <= r; ++j) accumulate(out, paddedData + 4 * (r - j), kernel.weight(j), rowDoubles);
        for (int x = 0; x < width; ++x) {
            const double f = xFactors[size_t(x)];
            if (f != 1.0)
                for (int c = 0; c < 4; ++c) out[4 * x + c] *= f;
        }
    };

    int computed = std::max(0, y0 - r);  // next horizontal row to compute
    for (int y = y0; y < y1; ++y) {
        const int needLast = std::min(height - 1, y + r);
        while (computed <= needLast) {
            if (aborted(abort)) return;
            horizontal(computed++);
        }
        if (aborted(abort)) return;
        std::fill(accData, accData + rowDoubles, 0.0);
        for (int j = -r; j <= r; ++j) {
            const int sy = y - j;
            if (sy < 0 || sy >= height) continue;
            accumulate(accData, ringRow(sy), kernel.weight(j), rowDoubles);
        }
        const double f = yFactors[size_t(y)];
        uchar* out = destBits + destStride * y;
        for (int k = 0; k < rowDoubles; ++k) {
            const double v = accData[k] * f;
            // Truncation toward zero; the sum of weights is one, so only a last
            // bit of rounding could reach past the byte's range.
            out[k] = uchar(std::clamp(v, 0.0, 255.0));
        }
    }
}

}  // namespace

GaussKernel::GaussKernel(float sigma)
{
    if (!(sigma > 0.0f) || !std::isfinite(sigma)) return;  // radius 0: no blur
    const float threeSigma = sigma * 3.0f;
    radius = int(std::ceil(threeSigma));
    const int r = radius;
    weights.resize(size_t(2 * r + 1));
    const double s = sigma;
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) {
        const double w = std::exp(-double(i * i) / (8.0 * s * s));
        weights[size_t(i + r)] = w;
        sum += w;
    }
    for (double& w : weights) w /= sum;
    border.resize(size_t(r + 1));
    for (int k = 0; k <= r; ++k) {
        double part = 0.0;
        for (int j = -k; j <= r; ++j) part += weight(j);
        border[size_t(k)] = 1.0 / part;
    }
}

bool GaussKernel::fits(int width, int height) const
{
    return radius > 0 && radius + 1 <= width && radius + 1 <= height;
}

std::vector<double> GaussKernel::axisFactors(int n) const
{
    const int r = radius;
    std::vector<double> f(size_t(n), 1.0);
    for (int i = 0; i < n; ++i) {
        const bool nearStart = i <= r;
        const bool nearEnd = i >= n - 1 - r;
        if (nearStart && nearEnd) {
            // The kernel reaches past both ends: renormalise by the weights
            // that fall inside the axis.
            double part = 0.0;
            for (int j = std::max(-r, i - (n - 1)); j <= std::min(r, i); ++j) part += weight(j);
            f[size_t(i)] = 1.0 / part;
        } else if (nearStart) {
            f[size_t(i)] = border[size_t(i)];
        } else if (nearEnd) {
            f[size_t(i)] = border[size_t(n - 1 - i)];
        }
    }
    return f;
}

void gaussBlur(QImage& destination, const QImage& source, float sigma, const std::atomic<bool>* abort)
{
    const QImage src = source.depth() == 32 ? source : source.convertToFormat(QImage::Format_ARGB32);
    const GaussKernel kernel(sigma);
    if (aborted(abort)) return;
    if (src.isNull() || !kernel.fits(src.width(), src.height())) {
        destination = src.copy();
        return;
    }
    if (destination.size() != src.size() || destination.depth() != 32) destination = QImage(src.size(), src.format());
    if (destination.isNull()) return;  // out of memory

    const std::vector<double> xFactors = kernel.axisFactors(src.width());
    const std::vector<double> yFactors = kernel.axisFactors(src.height());
    const int height = src.height();
    // Bands of at least a few kernel heights, so recomputed halo rows stay few.
    const int minBand = std::max(32, 4 * (2 * kernel.radius + 1));
    const int hw = int(std::max(1u, std::thread::hardware_concurrency()));
    const int bands = std::clamp(height / minBand, 1, hw);
    // The destination's bits are fetched once here, so the workers never
    // detach the image.
    uchar* destBits = destination.bits();
    const qsizetype destStride = destination.bytesPerLine();
    if (bands == 1) {
        blurBand(kernel, xFactors, yFactors, src, destBits, destStride, 0, height, abort);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(size_t(bands));
    for (int b = 0; b < bands; ++b) {
        const int y0 = int(qint64(height) * b / bands);
        const int y1 = int(qint64(height) * (b + 1) / bands);
        threads.emplace_back(
            [&, y0, y1] { blurBand(kernel, xFactors, yFactors, src, destBits, destStride, y0, y1, abort); });
    }
    for (std::thread& t : threads) t.join();
}

void gaussianBlurImage(QImage& destination, const QImage& source, double amount)
{
    if (source.isNull()) return;
    const QImage converted = source.convertToFormat(QImage::Format_ARGB32);
    if (converted.format() != QImage::Format_ARGB32) throw std::runtime_error("cannot convert picture to ARGB32");
    destination = converted.copy();
    if (!(amount > 0.0 && amount < 1.0)) return;

    float sigma = float(1.0 / (2.0 * M_PI * amount));
    if (sigma > 3.0f * float(converted.width())) sigma = float(converted.width()) * 2.0f / 7.0f;
    if (sigma > 3.0f * float(converted.height())) sigma = float(converted.height()) * 2.0f / 7.0f;

    ProcessorGauss<1, 1, 1, 1> blur(&destination, &converted, sigma);
    blur.start(QThread::InheritPriority);
    if (!blur.wait(100000)) {
        blur.abort();
        blur.wait();
    }
}

}  // namespace tamrel
