#pragma once
// Shares rows [0, height) out over the processor's cores in contiguous bands
// of at least minBand rows, and waits for them. Callers compute each row the
// same way whatever band it falls in, so results never depend on the split.

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

// Inner loops over channel values: vectorised, and built for AVX2 as well
// where the processor has it. Lanes are independent and nothing is fused
// (-ffp-contract=off), so every path gives the same result bit for bit.
#define TESSALY_CLONES \
    __attribute__((target_clones("avx2", "default"), optimize("tree-vectorize", "vect-cost-model=dynamic")))

namespace tamrel {

template <typename BandFunction>
void parallelRows(int height, int minBand, BandFunction band)
{
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int bands = std::clamp(height / std::max(1, minBand), 1, cores);
    if (bands == 1) {
        band(0, height);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(size_t(bands));
    for (int b = 0; b < bands; ++b) {
        const int y0 = int(std::int64_t(height) * b / bands);
        const int y1 = int(std::int64_t(height) * (b + 1) / bands);
        threads.emplace_back([&band, y0, y1] { band(y0, y1); });
    }
    for (std::thread& t : threads) t.join();
}

}  // namespace tamrel
