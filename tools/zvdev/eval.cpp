// zvdev eval [--size WxH]
//
// Measures the cut-out's quality on synthetic photograph-like cases whose
// alpha is known: a textured foreground composited over a textured
// background through a hard edge, soft ramps of 2 to 15 pixels, thin strands
// and a hole. A trimap is marked from the known alpha; each blend mode runs at
// factors 1 and 2, and the table gives SAD (sum of absolute alpha errors /
// 1000), MSE (mean squared alpha error over the undecided pixels, x 1000) and
// the generate-mask time, beside a plain feather of the same trimap.

#include "commands.h"
#include "evaluation.h"

#include "zorvec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

using zvdev::clamp01;
using zvdev::distanceFrom;
using zvdev::quietProgress;

// Builds pictures from a known alpha, lets the engine recover that alpha, and prints one table row
// for each colour scheme, case, factor and mode. For each picture a trimap is derived from the
// truth and reduced to the grid; a fresh session is analysed and marked once, and the engine's
// three blends then share it. The feather needs no engine call and serves as the baseline. Marks
// are expanded back from the grid to full size, so the feather and the scores use the same
// undecided area that the engine was given.
const char* const usage = "usage: zvdev eval [--size WxH]\n";

/** A small deterministic texture value in [-1, 1]. */
double texture(int x, int y, int seed) {
    // Hashes position and seed so that repeated runs see identical pixels. The unsigned products
    // wrap on overflow, which is well defined and part of the mixing.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u +
                      static_cast<std::uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // The low 16 bits, 0 to 65535, map onto -1 to 1. The weights 0.35 and 0.65 add up to 1, so the
    // sum with the smooth wave stays in that range too.
    const double fine = static_cast<double>(h & 0xFFFF) / 32767.5 - 1.0;
    const double coarse = std::sin(x * 0.11 + seed) * std::cos(y * 0.07 - seed);
    return 0.35 * fine + 0.65 * coarse;
}

struct Colours {
    const char* name;
    double fg[3], bg[3]; // blue, green, red
};

/** One case: its name and its true alpha at a pixel (centre at cx, cy). */
struct Case {
    std::string name;
    std::function<double(double x, double y)> alpha;
};

// The shapes are centred and sized from the shorter side: 320 x 240 gives a centre of (160, 120)
// and r = 72. The functions capture these numbers by value, so they stay valid after this returns.
std::vector<Case> makeCases(int w, int h) {
    const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) * 0.3;
    std::vector<Case> cases;
    // Falls from 1 to 0 across one pixel: with r = 72, alpha is 1 at distance 71.5, 0.5 at 72 and
    // 0 at 72.5.
    cases.push_back({"hard edge", [=](double x, double y) { return clamp01(r - std::hypot(x - cx, y - cy) + 0.5); }});
    // Spreads the fall over ramp pixels centred on r: a ramp of 10 with r = 72 reaches 1 at
    // distance 67 and 0 at 77.
    for (int ramp : {2, 5, 10, 15})
        cases.push_back({"ramp " + std::to_string(ramp),
                         [=](double x, double y) { return clamp01(0.5 + (r - std::hypot(x - cx, y - cy)) / ramp); }});
    cases.push_back({"strands", [=](double x, double y) {
                         const double d = std::hypot(x - cx, y - cy);
                         double a = clamp01(r * 0.8 - d + 0.5);
                         // Twelve thin strands reaching out to 1.4 r, 1.5 pixels wide.
                         const double angle = std::atan2(y - cy, x - cx);
                         const double step = 2 * std::numbers::pi / 12;
                         // Rounds the pixel's angle to the closest of the twelve directions, 30
                         // degrees apart, so one strand is tested per pixel. The sine then gives
                         // the distance at right angles to that strand.
                         const double nearest = std::round(angle / step) * step;
                         const double across = std::abs(d * std::sin(angle - nearest));
                         // A strand is opaque up to 0.25 pixels from its middle line and gone at
                         // 1.25; the half-alpha points at 0.75 on either side make the width 1.5.
                         // The maximum merges it with the central disc.
                         if (d < r * 1.4 && std::cos(angle - nearest) > 0) a = std::max(a, clamp01(1.25 - across));
                         return a;
                     }});
    cases.push_back({"hole", [=](double x, double y) {
                         const double d = std::hypot(x - cx, y - cy);
                         // The smaller alpha wins, which leaves a ring. With r = 72 the inner edge
                         // is centred at 28.8 and rises from 0 at 27.3 to 1 at 30.3.
                         return std::min(clamp01(r - d + 0.5), clamp01(0.5 + (d - r * 0.4) / 3.0));
                     }});
    return cases;
}

/** A 4-byte image (blue, green, red, alpha), rows packed. */
struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    // Starting with 4ull makes the product 64 bits wide before the sizes are multiplied in.
    Picture(int width, int height) : w(width), h(height), px(4ull * width * height, 0) {}
    unsigned char* at(int x, int y) { return &px[(static_cast<std::size_t>(y) * w + x) * 4]; }
    ZvImage image() { return ZvImage{w, h, 4 * w, ZvRgba8, px.data()}; }
};

struct Score {
    double sad = 0, mse = 0, ms = 0;
    bool ok = true;
};

/** Errors of an estimated alpha (0..1 per pixel) against the truth. */
Score score(const std::vector<double>& estimate, const std::vector<double>& truth, const std::vector<bool>& unknown) {
    Score s;
    double sq = 0;
    int n = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const double e = estimate[i] - truth[i];
        // Summed over all pixels, so damage to areas marked keep or delete counts here, while the
        // squared error below covers the undecided ones. An error of 0.2 on 500 pixels gives a SAD
        // of 0.1.
        s.sad += std::abs(e);
        if (unknown[i]) {
            sq += e * e;
            ++n;
        }
    }
    s.sad /= 1000.0;
    // Without undecided pixels the mean is reported as 0 instead of dividing by zero.
    s.mse = n ? 1000.0 * sq / n : 0.0;
    return s;
}

} // namespace

int runEval(int argc, char** argv) {
    int w = 320, h = 240;
    for (int i = 1; i < argc; ++i) {
        // Both numbers must parse and lie within 32 to 4096; otherwise the usage text is printed
        // and the exit code is 2.
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &w, &h) == 2 &&
            w >= 32 && h >= 32 && w <= 4096 && h <= 4096) {
            ++i;
        } else {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
    }

    // The channel gaps between foreground and background are 130, 10 and 150 in the first scheme
    // but 25, 5 and 15 in the second, where texture of up to 30 either way makes the two overlap.
    const Colours schemes[] = {
        {"distinct", {40, 120, 200}, {170, 110, 50}},
        {"similar", {70, 110, 150}, {95, 115, 135}},
    };
    const char* modeNames[] = {"feather", "octaves", "membrane", "bp"};
    // Runs parallel to modeNames. The feather's entry is not read, and 0 for octaves means that no
    // region is passed.
    const unsigned char modeCodes[] = {0, 0, 3, 1};

    std::printf("%-9s %-10s %-6s %-9s %10s %10s %9s\n", "colours", "case", "factor", "mode", "SAD", "MSE", "ms");
    for (const Colours& scheme : schemes) {
        for (const Case& c : makeCases(w, h)) {
            // The truth and the photograph.
            std::vector<double> truth(static_cast<std::size_t>(w) * h);
            Picture photo(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double a = c.alpha(x + 0.5, y + 0.5);
                    truth[static_cast<std::size_t>(y) * w + x] = a;
                    unsigned char* p = photo.at(x, y);
                    for (int ch = 0; ch < 3; ++ch) {
                        // Seeds 1 to 3 for the foreground and 7 to 9 for the background give each
                        // channel of each layer its own texture.
                        const double f = scheme.fg[ch] + 30 * texture(x, y, 1 + ch);
                        const double b = scheme.bg[ch] + 30 * texture(x, y, 7 + ch);
                        p[ch] = static_cast<unsigned char>(std::lround(std::clamp(a * f + (1 - a) * b, 0.0, 255.0)));
                    }
                    p[3] = 255;
                }
            // Trimap: undecided within 4 pixels of any partial or boundary pixel.
            std::vector<bool> partial(truth.size());
            for (std::size_t i = 0; i < truth.size(); ++i) partial[i] = truth[i] > 0.0 && truth[i] < 1.0;
            const std::vector<double> toPartial = distanceFrom(partial, w, h);
            std::vector<unsigned char> trimap(truth.size());
            // The distance test comes first, so solid pixels near an edge become undecided too:
            // one 4 pixels straight across from a partial pixel is undecided, one 5 pixels away is
            // marked.
            for (std::size_t i = 0; i < truth.size(); ++i)
                trimap[i] = toPartial[i] <= 4.0 ? ZvStatusUndecided : truth[i] >= 1.0 ? ZvStatusKeep : ZvStatusDelete;

            for (int factor : {1, 2}) {
                const int gw = (w + factor - 1) / factor, gh = (h + factor - 1) / factor;
                Picture grid(gw, gh);
                if (factor == 1)
                    grid = photo;
                else if (ZvScaleImage(grid.image(), photo.image()) != ZvOk) {
                    std::fprintf(stderr, "zvdev eval: cannot reduce the photograph\n");
                    return 1;
                }
                std::vector<unsigned char> cells = zvdev::gridCells(trimap, w, h, factor);
                // At factor 2 a mixed block turns wholly undecided, so this area can be larger
                // than in the trimap.
                const zvdev::PixelMarks marks = zvdev::pixelMarks(cells, w, h, factor);
                const std::vector<bool>& unknown = marks.unknown;
                const std::vector<bool>& keep = marks.keep;
                const std::vector<bool>& del = marks.del;

                // Started anew for every factor, so no engine state carries over from one
                // measurement to the next.
                ZvLibrary* library = ZvInit();
                ZvSession* session = ZvBeginSession(library, gw, gh, 4 * gw, ZvRgba8, grid.px.data());
                ZvImage* status = ZvNewStatusImage(library, gw, gh, 4 * gw, ZvRgba8, grid.px.data());
                const ZvRegion whole{0, 0, gw, gh, gw, ZvStatusBytes, cells.data()};
                // The order matters: the tests stop at the first failure, so analysis needs both
                // objects and the status is set after a successful analysis.
                if (!session || !status || ZvAnalyseImage(session, quietProgress) != ZvOk ||
                    ZvSetStatus(status, session, &whole) != ZvOk) {
                    std::fprintf(stderr, "zvdev eval: cannot analyse or mark the case '%s'\n", c.name.c_str());
                    if (library) ZvFinish(library);
                    return 1;
                }

                for (int m = 0; m < 4; ++m) {
                    std::vector<double> estimate(truth.size());
                    Score s;
                    // Analysis is already done and not counted. For engine modes the span includes
                    // allocating the result and copying out its alpha; for the feather it includes
                    // both distance maps.
                    const auto start = std::chrono::steady_clock::now();
                    if (m == 0) {
                        // The plain feather: the share of the way from delete to keep.
                        const std::vector<double> dk = distanceFrom(keep, w, h), dd = distanceFrom(del, w, h);
                        // An undecided pixel 3 from delete and 1 from keep gets 3 / (3 + 1) =
                        // 0.75. Its distances are at least 1, so the divisor cannot be zero.
                        for (std::size_t i = 0; i < truth.size(); ++i)
                            estimate[i] = keep[i] ? 1.0 : del[i] ? 0.0 : dd[i] / (dd[i] + dk[i]);
                    } else {
                        Picture out(w, h);
                        ZvMaskRegion region{};
                        region.shape = ZvRegion{0, 0, gw, gh, 0, ZvStatusBytes, nullptr};
                        region.mode = modeCodes[m];
                        region.parameter1 = region.parameter2 = 0.5f;
                        const bool withRegion = modeCodes[m] != 0;
                        const ZvResult r =
                            ZvGenerateMask(nullptr, session, out.image(), photo.image(), status, nullptr, 0, 0.0f, 0.0f,
                                           withRegion ? &region : nullptr, withRegion ? 1 : 0);
                        // A failing mode prints a failed row and the run goes on with the next
                        // one.
                        s.ok = r == ZvOk;
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x)
                                estimate[static_cast<std::size_t>(y) * w + x] = out.at(x, y)[3] / 255.0;
                    }
                    const double ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                    const Score e = score(estimate, truth, unknown);
                    if (s.ok)
                        std::printf("%-9s %-10s %-6d %-9s %10.3f %10.3f %9.2f\n", scheme.name, c.name.c_str(), factor,
                                    modeNames[m], e.sad, e.mse, ms);
                    else
                        std::printf("%-9s %-10s %-6d %-9s %10s %10s %9.2f\n", scheme.name, c.name.c_str(), factor,
                                    modeNames[m], "failed", "-", ms);
                }
                ZvFinish(library);
            }
        }
    }
    return 0;
}
