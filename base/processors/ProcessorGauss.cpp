#include "processors/ProcessorGauss.h"

#include "processors/ParallelRows.h"

#include <QtGlobal>

#include <blitz/array.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tamrel {

namespace {

using Pixel = blitz::TinyVector<double, 4>;

bool aborted(const std::atomic<bool>* abort)
{
    return abort && abort->load(std::memory_order_relaxed);
}

// The inner loops are built with TESSALY_CLONES (ParallelRows.h). Each output
// value is a sum in the same order of taps on every path, so the result is the
// same bit for bit.

// Four doubles operated on lane by lane (plain IEEE adds and multiplies).
typedef double Lanes __attribute__((vector_size(32)));
// The same, read straight from any double in memory.
typedef double LanesInMemory __attribute__((vector_size(32), aligned(8), may_alias));

// out[k] = sum over taps t (in order) of weights[t] * inputs[t][k], for k < n.
// Sixteen sums at a time stay in registers over all taps.
TESSALY_CLONES
void weightedSum(double* __restrict out, const double* const* inputs, const double* weights, int taps, int n)
{
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        Lanes a0 = {0.0, 0.0, 0.0, 0.0}, a1 = a0, a2 = a0, a3 = a0;
        for (int t = 0; t < taps; ++t) {
            const Lanes w = {weights[t], weights[t], weights[t], weights[t]};
            const LanesInMemory* x = reinterpret_cast<const LanesInMemory*>(inputs[t] + k);
            a0 += w * x[0];
            a1 += w * x[1];
            a2 += w * x[2];
            a3 += w * x[3];
        }
        LanesInMemory* o = reinterpret_cast<LanesInMemory*>(out + k);
        o[0] = a0;
        o[1] = a1;
        o[2] = a2;
        o[3] = a3;
    }
    for (; k < n; ++k) {
        double acc = 0.0;
        for (int t = 0; t < taps; ++t) acc += weights[t] * inputs[t][k];
        out[k] = acc;
    }
}

TESSALY_CLONES
void bytesToDoubles(double* __restrict out, const uchar* __restrict in, int n)
{
    for (int k = 0; k < n; ++k) out[k] = in[k];
}

TESSALY_CLONES
void scaleTruncate(uchar* __restrict out, const double* __restrict in, double factor, int n)
{
    for (int k = 0; k < n; ++k) {
        // Truncation toward zero; the weights add up to one, so only a last
        // bit of rounding could reach past the byte's range.
        const double v = std::min(std::max(in[k] * factor, 0.0), 255.0);
        out[k] = uchar(int(v));
    }
}

// Blurs output rows [y0, y1), in strips of columns narrow enough that the
// horizontally blurred rows the vertical kernel reaches (a ring of 2r + 1 rows
// of the strip) stay in the first-level cache. Every output value is summed in
// the same order whatever the band or strip, so the result is independent of
// how the picture is shared out.
void blurBand(const GaussKernel& kernel, const std::vector<double>& xFactors, const std::vector<double>& yFactors,
              const QImage& source, uchar* destBits, qsizetype destStride, int y0, int y1,
              const std::atomic<bool>* abort, BlurRowFinisher finish)
{
    constexpr int stripWidth = 64;
    const int r = kernel.radius;
    const int width = source.width();
    const int height = source.height();
    const int ringRows = 2 * r + 1;

    // Blitz++ arrays of four-channel vectors: the strip's source row with r
    // pixels either side (zeros past the picture's ends), the ring of
    // horizontally blurred strip rows, and the vertical sums.
    blitz::Array<Pixel, 1> padded(stripWidth + 2 * r);
    blitz::Array<Pixel, 2> ring(ringRows, stripWidth);
    blitz::Array<Pixel, 1> acc(stripWidth);
    double* paddedData = reinterpret_cast<double*>(padded.data());
    double* ringData = reinterpret_cast<double*>(ring.data());
    double* accData = reinterpret_cast<double*>(acc.data());
    auto ringRow = [&](int y) { return ringData + size_t(y % ringRows) * 4 * stripWidth; };

    std::vector<const double*> inputs(static_cast<size_t>(ringRows));
    std::vector<double> weights(static_cast<size_t>(ringRows));

    for (int x0 = 0; x0 < width; x0 += stripWidth) {
        const int x1 = std::min(width, x0 + stripWidth);
        const int n = 4 * (x1 - x0);
        const int from = std::max(0, x0 - r);
        const int to = std::min(width, x1 + r);

        // out(x) = sum over j = -r..r of w(j) * row(x - j); taps past the ends read zeros.
        auto horizontal = [&](int y) {
            double* pad = paddedData;
            std::fill(pad, pad + 4 * (stripWidth + 2 * r), 0.0);
            bytesToDoubles(pad + 4 * (from - (x0 - r)), source.constScanLine(y) + 4 * from, 4 * (to - from));
            for (int j = -r; j <= r; ++j) {
                inputs[size_t(j + r)] = pad + 4 * (r - j);
                weights[size_t(j + r)] = kernel.weight(j);
            }
            double* out = ringRow(y);
            weightedSum(out, inputs.data(), weights.data(), ringRows, n);
            for (int x = x0; x < x1; ++x) {
                const double f = xFactors[size_t(x)];
                if (f != 1.0)
                    for (int c = 0; c < 4; ++c) out[4 * (x - x0) + c] *= f;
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
            // out(y) = sum over j = -r..r of w(j) * pass(y - j), rows past the ends left out.
            int taps = 0;
            for (int j = -r; j <= r; ++j) {
                const int sy = y - j;
                if (sy < 0 || sy >= height) continue;
                inputs[size_t(taps)] = ringRow(sy);
                weights[size_t(taps)] = kernel.weight(j);
                ++taps;
            }
            weightedSum(accData, inputs.data(), weights.data(), taps, n);
            uchar* out = destBits + destStride * y + 4 * x0;
            scaleTruncate(out, accData, yFactors[size_t(y)], n);
            if (finish) finish(out, source.constScanLine(y) + 4 * x0, n);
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

void gaussBlur(QImage& destination, const QImage& source, float sigma, const std::atomic<bool>* abort,
               BlurRowFinisher finish)
{
    const QImage src = source.depth() == 32 ? source : source.convertToFormat(QImage::Format_ARGB32);
    const GaussKernel kernel(sigma);
    if (aborted(abort)) return;
    if (src.isNull() || !kernel.fits(src.width(), src.height())) {
        destination = src.copy();
        if (finish)
            for (int y = 0; y < destination.height(); ++y)
                finish(destination.scanLine(y), src.constScanLine(y), 4 * src.width());
        return;
    }
    if (destination.size() != src.size() || destination.depth() != 32) destination = QImage(src.size(), src.format());
    if (destination.isNull()) return;  // out of memory

    const std::vector<double> xFactors = kernel.axisFactors(src.width());
    const std::vector<double> yFactors = kernel.axisFactors(src.height());
    // Bands of at least a few kernel heights, so recomputed halo rows stay few.
    // The destination's bits are fetched once here, so the workers never
    // detach the image.
    uchar* destBits = destination.bits();
    const qsizetype destStride = destination.bytesPerLine();
    parallelRows(src.height(), std::max(32, 4 * (2 * kernel.radius + 1)), [&](int y0, int y1) {
        blurBand(kernel, xFactors, yFactors, src, destBits, destStride, y0, y1, abort, finish);
    });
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
