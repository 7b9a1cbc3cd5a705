// ZvScaleImage on a 1280 x 960 photograph-sized image, by 2, 4 and 8.

#include "zorvec.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Times ZvScaleImage shrinking one generated four-byte image by the factor passed as the benchmark
// argument. Both buffers are built before the timed loop, so an iteration costs the scaling call
// alone, and each factor starts from the same pixels.
constexpr int kWidth = 1280;
constexpr int kHeight = 960;

/** Smooth gradients with noise on top, so that block values differ as in a photograph. */
std::vector<unsigned char> makeSource() {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(kWidth) * kHeight * 4);
    // The constant seed makes the generator repeat its sequence, so runs compare like with like.
    std::mt19937 generator(1234);
    std::size_t k = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int noise = static_cast<int>(generator() % 32);
            // The largest sum here is 1279 / 8 + 31 = 190, so the mask never wraps a gradient back
            // to black.
            bytes[k++] = static_cast<unsigned char>((x / 8 + noise) & 0xFF);
            bytes[k++] = static_cast<unsigned char>((y / 6 + noise) & 0xFF);
            bytes[k++] = static_cast<unsigned char>(((x + y) / 12 + noise) & 0xFF);
            bytes[k++] = 255;
        }
    }
    return bytes;
}

void BM_ScaleImage(benchmark::State& state) {
    const int factor = static_cast<int>(state.range(0));
    std::vector<unsigned char> source = makeSource();
    // Rounds up so that a partial last block still gets a pixel: 1280 by 8 gives 160, while 1281
    // would give 161.
    const int width = (kWidth + factor - 1) / factor;
    const int height = (kHeight + factor - 1) / factor;
    std::vector<unsigned char> destination(static_cast<std::size_t>(width) * height * 4);
    const ZvImage from{kWidth, kHeight, 4 * kWidth, ZvRgba8, source.data()};
    const ZvImage to{width, height, 4 * width, ZvRgba8, destination.data()};

    for (auto _ : state) {
        const ZvResult result = ZvScaleImage(to, from);
        if (result != ZvOk) {
            state.SkipWithError("ZvScaleImage failed");
            break;
        }
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    // Throughput counts source bytes, 4,915,200 per iteration, whatever the factor.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.size()));
}

} // namespace

BENCHMARK(BM_ScaleImage)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
