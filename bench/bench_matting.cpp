// Colour-palette matting of a boundary band on a 1280 x 960 photograph-like
// image: a textured object on a textured background with a soft, wavy edge
// and thin strands. The region marked for matting is a band of about 30,000
// pixels (mixed pixels plus some keep and delete pixels on either side).
// Also: the two palette pyramids over a whole image marked for matting, with
// their memory.

#include "core/ProcessorCount.h"
#include "matting/MattingDriver.h"
#include "matting/PalettePyramid.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

namespace tm = tamrel::matting;

constexpr int kWidth = 1280;
constexpr int kHeight = 960;

struct Scene {
    blitz::Array<float, 2> alpha{kHeight, kWidth};
    blitz::Array<float, 2> distance{kHeight, kWidth}; // signed distance to the edge, positive outside
    blitz::Array<blitz::TinyVector<float, 3>, 2> colour{kHeight, kWidth};
};

const Scene& scene() {
    static const Scene s = [] {
        Scene s;
        std::mt19937 rng(99);
        std::uniform_real_distribution<float> n(-1.0f, 1.0f);
        const float cy = 480.0f, cx = 640.0f;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const float dy = (float)y - cy, dx = (float)x - cx;
                const float theta = std::atan2(dy / 300.0f, dx / 420.0f);
                const float r = std::hypot(dy / 300.0f, dx / 420.0f);
                const float edge = 1.0f + 0.04f * std::sin(7.0f * theta) + 0.015f * std::sin(23.0f * theta);
                const float d = (r - edge) * 330.0f; // roughly pixels
                s.distance(y, x) = d;
                float a = std::clamp(0.5f - d / 5.0f, 0.0f, 1.0f);
                // Strands leaving the edge every few degrees.
                const float strand = std::fabs(std::sin(40.0f * theta + 0.02f * d));
                if (d > 0.0f && d < 14.0f && strand < 0.05f) a = std::max(a, 0.6f * (1.0f - d / 14.0f));
                s.alpha(y, x) = a;
                const float fg[3] = {170.0f + 40.0f * std::sin(0.05f * (float)x) * std::cos(0.07f * (float)y) +
                                         12.0f * n(rng),
                                     110.0f + 30.0f * std::sin(0.11f * (float)(x + y)) + 10.0f * n(rng),
                                     70.0f + 25.0f * std::cos(0.03f * (float)x) + 10.0f * n(rng)};
                const float bg[3] = {60.0f + 20.0f * std::sin(0.02f * (float)y) + 12.0f * n(rng),
                                     120.0f + 40.0f * std::sin(0.013f * (float)x) + 10.0f * n(rng),
                                     180.0f + 30.0f * std::cos(0.04f * (float)(x - y)) + 10.0f * n(rng)};
                for (int k = 0; k < 3; ++k)
                    s.colour(y, x)[k] = std::clamp(a * fg[k] + (1.0f - a) * bg[k], 0.0f, 255.0f);
            }
        }
        return s;
    }();
    return s;
}

template <class Format>
struct Inputs {
    tm::FormatImage<Format> source{kHeight, kWidth};
    tm::FormatImage<Format> output{kHeight, kWidth};
    tamrel::StatusArray status{kHeight, kWidth};
    int marked = 0;

    /** band: half width of the marked band in pixels; <= 0 marks the whole image. */
    explicit Inputs(float band) {
        const Scene& s = scene();
        const float scale = (float)Format::fullScale / 255.0f;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                tm::FormatPixel<Format> p;
                for (int k = 0; k < 3; ++k) p[k] = (typename Format::Channel)(s.colour(y, x)[k] * scale);
                p[3] = (typename Format::Channel)Format::fullScale;
                source(y, x) = p;
                const float d = s.distance(y, x);
                const float a = s.alpha(y, x);
                unsigned char st = a >= 1.0f ? 2 : (a <= 0.0f ? 4 : 8);
                if (std::fabs(d) < 4.0f && st != 8) st = 8;
                if (band <= 0.0f || std::fabs(d) <= band) {
                    st |= 0x80;
                    ++marked;
                }
                status(y, x) = st;
            }
        output = tm::FormatPixel<Format>(0, 0, 0, 0);
    }
};

long maxRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

template <class Format>
void BM_MatteBand(benchmark::State& state) {
    zorvec::platform::ScopedProcessorCount threads((int)state.range(0));
    static Inputs<Format> in(6.5f);
    for (auto _ : state) {
        const int r = tm::matteRegion<Format>(in.output, in.source, in.status, blitz::TinyVector<float, 2>(1.0f, 1.0f),
                                              tamrel::IntBox::domainOf(in.status), 0.5f, 0.5f, ProgressRange());
        benchmark::DoNotOptimize(r);
    }
    state.counters["marked_px"] = in.marked;
    state.counters["maxrss_MB"] = (double)maxRssKb() / 1024.0;
}
BENCHMARK_TEMPLATE(BM_MatteBand, tm::PixelFormat8)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_MatteBand, tm::PixelFormat16)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

/** Both pyramids over a whole image whose every cell is marked. */
void BM_PyramidsWholeImage(benchmark::State& state) {
    static Inputs<tm::PixelFormat8> in(0.0f);
    tm::PixelClassSource keep;
    keep.status.reference(in.status);
    keep.classBit = 2;
    tm::PixelClassSource del = keep;
    del.classBit = 4;
    std::size_t bytes = 0;
    static const long before = maxRssKb(); // once, before the first build
    for (auto _ : state) {
        const auto fg = tm::buildPalettePyramid<tm::cbbTypes8>(in.source, keep, 11.71875, ProgressRange());
        const auto bg = tm::buildPalettePyramid<tm::cbbTypes8>(in.source, del, 31.875, ProgressRange());
        bytes = fg.memoryBytes() + bg.memoryBytes();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["pyramids_MB"] = (double)bytes / (1024.0 * 1024.0);
    // The growth of the peak resident size while building: the pyramids
    // and everything they need on the way.
    state.counters["build_peak_MB"] = (double)(maxRssKb() - before) / 1024.0;
}
BENCHMARK(BM_PyramidsWholeImage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
