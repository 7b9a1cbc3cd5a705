// Texture filtering on a 1280 x 960 photograph-like image: one colour plane at
// several window sizes, the three planes of a texture pass on worker threads,
// and the 3 x 3 median used by the matting, on 8-bit and 16-bit samples.

#include "analysis/TextureFilter.h"

#include "support/SamplePhoto.h"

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

const blitz::Array<Pixel, 2>& photo() { return benchsupport::samplePhoto(); }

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
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Median3x3<unsigned char>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Median3x3<unsigned short>)->Unit(benchmark::kMillisecond)->UseRealTime();
