// The analysis on real photographs at 1280 x 960 (the list that
// bench/photos/fetch-photos.sh --convert writes into its cache), on 1, 2 and
// 8 worker threads:
//   BM_Analyse    "Finding Edges in Image..." of a fresh session through the
//                 engine's interface;
//   BM_AnalyseAfterWideVectorCode
//                 the same, with the upper halves of the vector registers put
//                 in use before each analysis on the calling thread and on the
//                 engine's idle worker threads, as a host's AVX code (Qt's
//                 image conversions) leaves them; as fast as BM_Analyse while
//                 the engine clears that state where its calls and its
//                 workers' tasks begin, up to twice as slow when it does not;
//   BM_Stages     the same work stage by stage on the inside (texture,
//                 global classification, the five segmentation stages, the
//                 partition with its region majorities, the edge polylines);
//                 each stage's wall and process CPU milliseconds are counters;
//   BM_Stroke     a keep stroke with its follow-ups (select, auto complex,
//                 despeckle) on an analysed session, as zvdev select does it.
// Times are wall times; the CPU column and the *_cpu counters are the
// process's CPU time (all threads). The photographs are read from
// $TESSALY_PHOTOS or ${XDG_CACHE_HOME:-$HOME/.cache}/tessaly-photos/1280x960
// (a relative XDG_CACHE_HOME counts as unset) as binary PPM files; missing
// ones are reported and skipped.

#include "analysis/BoundaryTracing.h"
#include "core/ImageTypes.h"
#include "core/ProcessorCount.h"
#include "core/WorkerPool.h"
#include "session/AnalysisDriver.h"
#include "session/ClassificationState.h"
#include "session/Variables.h"
#include "zorvec.h"
#include "zvtest/VectorState.h"

#include <benchmark/benchmark.h>
#include <boost/thread/barrier.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kPhotographs[] = {"goldfish",  "calla",   "the-mouse", "firstgeneration", "2004default",
                                    "astronaut", "chelsea", "coffee",    "motorcycle_left", "rocket"};

std::string photoFolder() {
    if (const char* folder = std::getenv("TESSALY_PHOTOS")) return folder;
    // A relative XDG_CACHE_HOME is ignored, as the base-directory rules say.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        return std::string(cache) + "/tessaly-photos/1280x960";
    if (const char* home = std::getenv("HOME")) return std::string(home) + "/.cache/tessaly-photos/1280x960";
    return "tessaly-photos/1280x960";
}

/** A photograph in the engine's pixel order (blue, green, red, alpha). */
struct Photo {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

/** Reads a binary PPM (P6, maxval 255); false when it is missing or not one. */
bool readPpm(const std::string& path, Photo& photo) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The header's four fields, with comment lines ("# ...") between them.
    auto field = [&in]() {
        while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
        std::string token;
        in >> token;
        return token;
    };
    const std::string magic = field();
    photo.width = std::atoi(field().c_str());
    photo.height = std::atoi(field().c_str());
    const int maxval = std::atoi(field().c_str());
    in.get();
    if (!in || magic != "P6" || maxval != 255 || photo.width <= 0 || photo.height <= 0) return false;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(photo.width) * photo.height * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    if (!in) return false;
    photo.pixels.resize(static_cast<std::size_t>(photo.width) * photo.height * 4);
    for (std::size_t p = 0; p < rgb.size() / 3; ++p) {
        photo.pixels[4 * p] = rgb[3 * p + 2];
        photo.pixels[4 * p + 1] = rgb[3 * p + 1];
        photo.pixels[4 * p + 2] = rgb[3 * p];
        photo.pixels[4 * p + 3] = 255;
    }
    return true;
}

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

/** Wall and process CPU time of a stretch, added to a counter pair. */
struct StageClock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = processCpuMs();

    void lap(std::map<std::string, std::pair<double, double>>& sums, const std::string& name) {
        const auto now = std::chrono::steady_clock::now();
        const double c = processCpuMs();
        auto& s = sums[name];
        s.first += std::chrono::duration<double, std::milli>(now - wall).count();
        s.second += c - cpu;
        wall = now;
        cpu = c;
    }
};

/** Leaves the upper vector state in use on this thread and on the engine's
 *  idle worker threads (each of a run of distinct threads dirties its own). */
void dirtyHostAndWorkers() {
    zvtest::dirtyUpperVectorState();
    const int threads = zorvec::platform::processorCount() + 2; // the side branches' threads too
    boost::barrier together(static_cast<unsigned>(threads));
    classification::PoolControl control;
    control.reset(0);
    classification::WorkerPool::run(control, threads, [&together] {
        zvtest::dirtyUpperVectorState();
        together.wait();
    });
    zvtest::dirtyUpperVectorState();
}

void analyse(benchmark::State& state, const Photo* photo, bool wideVectorHost) {
    zorvec::platform::ScopedProcessorCount threads(static_cast<int>(state.range(0)));
    ZvLibrary* library = ZvInit();
    for (auto _ : state) {
        state.PauseTiming();
        ZvSession* session = ZvBeginSession(library, photo->width, photo->height, 4 * photo->width, ZvRgba8,
                                            const_cast<unsigned char*>(photo->pixels.data()));
        if (wideVectorHost) dirtyHostAndWorkers();
        state.ResumeTiming();
        if (!session || ZvAnalyseImage(session, nullptr) != ZvOk) {
            state.SkipWithError("the analysis failed");
            break;
        }
        state.PauseTiming();
        ZvEndSession(session);
        state.ResumeTiming();
    }
    ZvFinish(library);
}

void BM_Analyse(benchmark::State& state, const Photo* photo) { analyse(state, photo, false); }

void BM_AnalyseAfterWideVectorCode(benchmark::State& state, const Photo* photo) { analyse(state, photo, true); }

void BM_Stages(benchmark::State& state, const Photo* photo) {
    zorvec::platform::ScopedProcessorCount threads(static_cast<int>(state.range(0)));
    const tamrel::ColourImage image =
        tamrel::viewOf(reinterpret_cast<tamrel::ColourPixel*>(const_cast<unsigned char*>(photo->pixels.data())),
                       photo->height, photo->width, photo->width);
    std::map<std::string, std::pair<double, double>> sums;
    using Seg = classification::Segmentation<6, 0>;
    const struct {
        const char* name;
        bool (Seg::*stage)(bool, ProgressRange);
    } stages[] = {{"3_modes", &Seg::watershedFirstAllChannels},
                  {"4_gradients", &Seg::updateGradients},
                  {"5_edge_scale", &Seg::updateEdgeScale},
                  {"6_watershed", &Seg::watershed}};
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<classification::ClassificationState>(nullptr, 1, image);
        zorvec::Variables variables;
        variables.setDefaults(std::max(photo->width, photo->height));
        session->applyVariables(variables);
        state.ResumeTiming();

        StageClock clock;
        classification::texturePass(*session, ProgressRange());
        clock.lap(sums, "0_texture");
        session->globalClassification.classify(ProgressRange());
        clock.lap(sums, "1_classify");
        Seg& seg = session->segmentation;
        bool changed = seg.updateHistograms(ProgressRange());
        clock.lap(sums, "2_histograms");
        for (const auto& s : stages) {
            changed = (seg.*s.stage)(changed, ProgressRange()) || changed;
            clock.lap(sums, s.name);
        }
        classification::partitionStage(*session, 0, ProgressRange());
        clock.lap(sums, "7_partition");
        benchmark::DoNotOptimize(classification::boundaryPolylines(*session));
        clock.lap(sums, "8_polylines");

        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    for (const auto& [name, s] : sums) {
        state.counters[name] = benchmark::Counter(s.first / static_cast<double>(state.iterations()));
        state.counters[name + "_cpu"] = benchmark::Counter(s.second / static_cast<double>(state.iterations()));
    }
}

/** A brush stroke of radius r along a line, as a masked region. */
struct Stroke {
    std::vector<unsigned char> mask;
    ZvRegion region{};

    Stroke(int x0, int y0, int x1, int y1, int r) {
        const int left = std::min(x0, x1) - r, top = std::min(y0, y1) - r;
        const int width = std::abs(x1 - x0) + 2 * r + 1, height = std::abs(y1 - y0) + 2 * r + 1;
        mask.assign(static_cast<std::size_t>(width) * height, 0);
        const float dx = static_cast<float>(x1 - x0), dy = static_cast<float>(y1 - y0);
        const float len2 = dx * dx + dy * dy;
        for (int i = 0; i < height; ++i)
            for (int j = 0; j < width; ++j) {
                const float px = static_cast<float>(left + j - x0), py = static_cast<float>(top + i - y0);
                const float t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0f, 1.0f) : 0.0f;
                const float ex = t * dx - px, ey = t * dy - py;
                mask[static_cast<std::size_t>(i) * width + j] = ex * ex + ey * ey <= static_cast<float>(r * r);
            }
        region = ZvRegion{left, top, width, height, width, ZvStatusBytes, mask.data()};
    }
};

void BM_Stroke(benchmark::State& state, const Photo* photo) {
    zorvec::platform::ScopedProcessorCount threads(static_cast<int>(state.range(0)));
    ZvLibrary* library = ZvInit();
    unsigned char* pixels = const_cast<unsigned char*>(photo->pixels.data());
    ZvSession* session = ZvBeginSession(library, photo->width, photo->height, 4 * photo->width, ZvRgba8, pixels);
    if (!session || ZvAnalyseImage(session, nullptr) != ZvOk) {
        state.SkipWithError("the analysis failed");
        ZvFinish(library);
        return;
    }
    const Stroke keep(600, 400, 700, 520, 12);
    for (auto _ : state) {
        state.PauseTiming();
        ZvImage* status = ZvNewStatusImage(library, photo->width, photo->height, 4 * photo->width, ZvRgba8, pixels);
        ZvBeginUndoStep(session);
        state.ResumeTiming();
        const bool ok =
            ZvSelect(status, 1, session, &keep.region, ZvStatusKeep, 1 | 2 | 4 | 8, 0.0f, nullptr) == ZvOk &&
            ZvAutoComplex(status, session, 0.75f, nullptr) == ZvOk && ZvDespeckleSelection(status, session, 3) == ZvOk;
        state.PauseTiming();
        ZvDeleteStatusImage(status);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the stroke failed");
            break;
        }
    }
    ZvFinish(library);
}

std::vector<std::unique_ptr<Photo>>& photos() {
    static std::vector<std::unique_ptr<Photo>> list;
    return list;
}

/** Registers the benchmarks of every photograph found; reports the rest. */
int registerPhotographs() {
    const std::string folder = photoFolder();
    int missing = 0;
    for (const char* name : kPhotographs) {
        auto photo = std::make_unique<Photo>();
        if (!readPpm(folder + "/" + name + ".ppm", *photo)) {
            std::fprintf(stderr, "bench_photographs: missing %s/%s.ppm\n", folder.c_str(), name);
            ++missing;
            continue;
        }
        const Photo* p = photo.get();
        photos().push_back(std::move(photo));
        const std::string n(name);
        // Wall time with the whole process's CPU time, at each thread count.
        auto add = [&](const char* prefix, auto function, std::initializer_list<int> threads) {
            auto* b = benchmark::RegisterBenchmark((prefix + n).c_str(), function, p);
            for (int t : threads) b->Arg(t);
            b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
        };
        add("BM_Analyse/", BM_Analyse, {1, 2, 8});
        add("BM_AnalyseAfterWideVectorCode/", BM_AnalyseAfterWideVectorCode, {1, 8});
        add("BM_Stages/", BM_Stages, {1, 2, 8});
        add("BM_Stroke/", BM_Stroke, {1, 8});
    }
    if (missing > 0)
        std::fprintf(stderr,
                     "bench_photographs: %d photograph(s) missing; run bench/photos/fetch-photos.sh --convert "
                     "(or set TESSALY_PHOTOS)\n",
                     missing);
    return missing;
}

const int registered = registerPhotographs();

} // namespace
