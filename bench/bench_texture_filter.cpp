// Texture filtering on a 1280 x 960 photograph-like image: one colour plane at
// several window sizes, the three planes of a texture pass on worker threads,
// and the 3 x 3 median used by the matting, on 8-bit and 16-bit samples.

#include "classification/TextureFilter.h"

#include <benchmark/benchmark.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

namespace tc = ::classification;
using Pixel = blitz::TinyVector<unsigned char, 4>;
using Key = blitz::TinyVector<unsigned char, 6>;

constexpr int kWidth = 1280;
constexpr int kHeight = 960;

/** A synthetic photograph: a sky gradient, a few soft-edged shapes, a striped
 *  and a grainy textured area, a hard horizon, and sensor noise. */
blitz::Array<Pixel, 2> makePhoto() {
    blitz::Array<Pixel, 2> image(kHeight, kWidth);
    std::mt19937 rng(4321);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    std::uniform_int_distribution<int> grain(-40, 40);
    const float pi = 3.14159265f;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            float c[3];
            if (y < 420) { // sky
                c[0] = 90.0f + 0.2f * (float)y;
                c[1] = 140.0f + 0.15f * (float)y;
                c[2] = 230.0f - 0.05f * (float)y;
            } else { // ground
                c[0] = 70.0f + 30.0f * std::sin((float)x * 0.01f);
                c[1] = 110.0f + 20.0f * std::cos((float)y * 0.02f);
                c[2] = 40.0f;
            }
            // A sun and two objects with soft edges.
            const float shapes[3][6] = {{300, 1000, 80, 250, 240, 180},
                                        {650, 400, 160, 180, 60, 50},
                                        {700, 900, 120, 40, 60, 160}};
            for (const auto& s : shapes) {
                const float d = std::hypot((float)y - s[0], (float)x - s[1]) / s[2];
                const float w = std::clamp(1.5f - d, 0.0f, 1.0f);
                for (int k = 0; k < 3; ++k) c[k] = (1.0f - w) * c[k] + w * s[3 + k];
            }
            if (y > 500 && x < 500) { // stripes (fabric)
                const float st = 50.0f * std::sin(2.0f * pi * (float)(x + y) / 7.0f);
                for (float& v : c) v += st;
            }
            if (y > 600 && x > 800) { // grass grain
                const float g = (float)grain(rng);
                c[1] += g;
                c[0] += 0.5f * g;
            }
            for (int k = 0; k < 3; ++k) c[k] += noise(rng);
            image(y, x) = Pixel((unsigned char)std::clamp(c[2], 0.0f, 255.0f),
                                (unsigned char)std::clamp(c[1], 0.0f, 255.0f),
                                (unsigned char)std::clamp(c[0], 0.0f, 255.0f), 255);
        }
    }
    return image;
}

const blitz::Array<Pixel, 2>& photo() {
    static const blitz::Array<Pixel, 2> image = makePhoto();
    return image;
}

/** One texture work item (one colour plane) at texture window state.range(0),
 *  7 bits and t = 1/6. */
void BM_TextureItem(benchmark::State& state) {
    const int window = (int)state.range(0);
    const blitz::Array<unsigned char, 2> plane = photo().extractComponent((unsigned char)0, 1, 4);
    blitz::Array<Key, 2> keys(kHeight, kWidth);
    for (auto _ : state) {
        tc::textureItem(keys.extractComponent((unsigned char)0, 1, 6), keys.extractComponent((unsigned char)0, 4, 6),
                        plane, window, 7, 1.0f / 6.0f, ProgressRange());
        benchmark::DoNotOptimize(keys.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (std::int64_t)kWidth * kHeight);
}

/** The three work items of a texture pass (7 bits, t = 1/6) handed out to
 *  state.range(0) threads, at texture window state.range(1): 2 is the
 *  default for a 1024-pixel image, 4 for a 1280-pixel one. */
void BM_TexturePass(benchmark::State& state) {
    const int threads = (int)state.range(0);
    const int window = (int)state.range(1);
    const blitz::Array<Pixel, 2>& image = photo();
    blitz::Array<Key, 2> keys(kHeight, kWidth);
    for (auto _ : state) {
        std::atomic<int> next{2};
        auto worker = [&] {
            for (int i = next--; i >= 0; i = next--)
                tc::textureItem(keys.extractComponent((unsigned char)0, i, 6),
                                keys.extractComponent((unsigned char)0, i + 3, 6),
                                image.extractComponent((unsigned char)0, 2 - i, 4), window, 7, 1.0f / 6.0f,
                                ProgressRange());
        };
        boost::thread_group group;
        for (int t = 0; t < threads; ++t) group.create_thread(worker);
        group.join_all();
        benchmark::DoNotOptimize(keys.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (std::int64_t)kWidth * kHeight);
}

/** The 3 x 3 median of one plane with the one-quantile filter. */
template <typename T>
void BM_Median3x3(benchmark::State& state) {
    const int full = sizeof(T) == 1 ? 255 : 65535;
    blitz::Array<T, 2> in(kHeight, kWidth), out(kHeight, kWidth);
    const blitz::Array<Pixel, 2>& image = photo();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) in(y, x) = (T)(image(y, x)[1] * full / 255);
    tc::WindowMask box3(blitz::Range(-1, 1), blitz::Range(-1, 1));
    box3 = 1;
    for (auto _ : state) {
        tc::slidingWindowFilter<T>(box3, out, in, 0.5f, 0, full, ProgressRange());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (std::int64_t)kWidth * kHeight);
}

} // namespace

BENCHMARK(BM_TextureItem)->Arg(1)->Arg(2)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TexturePass)
    ->Args({1, 2})
    ->Args({3, 2})
    ->Args({8, 2})
    ->Args({1, 4})
    ->Args({8, 4})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Median3x3<unsigned char>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Median3x3<unsigned short>)->Unit(benchmark::kMillisecond)->UseRealTime();
