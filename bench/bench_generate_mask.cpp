// Whole-image ZvGenerateMask of the 1280 x 960 sample photograph after a
// typical stroke session: the object marked keep, the background delete, a
// band of undecided cells along the outline with a few blend strokes in it.
// Octaves alone, a membrane patch and a palette patch over part of the
// outline, a membrane region over the whole picture, and a small request
// after a brush stroke. The session is analysed once, outside the timing.
#include "support/SamplePhoto.h"
#include "zorvec.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int width = 1280, height = 960;
/** The object's outline in the sample's drawing, at twice its size. */
constexpr double centreX = 660.0, centreY = 450.0, radius = 260.0;

double outlineRadius(double angle) {
    return radius * (1 + 0.07 * std::sin(3 * angle + 0.5) + 0.04 * std::sin(5 * angle + 1.3));
}

struct StrokeSession {
    StrokeSession() {
        const tamrel::ColourImage& photo = benchsupport::samplePhoto();
        pixels.assign(reinterpret_cast<const unsigned char*>(photo.data()),
                      reinterpret_cast<const unsigned char*>(photo.data()) + 4ull * width * height);
        output.resize(pixels.size());
        library = ZvInit();
        session = ZvBeginSession(library, width, height, 4 * width, ZvRgba8, pixels.data());
        status = ZvNewStatusImage(library, width, height, 4 * width, ZvRgba8, pixels.data());
        if (ZvAnalyseImage(session, nullptr) != ZvOk) std::abort();
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                const double dx = c + 0.5 - centreX, dy = r + 0.5 - centreY;
                const double e = std::hypot(dx, dy) - outlineRadius(std::atan2(dy, dx));
                unsigned char& s = status->data[static_cast<std::size_t>(r) * status->stride + c];
                s = e < -12                         ? ZvStatusKeep
                    : e > 12                        ? ZvStatusDelete
                    : (std::abs(e) < 2 && (r & 64)) ? ZvStatusComplex
                                                    : ZvStatusUndecided;
            }
    }
    ~StrokeSession() { ZvFinish(library); }

    ZvImage image(std::vector<unsigned char>& buffer) {
        return ZvImage{width, height, 4 * width, ZvRgba8, buffer.data()};
    }

    ZvResult generate(const int* rect, const std::vector<ZvMaskRegion>& regions) {
        return ZvGenerateMask(rect, session, image(output), image(pixels), status, nullptr, 0, 1.0f, 0.3f,
                              regions.empty() ? nullptr : regions.data(), static_cast<int>(regions.size()));
    }

    std::vector<unsigned char> pixels, output;
    ZvLibrary* library = nullptr;
    ZvSession* session = nullptr;
    ZvImage* status = nullptr;
};

StrokeSession& strokeSession() {
    static StrokeSession s;
    return s;
}

void run(benchmark::State& st, const int* rect, const std::vector<ZvMaskRegion>& regions) {
    StrokeSession& s = strokeSession();
    for (auto _ : st) {
        const ZvResult r = s.generate(rect, regions);
        if (r != ZvOk) st.SkipWithError("generate mask failed");
        benchmark::DoNotOptimize(s.output.data());
    }
}

ZvMaskRegion regionOver(int x, int y, int w, int h, unsigned char mode) {
    ZvMaskRegion region{};
    region.shape = ZvRegion{x, y, w, h, 0, 0, nullptr};
    region.mode = mode;
    region.parameter1 = 0.5f;
    region.parameter2 = 0.5f;
    return region;
}

void BM_GenerateMaskOctaves(benchmark::State& st) { run(st, nullptr, {}); }

/** A membrane region over the whole picture: every cell is a membrane cell. */
void BM_GenerateMaskMembraneWhole(benchmark::State& st) { run(st, nullptr, {regionOver(0, 0, width, height, 3)}); }

/** One 256 x 256 membrane patch over the left end of the outline. */
void BM_GenerateMaskMembranePatch(benchmark::State& st) {
    run(st, nullptr,
        {regionOver(static_cast<int>(centreX - radius) - 128, static_cast<int>(centreY) - 128, 256, 256, 3)});
}

/** One 256 x 256 palette patch over the left end of the outline. */
void BM_GenerateMaskPalettePatch(benchmark::State& st) {
    run(st, nullptr,
        {regionOver(static_cast<int>(centreX - radius) - 128, static_cast<int>(centreY) - 128, 256, 256, 1)});
}

/** A 64 x 64 request over the outline, as after one brush stroke. */
void BM_GenerateMaskSmallRequest(benchmark::State& st) {
    static const int rect[] = {static_cast<int>(centreX - radius) - 32, static_cast<int>(centreY) - 32, 64, 64};
    run(st, rect, {});
}

} // namespace

BENCHMARK(BM_GenerateMaskOctaves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateMaskMembraneWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateMaskMembranePatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateMaskPalettePatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateMaskSmallRequest)->Unit(benchmark::kMillisecond);
