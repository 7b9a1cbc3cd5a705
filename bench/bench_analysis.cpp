// "Finding Edges in Image...": a whole analysis of a fresh 1280 x 960
// session through the engine's interface, with the number of worker threads
// as the parameter, and the repeat that finds nothing changed.
#include "core/ProcessorCount.h"
#include "support/SamplePhoto.h"
#include "zorvec.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

struct Analysed {
    Analysed() {
        const tamrel::ColourImage& photo = benchsupport::samplePhoto();
        pixels = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(photo.data()));
        width = photo.extent(1);
        height = photo.extent(0);
        library = ZvInit();
    }
    ~Analysed() { ZvFinish(library); }

    ZvSession* begin() { return ZvBeginSession(library, width, height, 4 * width, ZvRgba8, pixels); }

    unsigned char* pixels;
    int width, height;
    ZvLibrary* library;
};

void BM_AnalyseImage(benchmark::State& state) {
    zorvec::platform::ScopedProcessorCount threads(static_cast<int>(state.range(0)));
    Analysed a;
    for (auto _ : state) {
        state.PauseTiming();
        ZvSession* session = a.begin();
        state.ResumeTiming();
        if (ZvAnalyseImage(session, nullptr) != ZvOk) std::abort();
        state.PauseTiming();
        ZvEndSession(session);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AnalyseImage)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnalyseUnchanged(benchmark::State& state) {
    Analysed a;
    ZvSession* session = a.begin();
    if (ZvAnalyseImage(session, nullptr) != ZvOk) std::abort();
    for (auto _ : state)
        if (ZvAnalyseImage(session, nullptr) != ZvOk) std::abort();
}
BENCHMARK(BM_AnalyseUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
