// What the program does after a keep stroke on an analysed 1280 x 960
// photograph: a flood select (method 3) of a 60-pixel brush stroke, auto
// complex with the medium band width, and despeckle with amount 3; each
// alone and the three together. The analysis is the real one (per-channel
// segmentation and the partition of the global classification) over the
// feature keys of a synthetic photograph with the texture window off.

#include "analysis/GlobalClassification.h"
#include "editing/EditOperations.h"
#include "editing/StatusOperations.h"
#include "session/ClassificationState.h"
#include "support/SyntheticScene.h"
#include "zvtest/AnalysisTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

using classification::ClassificationState;

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr int kBrushRadius = 30;
constexpr float kMediumBand = 0.75f;

/** A sky over a ground, an object of soft-edged overlapping discs, a
 *  striped area, and sensor noise. */
struct AnalysedSession {
    AnalysedSession() : photo(kHeight, kWidth), status(kHeight, kWidth), baseline(kHeight, kWidth) {
        std::mt19937 rng(2718);
        std::normal_distribution<float> noise(0.0f, 3.0f);
        classification::FeatureArray features(kHeight, kWidth);
        // Object parts: centre row, centre column, radius, colour.
        const float parts[4][6] = {{420, 640, 190, 200, 60, 50},
                                   {300, 560, 90, 230, 180, 40},
                                   {560, 760, 110, 150, 40, 90},
                                   {430, 660, 60, 250, 240, 230}};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                float c[3];
                benchsupport::skyOrGround(y, x, 380, c);
                if (y > 700 && x > 900) {
                    const float st = 40.0f * std::sin(2.0f * 3.14159265f * static_cast<float>(x + y) / 9.0f);
                    for (float& v : c) v += st;
                }
                for (const auto& p : parts) {
                    const float d = std::hypot(static_cast<float>(y) - p[0], static_cast<float>(x) - p[1]) / p[2];
                    const float w = std::clamp((1.0f - d) * 12.0f, 0.0f, 1.0f);
                    for (int k = 0; k < 3; ++k) c[k] = (1.0f - w) * c[k] + w * p[3 + k];
                }
                classification::FeatureKey key;
                tamrel::ColourPixel pixel;
                for (int k = 0; k < 3; ++k) {
                    const float v = std::clamp(c[k] + noise(rng), 0.0f, 255.0f);
                    pixel[k] = static_cast<unsigned char>(v);
                }
                pixel[3] = 255;
                for (int k = 0; k < 3; ++k) key[k] = key[k + 3] = pixel[2 - k];
                photo(y, x) = pixel;
                features(y, x) = key;
            }

        state = std::make_unique<ClassificationState>(nullptr, 1, photo);
        zvtest::analyseFeatures(*state, features);

        // The user has already deleted the background along the object's
        // left side and above it.
        baseline = 1;
        for (int y = 150; y < 800; ++y)
            for (int x = 380; x < 446; ++x) baseline(y, x) = 4;
        for (int y = 150; y < 200; ++y)
            for (int x = 380; x < 900; ++x) baseline(y, x) = 4;

        // The keep stroke: a 60-pixel brush along three points inside the object.
        const std::pair<int, int> points[3] = {{380, 560}, {430, 640}, {470, 720}};
        stroke =
            tamrel::IntBox::fromBounds(380 - kBrushRadius, 560 - kBrushRadius, 470 + kBrushRadius, 720 + kBrushRadius);
        mask.resize(static_cast<int>(stroke.rows()), static_cast<int>(stroke.cols()));
        mask.reindexSelf(stroke.lower);
        mask = 0;
        for (int i = 0; i + 1 < 3; ++i) {
            const auto [r0, c0] = points[i];
            const auto [r1, c1] = points[i + 1];
            const int steps = std::max(std::abs(r1 - r0), std::abs(c1 - c0));
            for (int k = 0; k <= steps; ++k) {
                const int pr = r0 + (r1 - r0) * k / steps, pc = c0 + (c1 - c0) * k / steps;
                for (int r = pr - kBrushRadius; r <= pr + kBrushRadius; ++r)
                    for (int c = pc - kBrushRadius; c <= pc + kBrushRadius; ++c)
                        if ((r - pr) * (r - pr) + (c - pc) * (c - pc) <= kBrushRadius * kBrushRadius) mask(r, c) = 1;
            }
        }
    }

    /** Back to the marks before the stroke, with an empty history. */
    void reset() {
        std::memcpy(status.data(), baseline.data(), static_cast<std::size_t>(kWidth) * kHeight);
        state->undoStack.clearUndo();
        state->undoStack.clearRedo();
        state->proposalBox.makeEmpty();
    }

    void select() {
        state->undoStack.beginStep();
        const auto masks = classification::selectionMasks(2, 3, 3);
        classification::selectRegion(*state, stroke, &mask, status, 2, masks.valueMask, 3, masks.testMask, 0,
                                     ProgressRange(), 3);
    }
    void autoComplex() { classification::autoComplex(*state, status, kMediumBand, ProgressRange()); }
    void despeckle() { classification::despeckleSelection(*state, status, 3, ProgressRange()); }

    tamrel::ColourImage photo;
    tamrel::StatusArray status;
    tamrel::StatusArray baseline;
    std::unique_ptr<ClassificationState> state;
    tamrel::IntBox stroke;
    tamrel::StatusArray mask;
};

AnalysedSession& session() {
    static AnalysedSession s;
    return s;
}

void reportProposal(benchmark::State& st, const AnalysedSession& s) {
    st.counters["box_px"] = static_cast<double>(s.state->proposalBox.area());
    st.counters["kept"] = static_cast<double>(blitz::count(s.status == 2));
    st.counters["blend"] = static_cast<double>(blitz::count(s.status == 8));
}

/** Times `timed` from the marks before the stroke, after the untimed `setup`. */
template <class Setup, class Timed>
void runFromBaseline(benchmark::State& st, Setup setup, Timed timed) {
    AnalysedSession& s = session();
    for (auto _ : st) {
        st.PauseTiming();
        s.reset();
        setup(s);
        st.ResumeTiming();
        timed(s);
    }
    reportProposal(st, s);
}

void nothing(AnalysedSession&) {}

void BM_FloodSelectStroke(benchmark::State& st) {
    runFromBaseline(st, nothing, [](AnalysedSession& s) { s.select(); });
}
BENCHMARK(BM_FloodSelectStroke)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AutoComplexAfterStroke(benchmark::State& st) {
    runFromBaseline(
        st, [](AnalysedSession& s) { s.select(); }, [](AnalysedSession& s) { s.autoComplex(); });
}
BENCHMARK(BM_AutoComplexAfterStroke)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DespeckleAfterStroke(benchmark::State& st) {
    runFromBaseline(
        st,
        [](AnalysedSession& s) {
            s.select();
            s.autoComplex();
        },
        [](AnalysedSession& s) { s.despeckle(); });
}
BENCHMARK(BM_DespeckleAfterStroke)->Unit(benchmark::kMillisecond)->UseRealTime();

/** The whole follow-up of a keep stroke, as the program runs it. */
void BM_StrokeWithFollowUps(benchmark::State& st) {
    runFromBaseline(st, nothing, [](AnalysedSession& s) {
        s.select();
        s.autoComplex();
        s.despeckle();
    });
}
BENCHMARK(BM_StrokeWithFollowUps)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
