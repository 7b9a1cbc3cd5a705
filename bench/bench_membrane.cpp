// The membrane smoothing alone: 100 sweeps over every cell of the 1280 x 960
// sample photograph but a border of sources, on 1 to 8 threads. Each call
// starts from the same colours.
#include "core/ProcessorCount.h"
#include "matting/MembraneColours.h"
#include "support/SamplePhoto.h"

#include <benchmark/benchmark.h>

namespace {

namespace tm = tamrel::matting;

void BM_MembraneSmoothing(benchmark::State& state) {
    const tamrel::ColourImage& photo = benchsupport::samplePhoto();
    const tamrel::IntBox d = tamrel::IntBox::domainOf(photo);
    tamrel::StatusArray mask(photo.extent(0) + 4, photo.extent(1) + 4);
    mask.reindexSelf(blitz::TinyVector<int, 2>(-2, -2));
    mask = tm::membraneIgnored;
    tm::MembraneColourArray start(photo.extent(0), photo.extent(1)), colours(start.shape());
    for (int y = d.lower[0]; y <= d.upper[0]; ++y)
        for (int x = d.lower[1]; x <= d.upper[1]; ++x) {
            const bool border = y < 8 || x < 8 || y > d.upper[0] - 8 || x > d.upper[1] - 8;
            mask(y, x) = border ? tm::membraneSource : tm::membraneFree;
            start(y, x) = tm::MembraneColour(photo(y, x)[0], photo(y, x)[1], photo(y, x)[2]);
        }
    zorvec::platform::ScopedProcessorCount threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        colours = start;
        tm::diffuseColours(100, colours, mask, d);
        benchmark::DoNotOptimize(colours.data());
    }
}

} // namespace

BENCHMARK(BM_MembraneSmoothing)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
