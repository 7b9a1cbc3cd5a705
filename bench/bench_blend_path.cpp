// The blend path of a whole-image cut-out render (octaves, no palette
// region): a 1280 x 960 photograph of an object with a 20-pixel undecided
// band around it. The one-sided fill finds both classes and fills nothing;
// then class distances, the octave pass and the marks, through the
// cut-out's renderer.
#include "matting/BlendFormat.h"
#include "matting/MaskGeneration.h"
#include "session/ClassificationState.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace tamrel::matting;
using tamrel::ColourImage;
using tamrel::ColourPixel;
using tamrel::IntBox;

namespace {

constexpr int width = 1280, height = 960;

/** An elliptical object on a textured background; keep inside, delete
 *  outside and a band of undecided cells 20 grid cells wide between. */
struct Photograph {
    // Builds picture and status in one pass from a fixed seed, so repeated runs render identical
    // input. The grid is the image size divided by gridScale: 960 x 1280 cells at 1, 480 x 640 at
    // 2.
    explicit Photograph(int gridScale)
        : grid(height / gridScale, width / gridScale), state(nullptr, 1, grid), status(grid.extent(0), grid.extent(1)) {
        std::uint32_t seed = 12345;
        auto noise = [&seed] {
            // The product wraps modulo 2^32. The top four bits give 0 to 15, hence noise of -8 to
            // 7, so 190 + n stays within 182 to 197 and no channel overflows.
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int>(seed >> 28) - 8;
        };
        const double cy = grid.extent(0) / 2.0, cx = grid.extent(1) / 2.0;
        const double ry = grid.extent(0) * 0.32, rx = grid.extent(1) * 0.3;
        // In grid cells: 20 at scale 1, 10 at scale 2, which is 20 image pixels either way.
        const double band = 20.0 / gridScale;
        for (int r = 0; r < grid.extent(0); ++r)
            for (int c = 0; c < grid.extent(1); ++c) {
                const double e = std::hypot((r + 0.5 - cy) / ry, (c + 0.5 - cx) / rx);
                // Exact only along the shorter half-axis. At scale 1 ry is 307.2 and rx 384, so
                // the band is 20 cells wide at top and bottom but 25 at the left and right.
                const double edge = (e - 1.0) * std::min(rx, ry); // roughly cells outside the outline
                const bool inside = edge < 0.0;
                const int n = noise();
                grid(r, c) =
                    inside ? ColourPixel(static_cast<unsigned char>(190 + n), static_cast<unsigned char>(120 + n),
                                         static_cast<unsigned char>(60 + (c & 15)), 255)
                           : ColourPixel(static_cast<unsigned char>(40 + (r & 31)), static_cast<unsigned char>(90 + n),
                                         static_cast<unsigned char>(170 + n), 255);
                // At scale 1, edge below -10 is kept and above 10 deleted; exactly -10 or 10 stays
                // undecided. The colours change at 0, in the middle of the band.
                status(r, c) = edge < -band / 2 ? ZvStatusKeep : edge > band / 2 ? ZvStatusDelete : ZvStatusUndecided;
            }
    }
    // Must stay declared before state and status: members are built in declaration order, and both
    // initialisers read grid.
    ColourImage grid;
    classification::ClassificationState state;
    tamrel::StatusArray status;
};

template <class Format>
void blendPath(benchmark::State& st, int gridScale) {
    Photograph photo(gridScale);
    FormatImage<Format> source(height, width), output(height, width);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            // Each cell covers a gridScale x gridScale block of pixels. gridScale must divide 960
            // and 1280: with 7, row 959 would read grid row 137, one past the last.
            const ColourPixel& p = photo.grid(r / gridScale, c / gridScale);
            for (int ch = 0; ch < 4; ++ch)
                source(r, c)[ch] = static_cast<typename Format::Channel>(
                    ch == 3 ? Format::fullScale : static_cast<int>(p[ch] * BlendConstants<Format>::gridColourScale));
        }
    const AutoFillFunction noFill = [](classification::ClassificationState&, tamrel::StatusArray&, const IntBox*,
                                       unsigned char, float, classification::UndoStack*, ProgressRange) {};
    const std::vector<MaskRegion> regions;
    std::vector<EdgeStroke> strokes;
    // Setup stays outside the timed loop; the passes share the same state, strokes and output.
    for (auto _ : st) {
        const int rendered = renderMask<Format>(source, photo.status, photo.state, output, nullptr,
                                                BlendScale(float(gridScale), float(gridScale)), strokes, 0.0f, 0.3f,
                                                regions, ProgressRange(), noFill);
        benchmark::DoNotOptimize(rendered);
        benchmark::DoNotOptimize(output.data());
    }
}

void BM_BlendPathOctaves8(benchmark::State& st) { blendPath<PixelFormat8>(st, 1); }
void BM_BlendPathOctaves16(benchmark::State& st) { blendPath<PixelFormat16>(st, 1); }
// Same output size as the other two, but from a quarter of the grid cells.
void BM_BlendPathOctaves8Scale2(benchmark::State& st) { blendPath<PixelFormat8>(st, 2); }

} // namespace

BENCHMARK(BM_BlendPathOctaves8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendPathOctaves16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendPathOctaves8Scale2)->Unit(benchmark::kMillisecond);
