// Global classification of a 1280 x 960 photograph-like image: the key
// histograms and floods of all seven levels, the level-0 partition, and the
// whole "Finding Edges" share of it (texture pass, classification, partition),
// each with the number of worker threads as the parameter.
//
// Two pictures: "sample" is the bundled sample picture's drawing
// (resources/samples/make_sample.py) rendered at twice its size, with its
// sensor noise in 2 x 2 blocks as in the sample scaled up; "stress" is a
// synthetic picture with strong noise, stripes and grain, whose keys are far
// more varied than a photograph's (about 0.4 distinct keys per pixel).

#include "analysis/GlobalClassification.h"
#include "analysis/TextureFilter.h"
#include "core/ProcessorCount.h"
#include "support/SamplePhoto.h"
#include "support/SyntheticScene.h"

#include <benchmark/benchmark.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

using namespace classification;
using Pixel = blitz::TinyVector<unsigned char, 4>;

constexpr int kWidth = 1280;
constexpr int kHeight = 960;

// --- The stress picture -------------------------------------------------------

/** A synthetic picture (B, G, R, A): sky and ground gradients, soft-edged
 *  shapes, a striped and a grainy area, and strong noise. */
blitz::Array<Pixel, 2> makeStressPhoto() {
    blitz::Array<Pixel, 2> image(kHeight, kWidth);
    std::mt19937 rng(2468);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    std::uniform_int_distribution<int> grain(-40, 40);
    const float shapes[4][6] = {{300, 1000, 80, 250, 240, 180},
                                {650, 400, 160, 180, 60, 50},
                                {700, 900, 120, 40, 60, 160},
                                {200, 300, 90, 220, 200, 210}};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            float c[3];
            benchsupport::skyOrGround(y, x, 420, c);
            for (const auto& s : shapes) {
                const float d = std::hypot(static_cast<float>(y) - s[0], static_cast<float>(x) - s[1]) / s[2];
                const float w = std::clamp(1.5f - d, 0.0f, 1.0f);
                for (int k = 0; k < 3; ++k) c[k] = (1.0f - w) * c[k] + w * s[3 + k];
            }
            if (y > 500 && x < 500) {
                const float st = 50.0f * std::sin(6.2831853f * static_cast<float>(x + y) / 7.0f);
                for (float& v : c) v += st;
            }
            if (y > 600 && x > 800) {
                const float g = static_cast<float>(grain(rng));
                c[1] += g;
                c[0] += 0.5f * g;
            }
            for (float& v : c) v += noise(rng);
            image(y, x) = Pixel(static_cast<unsigned char>(std::clamp(c[2], 0.0f, 255.0f)),
                                static_cast<unsigned char>(std::clamp(c[1], 0.0f, 255.0f)),
                                static_cast<unsigned char>(std::clamp(c[0], 0.0f, 255.0f)), 255);
        }
    }
    return image;
}

const blitz::Array<Pixel, 2>& photo(int which) {
    static const blitz::Array<Pixel, 2> sample = benchsupport::samplePhoto();
    static const blitz::Array<Pixel, 2> stress = makeStressPhoto();
    return which == 0 ? sample : stress;
}

const char* photoName(int which) { return which == 0 ? "sample" : "stress"; }

/** The texture pass at the default settings (window 2, 7 bits, t = 1/6), or
 *  with the window off: component i of the keys from colour component 2 - i,
 *  one work item per thread, on up to three threads. */
void texturePass(FeatureArray& keys, const blitz::Array<Pixel, 2>& image, int threads, int window = 2) {
    std::atomic<int> next{2};
    auto worker = [&] {
        for (int i = next--; i >= 0; i = next--)
            ::classification::textureItem(keys.extractComponent(static_cast<unsigned char>(0), i, 6),
                                          keys.extractComponent(static_cast<unsigned char>(0), i + 3, 6),
                                          image.extractComponent(static_cast<unsigned char>(0), 2 - i, 4), window, 7,
                                          1.0f / 6.0f, ProgressRange());
    };
    boost::thread_group group;
    for (int t = 0; t < std::min(threads, 3); ++t) group.create_thread(worker);
    group.join_all();
}

/** Keys of picture `which` with the texture window on (window 2) or off (0). */
const FeatureArray& keysOf(int which, int window) {
    static FeatureArray cache[2][2];
    FeatureArray& keys = cache[which][window == 0 ? 0 : 1];
    if (keys.size() == 0) {
        keys.resize(kHeight, kWidth);
        texturePass(keys, photo(which), 3, window);
    }
    return keys;
}

void report(benchmark::State& state, const GlobalClassification& gc, int which) {
    state.SetLabel(photoName(which));
    state.counters["keys0"] = static_cast<double>(gc.map(0).size());
    state.counters["classes0"] = gc.classCount(0);
    state.counters["classes6"] = gc.classCount(6);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth) * kHeight);
}

/** Counting and flooding all seven levels of picture range(0) with the
 *  texture window range(1), on range(2) threads. */
void BM_ClassifyAllLevels(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const FeatureArray& keys = keysOf(which, static_cast<int>(state.range(1)));
    zorvec::platform::ScopedProcessorCount threads(static_cast<int>(state.range(2)));
    GlobalClassification gc;
    for (auto _ : state) {
        gc.reset(keys);
        gc.classify(ProgressRange());
    }
    report(state, gc, which);
}

/** Counting only: level 0 from the pixels and levels 1 to 6 from the level below. */
void BM_BuildHistograms(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const FeatureArray& keys = keysOf(which, 2);
    GlobalClassification gc;
    for (auto _ : state) {
        gc.reset(keys);
        gc.buildHistograms(ProgressRange());
    }
    report(state, gc, which);
}

/** The partition of level range(1) after a classification. */
void BM_Partition(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const FeatureArray& keys = keysOf(which, 2);
    zorvec::platform::ScopedProcessorCount threads(static_cast<int>(state.range(2)));
    GlobalClassification gc;
    gc.reset(keys);
    gc.classify(ProgressRange());
    LabelArray labels(kHeight, kWidth);
    for (auto _ : state) {
        benchmark::DoNotOptimize(gc.partition(static_cast<int>(state.range(1)), labels, ProgressRange()));
        benchmark::ClobberMemory();
    }
    report(state, gc, which);
}

/** What the user waits for: texture pass, classification of all seven levels
 *  and the level-0 partition, on range(1) threads. */
void BM_TextureClassifyPartition(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const blitz::Array<Pixel, 2>& image = photo(which);
    zorvec::platform::ScopedProcessorCount threads(n);
    FeatureArray keys(kHeight, kWidth);
    LabelArray labels(kHeight, kWidth);
    GlobalClassification gc;
    for (auto _ : state) {
        texturePass(keys, image, n);
        gc.reset(keys);
        gc.classify(ProgressRange());
        benchmark::DoNotOptimize(gc.partition(0, labels, ProgressRange()));
        benchmark::ClobberMemory();
    }
    report(state, gc, which);
}

} // namespace

// Pictures: 0 sample, 1 stress.
BENCHMARK(BM_ClassifyAllLevels)
    ->ArgNames({"picture", "window", "threads"})
    ->ArgsProduct({{0, 1}, {2}, {1, 2, 4, 8}})
    ->Args({0, 0, 8})
    ->Args({1, 0, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BuildHistograms)->ArgName("picture")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Partition)
    ->ArgNames({"picture", "level", "threads"})
    ->ArgsProduct({{0, 1}, {0, 3}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TextureClassifyPartition)
    ->ArgNames({"picture", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
