// Brush strokes on a photograph-sized session: an exact (method 0) select of
// a brush disc, and undoing it.
#include "zorvec.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// Times a masked select and the undo of a disc or a full-image select, each on a fresh session
// over a white image. Session owns the pixels and the library handles, and Disc owns the mask its
// region points into. Every iteration opens an undo step before selecting. The undo cases pause
// the clock around that preparation, so only ZvUndo is measured.
constexpr int width = 1280, height = 960;

struct Session {
    Session() : pixels(static_cast<std::size_t>(width) * height * 4, 255) {
        library = ZvInit();
        session = ZvBeginSession(library, width, height, width * 4, ZvRgba8, pixels.data());
        status = ZvNewStatusImage(library, width, height, width * 4, ZvRgba8, pixels.data());
        // Stops the run at once, since the benchmarks pass both pointers on without checking them.
        if (!session || !status) std::abort();
    }
    // The destructor body runs before the members are destroyed, so the pixel buffer handed to the
    // library still exists during ZvFinish.
    ~Session() { ZvFinish(library); }

    std::vector<unsigned char> pixels;
    ZvLibrary* library;
    ZvSession* session;
    ZvImage* status;
};

/** A brush disc of the given diameter as a masked region. */
struct Disc {
    explicit Disc(int d, int x, int y) : mask(static_cast<std::size_t>(d) * d) {
        const double r = d / 2.0;
        for (int i = 0; i < d; ++i)
            for (int j = 0; j < d; ++j) {
                const double dy = i + 0.5 - r, dx = j + 0.5 - r;
                // Tests pixel centres against the radius. For d = 100, the corner gives 49.5² +
                // 49.5² = 4900.5, above 2500, so 0; row 0, column 50 gives 2450.5, so 1.
                mask[static_cast<std::size_t>(i) * d + j] = dx * dx + dy * dy <= r * r ? 1 : 0;
            }
        // The region points into this object's mask, so the Disc must outlive every call that
        // takes the region, and a copy would still point at the first one's mask.
        region = ZvRegion{x, y, d, d, d, 0, mask.data()};
    }
    std::vector<unsigned char> mask;
    ZvRegion region;
};

void BM_SelectDisc(benchmark::State& st) {
    Session s;
    Disc disc(100, 600, 400);
    int mode = 2;
    for (auto _ : st) {
        ZvBeginUndoStep(s.session);
        // Alternate keep and delete so every stroke changes the disc.
        if (ZvSelect(s.status, 0, s.session, &disc.region, mode, 1 | 2 | 4, 0.0f, nullptr) != ZvOk) std::abort();
        mode = mode == 2 ? 4 : 2;
    }
}
BENCHMARK(BM_SelectDisc)->Unit(benchmark::kMicrosecond);

void BM_UndoDisc(benchmark::State& st) {
    Session s;
    Disc disc(100, 600, 400);
    for (auto _ : st) {
        st.PauseTiming();
        ZvBeginUndoStep(s.session);
        ZvSelect(s.status, 0, s.session, &disc.region, 2, 1, 0.0f, nullptr);
        st.ResumeTiming();
        if (ZvUndo(s.session) != ZvOk) std::abort();
    }
}
BENCHMARK(BM_UndoDisc)->Unit(benchmark::kMicrosecond);

void BM_UndoWholeImage(benchmark::State& st) {
    Session s;
    // Covers the full image with a null mask pointer instead of a mask buffer.
    ZvRegion all{0, 0, width, height, width, 0, nullptr};
    for (auto _ : st) {
        st.PauseTiming();
        ZvBeginUndoStep(s.session);
        ZvSelect(s.status, 0, s.session, &all, 2, 1, 0.0f, nullptr);
        st.ResumeTiming();
        if (ZvUndo(s.session) != ZvOk) std::abort();
    }
}
BENCHMARK(BM_UndoWholeImage)->Unit(benchmark::kMicrosecond);

} // namespace
