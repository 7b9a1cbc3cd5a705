// Per-channel segmentation of a 1280 x 960 photograph-like image: the whole
// stage driver from scratch, and its histogram and gradient stages alone, on
// 1 and 8 worker threads. The feature keys come from the sample photograph
// with the texture window off (both envelopes hold the component value).

#include "analysis/Segmentation.h"

#include "core/ProcessorCount.h"
#include "support/SamplePhoto.h"
#include "zvtest/AnalysisTestSupport.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace {

using Seg = classification::Segmentation<6, 0>;
using classification::FeatureArray;
using classification::FeatureKey;

constexpr int kWidth = 1280;
constexpr int kHeight = 960;

/** The sample photograph's keys with the texture window off: both
 *  envelopes hold the component value (key byte k from component 2 - k). */
const FeatureArray& photoFeatures() {
    static const FeatureArray features = [] {
        const tamrel::ColourImage& photo = benchsupport::samplePhoto();
        FeatureArray f(photo.shape());
        for (int y = 0; y < photo.extent(0); ++y)
            for (int x = 0; x < photo.extent(1); ++x) {
                FeatureKey key;
                for (int k = 0; k < 3; ++k) key[k] = key[k + 3] = photo(y, x)[2 - k];
                f(y, x) = key;
            }
        return f;
    }();
    return features;
}

/** CPU seconds of the whole process (all threads) so far: with other work on
 *  the machine, wall time alone says little. */
double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

/** Reports the process CPU time per iteration as the counter "cpu_ms". */
struct CpuCounter {
    explicit CpuCounter(benchmark::State& s) : state(s), start(processCpuSeconds()) {}
    ~CpuCounter() {
        const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
        state.counters["cpu_ms"] = 1000.0 * (processCpuSeconds() - start) / n;
    }
    benchmark::State& state;
    double start;
};

std::unique_ptr<Seg> makeSegmentation() {
    auto s = std::make_unique<Seg>();
    zvtest::setSegmentationDefaults(s->requested);
    s->setFeatureKeys(photoFeatures());
    return s;
}

void BM_SegmentFromScratch(benchmark::State& state) {
    zorvec::platform::ScopedProcessorCount threads(static_cast<int>(state.range(0)));
    auto s = makeSegmentation();
    s->segment(ProgressRange()); // the arrays exist, as after an earlier analysis
    CpuCounter cpu(state);
    for (auto _ : state) {
        s->setFeatureKeys(photoFeatures());
        s->segment(ProgressRange());
        benchmark::DoNotOptimize(s->labelCount);
    }
    state.counters["labels"] = s->labelCount;
}
BENCHMARK(BM_SegmentFromScratch)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

/** Only the watershed reruns when imageTol changes. */
void BM_SegmentImageTolChange(benchmark::State& state) {
    zorvec::platform::ScopedProcessorCount threads(8);
    auto s = makeSegmentation();
    s->segment(ProgressRange());
    float tol = 2.0f;
    CpuCounter cpu(state);
    for (auto _ : state) {
        tol = tol == 2.0f ? 2.5f : 2.0f;
        s->requested.imageTol = tol;
        s->segment(ProgressRange());
    }
}
BENCHMARK(BM_SegmentImageTolChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistogramStage(benchmark::State& state) {
    zorvec::platform::ScopedProcessorCount threads(static_cast<int>(state.range(0)));
    auto s = makeSegmentation();
    CpuCounter cpu(state);
    for (auto _ : state) {
        for (auto& c : s->computed) c = classification::ChannelParameters::unset();
        s->updateHistograms(ProgressRange());
    }
}
BENCHMARK(BM_HistogramStage)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GradientStage(benchmark::State& state) {
    zorvec::platform::ScopedProcessorCount threads(static_cast<int>(state.range(0)));
    auto s = makeSegmentation();
    s->segment(ProgressRange());
    CpuCounter cpu(state);
    for (auto _ : state) s->updateGradients(true, ProgressRange());
}
BENCHMARK(BM_GradientStage)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EdgeScaleStage(benchmark::State& state) {
    auto s = makeSegmentation();
    s->segment(ProgressRange());
    CpuCounter cpu(state);
    for (auto _ : state) s->updateEdgeScale(true, ProgressRange());
}
BENCHMARK(BM_EdgeScaleStage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WatershedStage(benchmark::State& state) {
    auto s = makeSegmentation();
    s->segment(ProgressRange());
    CpuCounter cpu(state);
    for (auto _ : state) s->watershed(true, ProgressRange());
}
BENCHMARK(BM_WatershedStage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModeSplit(benchmark::State& state) {
    auto s = makeSegmentation();
    s->segment(ProgressRange());
    CpuCounter cpu(state);
    for (auto _ : state) s->watershedFirstAllChannels(true, ProgressRange());
}
BENCHMARK(BM_ModeSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
