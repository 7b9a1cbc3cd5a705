// zvdev photoeval FG:BG [FG:BG ...] [--size WxH] [--formats 1,2,3] [--ratio R] [--save DIR]
//
// Measures the cut-out's quality the way a user meets it: a foreground
// photograph is composited over a background photograph through an alpha the
// tool draws itself (4x4 supersampled): a soft disc with an 8-pixel ramp,
// hair (a disc with 60 curved strands 0.6 to 2 pixels wide, every third half
// transparent) and a veil (a disc with a ring at alpha 0.45). A trimap is
// marked from the known alpha with bands of 3 and 10 pixels; each blend mode
// runs at factors 1 and 2 and in each asked pixel format, beside a plain
// feather of the same trimap. Per row: SAD (/1000) and MSE (x 1000) over the
// band, the share of truly clear band pixels given alpha above 0.1, the share
// of truly opaque band pixels given alpha below 0.5, the share of isolated
// outliers (band pixels whose alpha differs by more than 0.5 from all eight
// neighbours) and the generate time. Photographs larger than the size are
// first reduced by 2, 4 or 8 while they stay large enough, then cut to the
// size around their centre. --ratio sets the blend ratio of the request and of
// its region (0 by default: the colours decide wherever they differ enough).
// With --save, the cut-outs of the first pair in format 1 are written
// composited over blue as DIR/<alpha>-b<band>-f<factor>-<mode>.png.

#include "commands.h"
#include "evaluation.h"
#include "image_io.h"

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

// Builds cut-out problems whose answer is known and prints how far the engine and a plain feather
// miss it. runPhotoEval reads the arguments, crops both photographs with fit, draws each alpha
// from makeShapes and composites the pair through it. The same marks then go to an engine session
// and to the feather, so their rows can be compared. score turns the difference between estimated
// and drawn alpha into one row of figures, while inFormat and FormatBuffer carry pixels in the
// asked format. A session is analysed before its status is set, and both must succeed before a
// mask is generated.
const char* const usage =
    "usage: zvdev photoeval FG:BG [FG:BG ...] [--size WxH] [--formats 1,2,3] [--ratio R] [--save DIR]\n";

/** A drawn alpha: its name and its value at a point (before supersampling). */
struct Shape {
    std::string name;
    // Takes picture coordinates in pixels and returns 0 for clear up to 1 for opaque. Each
    // function holds copies of what it captures, so it stays valid after makeShapes returns.
    std::function<double(double x, double y)> alpha;
};

// Sizes the shapes from the shorter side so that they fit inside the picture. At 256x160, r is
// 51.2 and the longest possible strand ends about 62.7 pixels from the centre, within the 80
// pixels to the nearest edge.
std::vector<Shape> makeShapes(int w, int h) {
    const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) * 0.32;
    std::vector<Shape> shapes;
    // The ramp is centred on radius r: alpha is 0.5 at r, reaches 1 four pixels inside it and 0
    // four pixels outside. With r = 51.2 it runs from 47.2 to 55.2.
    shapes.push_back(
        {"soft", [=](double x, double y) { return clamp01(0.5 + (r - std::hypot(x - cx, y - cy)) / 8.0); }});

    // One curved hair rooted on the core disc. The angle in radians is where it leaves the core;
    // length and halfWidth are in pixels.
    struct Strand {
        double angle, bend, length, halfWidth, opacity;
    };
    std::vector<Strand> strands;
    // The fixed seed and the fixed order of four draws per strand give the same hair on each run,
    // which keeps separate runs comparable. Adding or reordering a draw changes the strands after
    // it.
    std::uint32_t seed = 12345u;
    auto next = [&seed] {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined and is what keeps the
        // sequence going.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 give a value from 0 up to, but not including, 1.
        return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
    };
    const double core = r * 0.7;
    for (int i = 0; i < 60; ++i) {
        Strand s;
        // Each strand has its own slot of a sixtieth of a turn and is shifted by at most half a
        // slot, so the roots stay spread around the disc.
        s.angle = 2 * std::numbers::pi * (i + 0.5 * next()) / 60.0;
        s.bend = (next() - 0.5) * 1.6;            // radians turned over one core radius
        s.length = core * (0.25 + 0.5 * next());  // beyond the core
        s.halfWidth = 0.5 * (0.6 + 1.4 * next()); // 0.6 to 2 pixels wide
        s.opacity = i % 3 == 2 ? 0.5 : 1.0;
        strands.push_back(s);
    }
    shapes.push_back({"hair", [=](double x, double y) {
                          const double d = std::hypot(x - cx, y - cy);
                          // Inside the core the hair is opaque. Returning here also means that the
                          // strand arithmetic below sees a distance beyond the core, so along is
                          // positive.
                          if (d <= core) return 1.0;
                          const double phi = std::atan2(y - cy, x - cx);
                          double a = 0.0;
                          for (const Strand& s : strands) {
                              const double along = d - core;
                              if (along > s.length) continue;
                              // The strand's centre line turns in proportion to the distance from
                              // the core: a bend of 0.8 moves it 0.4 radians after half a core
                              // radius.
                              const double theta = s.angle + s.bend * along / core;
                              // atan2 gives angles from -pi to pi while the strands' angles start
                              // at 0 and grow to a full turn, so the difference is wrapped to the
                              // shortest way round. For phi = -0.1 and theta = 6.2 the raw -6.3
                              // becomes about -0.017, a near hit.
                              const double diff = std::remainder(phi - theta, 2 * std::numbers::pi);
                              // The tangent of the angle between the strand and the radius at this
                              // distance, needed because a bent strand crosses the circle at a
                              // slant.
                              const double slope = d * s.bend / core;
                              // The arc length to the centre line is shortened to the distance
                              // square to the strand; without this, bent strands would come out
                              // too thin. At slope 1.2 an arc of 1.5 pixels is about 0.96 pixels
                              // across.
                              const double across = d * std::abs(diff) / std::sqrt(1 + slope * slope);
                              // Crossing strands take the larger opacity instead of adding up, so
                              // alpha cannot exceed 1.
                              if (across <= s.halfWidth) a = std::max(a, s.opacity);
                          }
                          return a;
                      }});
    shapes.push_back({"veil", [=](double x, double y) {
                          const double d = std::hypot(x - cx, y - cy);
                          // Between 0.55 r and 0.75 r lies a clear gap that separates the opaque
                          // disc from the ring. For r = 51.2 the disc ends at 28.2 and the ring
                          // covers 38.4 to 51.2.
                          if (d <= r * 0.55) return 1.0;
                          if (d >= r * 0.75 && d <= r) return 0.45;
                          return 0.0;
                      }});
    return shapes;
}

// The last three fields first count pixels and are turned into percentages at the end of score.
struct Score {
    double sad = 0, mse = 0, clearHigh = 0, opaqueLow = 0, outliers = 0;
};

// Compares two alphas over the pixels set in band. All three vectors hold w * h entries, row by
// row. If 1000 band pixels are each off by 0.1, sad is 0.1 and mse is 10.
Score score(const std::vector<double>& est, const std::vector<double>& truth, const std::vector<bool>& band, int w,
            int h) {
    Score s;
    double sq = 0;
    int n = 0, clear = 0, opaque = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (!band[i]) continue;
            const double e = est[i] - truth[i];
            s.sad += std::abs(e);
            sq += e * e;
            ++n;
            // Exact comparison works here because sixteen samples of exactly 0 or 1 average to
            // exactly 0 or 1. Pixels in between belong to neither count.
            if (truth[i] <= 0.0) {
                ++clear;
                if (est[i] > 0.1) s.clearHigh += 1;
            }
            if (truth[i] >= 1.0) {
                ++opaque;
                if (est[i] < 0.5) s.opaqueLow += 1;
            }
            // Neighbours are read from the estimate whether or not they lie in the band, so a jump
            // at the band's border counts as well.
            bool isolated = true;
            for (int dy = -1; dy <= 1 && isolated; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    // Clamping keeps the reads inside the picture. On a border pixel at least one
                    // neighbour becomes the pixel itself, with difference 0, so border pixels are
                    // not counted as outliers.
                    const int nx = std::clamp(x + dx, 0, w - 1), ny = std::clamp(y + dy, 0, h - 1);
                    if (std::abs(est[static_cast<std::size_t>(ny) * w + nx] - est[i]) <= 0.5) {
                        isolated = false;
                        break;
                    }
                }
            if (isolated) s.outliers += 1;
        }
    s.sad /= 1000.0;
    // An empty band or an absent class yields 0 instead of a division by zero, so a 0 in a row can
    // also mean that there was nothing to count.
    s.mse = n ? 1000.0 * sq / n : 0.0;
    s.clearHigh = clear ? 100.0 * s.clearHigh / clear : 0.0;
    s.opaqueLow = opaque ? 100.0 * s.opaqueLow / opaque : 0.0;
    s.outliers = n ? 100.0 * s.outliers / n : 0.0;
    return s;
}

/** Reduces a photograph by 2, 4 or 8 while it stays at least w x h, then cuts w x h around its centre. */
bool fit(zvdev::PixelBuffer& photo, int w, int h, zvdev::PixelBuffer& out) {
    // For a 1200x800 photograph and a 256x160 target, f goes to 2 (600x400) and 4 (300x200) and
    // stops, since 150 is below 256. The cut then starts at column 22, row 20.
    int f = 1;
    while (f < 8 && photo.width / (2 * f) >= w && photo.height / (2 * f) >= h) f *= 2;
    zvdev::PixelBuffer reduced = photo;
    if (f > 1) {
        // The reduced size rounds up while the loop's test rounds down, so a reduced photograph is
        // at least as large as the target.
        reduced = zvdev::PixelBuffer::allocate((photo.width + f - 1) / f, (photo.height + f - 1) / f);
        if (ZvScaleImage(reduced.image(), photo.image()) != ZvOk) return false;
    }
    // Catches photographs that were too small from the start, for which f stayed 1. The caller
    // gets false for this and for a failed reduction alike.
    if (reduced.width < w || reduced.height < h) return false;
    out = zvdev::PixelBuffer::allocate(w, h);
    // Rows are copied one at a time because the two buffers differ in width and each has its own
    // stride.
    const int x0 = (reduced.width - w) / 2, y0 = (reduced.height - h) / 2;
    for (int y = 0; y < h; ++y)
        std::memcpy(out.bytes.data() + static_cast<std::size_t>(y) * out.stride,
                    reduced.bytes.data() + static_cast<std::size_t>(y0 + y) * reduced.stride + 4u * x0, 4u * w);
    return true;
}

/** An image in a pixel format over 16-bit aligned storage. */
struct FormatBuffer {
    int width = 0, height = 0, format = ZvRgba8;
    // Storage is in 16-bit words even for the 8-bit format, so one buffer type serves both and the
    // wider formats are correctly aligned.
    std::vector<std::uint16_t> words;
    FormatBuffer(int w, int h, int f) : width(w), height(h), format(f) {
        // Half the byte count gives the words, plus one spare: 64x64 in the 8-bit format takes 256
        // * 64 / 2 + 1 = 8193. The zero fill gives the engine's output a defined start.
        words.assign(static_cast<std::size_t>(stride()) * static_cast<std::size_t>(h) / 2 + 1, 0);
    }
    int stride() const { return width * (format == ZvRgba8 ? 4 : 8); }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words.data()); }
    // The returned image points into words, so this buffer must outlive it and must not be resized
    // meanwhile.
    ZvImage image() { return ZvImage{width, height, stride(), format, bytes()}; }
    // The value that stands for 1.0 in the format. The third format's full value is 32768, not
    // 65535, and inFormat scales to match.
    double full() const { return format == ZvRgba8 ? 255.0 : format == ZvRgba16 ? 65535.0 : 32768.0; }
    double value(int x, int y, int ch) {
        // Counts samples, not bytes, so one index serves both widths. It relies on rows without
        // padding, as stride() gives them.
        const std::size_t i = static_cast<std::size_t>(y) * width * 4 + 4u * x + ch;
        return (format == ZvRgba8 ? bytes()[i] : words[i]) / full();
    }
};

FormatBuffer inFormat(zvdev::PixelBuffer& photo, int format) {
    FormatBuffer out(photo.width, photo.height, format);
    // The factors map 255 onto the format's full value: 255 * 257 = 65535, and 255 * 128.50197 is
    // just above 32768, so that the truncating cast gives 32768 and not 32767.
    const float k = format == ZvRgba16 ? 257.0f : 128.50197f;
    // Copies sample by sample, which needs a photograph whose rows are packed at four bytes per
    // pixel.
    for (std::size_t i = 0; i < photo.bytes.size(); ++i) {
        if (format == ZvRgba8)
            out.bytes()[i] = photo.bytes[i];
        else
            out.words[i] = static_cast<std::uint16_t>(static_cast<float>(photo.bytes[i]) * k);
    }
    return out;
}

} // namespace

// Returns 2 for bad arguments and 1 when a photograph or an engine session cannot be prepared. A
// mask that fails only marks its row as failed, and the run goes on.
int runPhotoEval(int argc, char** argv) {
    int w = 256, h = 160;
    std::vector<int> formats{ZvRgba8};
    std::string saveDir;
    float ratio = 0.0f;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A size that does not parse or lies outside 64 to 2048 makes the whole condition false
        // and ends in the usage message of the last branch.
        if (a == "--size" && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &w, &h) == 2 && w >= 64 && h >= 64 &&
            w <= 2048 && h <= 2048) {
            ++i;
        } else if (a == "--formats" && i + 1 < argc) {
            formats.clear();
            // Picks out the digits 1 to 3 and skips other characters, so "1,3" and "13" mean the
            // same. The order is kept, and the first format is the one under which the feather is
            // listed.
            for (const char* p = argv[++i]; *p; ++p)
                if (*p >= '1' && *p <= '3') formats.push_back(*p - '0');
            if (formats.empty()) {
                std::fprintf(stderr, "%s", usage);
                return 2;
            }
        } else if (a == "--ratio" && i + 1 < argc) {
            char* end = nullptr;
            ratio = std::strtof(argv[++i], &end);
            // Refuses text without a number and text after the number. The range test is written
            // negated so that NaN, which fails each comparison, is refused too.
            if (end == argv[i] || *end != '\0' || !(ratio >= 0.0f && ratio <= 1.0f)) {
                std::fprintf(stderr, "zvdev photoeval: --ratio takes a number from 0 to 1\n");
                return 2;
            }
        } else if (a == "--save" && i + 1 < argc) {
            saveDir = argv[++i];
        } else if (a.rfind("--", 0) != 0 && a.find(':') != std::string::npos) {
            // Splits at the first colon, so the foreground's path cannot contain one.
            pairs.emplace_back(a.substr(0, a.find(':')), a.substr(a.find(':') + 1));
        } else {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
    }
    if (pairs.empty()) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }

    const char* modeNames[] = {"feather", "octaves", "membrane", "bp"};
    // Indexed together with modeNames. The feather's entry is a filler, as it does not reach the
    // engine; the 0 for octaves means that no region is sent.
    const unsigned char modeCodes[] = {0, 0, 3, 1};
    const std::vector<Shape> shapes = makeShapes(w, h);

    std::printf("%-22s %-5s %-4s %-3s %-3s %-9s %8s %8s %7s %7s %7s %8s\n", "pair", "alpha", "band", "f", "fmt", "mode",
                "SAD", "MSE", "clr>.1%", "opq<.5%", "isol%", "ms");
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        zvdev::PixelBuffer fgFull, bgFull, fg, bg;
        if (!zvdev::loadImageFor("photoeval", pairs[p].first, fgFull) ||
            !zvdev::loadImageFor("photoeval", pairs[p].second, bgFull))
            return 1;
        if (!fit(fgFull, w, h, fg) || !fit(bgFull, w, h, bg)) {
            std::fprintf(stderr, "zvdev photoeval: a photograph of the pair %zu is smaller than %dx%d\n", p + 1, w, h);
            return 1;
        }
        auto baseName = [](const std::string& path) {
            // Without a slash, find_last_of returns npos and adding 1 wraps to 0, which keeps the
            // whole name. The name then ends at its first dot.
            std::string b = path.substr(path.find_last_of('/') + 1);
            return b.substr(0, b.find('.'));
        };
        const std::string pairName = baseName(pairs[p].first) + "/" + baseName(pairs[p].second);

        for (const Shape& shape : shapes) {
            std::vector<double> truth(static_cast<std::size_t>(w) * h);
            zvdev::PixelBuffer photo = zvdev::PixelBuffer::allocate(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double a = 0;
                    // Sixteen samples at offsets 0.125, 0.375, 0.625 and 0.875 each way, averaged
                    // into the pixel's coverage. This gives thin strands and hard disc edges their
                    // fractional alpha.
                    for (int sy = 0; sy < 4; ++sy)
                        for (int sx = 0; sx < 4; ++sx) a += shape.alpha(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
                    a /= 16;
                    const std::size_t i = static_cast<std::size_t>(y) * w + x;
                    truth[i] = a;
                    // Indexing by 4 * i relies on packed rows in all three buffers. Rounding
                    // instead of truncating keeps the mix from darkening by up to one level.
                    for (int ch = 0; ch < 3; ++ch)
                        photo.bytes[4 * i + ch] = static_cast<unsigned char>(
                            std::lround(a * fg.bytes[4 * i + ch] + (1 - a) * bg.bytes[4 * i + ch]));
                    photo.bytes[4 * i + 3] = 255;
                }
            std::vector<bool> partial(truth.size());
            // Only pixels strictly between clear and opaque count as partial, so the veil's whole
            // ring is partial and not just its edges.
            for (std::size_t i = 0; i < truth.size(); ++i) partial[i] = truth[i] > 0.0 && truth[i] < 1.0;
            const std::vector<double> toPartial = distanceFrom(partial, w, h);

            for (int band : {3, 10}) {
                std::vector<unsigned char> trimap(truth.size());
                for (std::size_t i = 0; i < truth.size(); ++i)
                    trimap[i] = toPartial[i] <= band ? ZvStatusUndecided
                                : truth[i] >= 1.0    ? ZvStatusKeep
                                                     : ZvStatusDelete;
                for (int factor : {1, 2}) {
                    // Rounds up so that a last odd row or column still gets a cell: 257 pixels at
                    // factor 2 give 129 cells.
                    const int gw = (w + factor - 1) / factor, gh = (h + factor - 1) / factor;
                    zvdev::PixelBuffer grid = photo;
                    if (factor > 1) {
                        grid = zvdev::PixelBuffer::allocate(gw, gh);
                        if (ZvScaleImage(grid.image(), photo.image()) != ZvOk) {
                            std::fprintf(stderr, "zvdev photoeval: cannot reduce the photograph\n");
                            return 1;
                        }
                    }
                    // The trimap is brought to the grid and then read back per pixel. The feather
                    // and the score therefore use the marks as the engine gets them, not the finer
                    // trimap.
                    std::vector<unsigned char> cells = zvdev::gridCells(trimap, w, h, factor);
                    const zvdev::PixelMarks marks = zvdev::pixelMarks(cells, w, h, factor);
                    const std::vector<bool>& unknown = marks.unknown;
                    const std::vector<bool>& keep = marks.keep;
                    const std::vector<bool>& del = marks.del;

                    ZvLibrary* library = ZvInit();
                    ZvSession* session = ZvBeginSession(library, gw, gh, grid.stride, ZvRgba8, grid.bytes.data());
                    ZvImage* status = ZvNewStatusImage(library, gw, gh, grid.stride, ZvRgba8, grid.bytes.data());
                    const ZvRegion whole{0, 0, gw, gh, gw, ZvStatusBytes, cells.data()};
                    // The order matters: the tests stop at the first failure, so analysis runs
                    // only with a session and a status image, and marks are set only after
                    // analysis.
                    if (!session || !status || ZvAnalyseImage(session, quietProgress) != ZvOk ||
                        ZvSetStatus(status, session, &whole) != ZvOk) {
                        std::fprintf(stderr, "zvdev photoeval: cannot analyse or mark '%s'\n", shape.name.c_str());
                        if (library) ZvFinish(library);
                        return 1;
                    }
                    for (int format : formats)
                        for (int m = 0; m < 4; ++m) {
                            if (m == 0 && format != formats.front()) continue; // the feather has no format
                            std::vector<double> est(truth.size());
                            FormatBuffer out(w, h, format);
                            bool ok = true;
                            // The measured time covers converting the source to the format and
                            // reading the alpha back, besides the engine call itself.
                            const auto start = std::chrono::steady_clock::now();
                            if (m == 0) {
                                const std::vector<double> dk = distanceFrom(keep, w, h), dd = distanceFrom(del, w, h);
                                // Marked pixels keep their value; an undecided one gets its
                                // relative distance from the deleted side. With 3 pixels to delete
                                // and 9 to keep, alpha is 3 / 12 = 0.25.
                                for (std::size_t i = 0; i < truth.size(); ++i)
                                    est[i] = keep[i] ? 1.0 : del[i] ? 0.0 : dd[i] / (dd[i] + dk[i]);
                            } else {
                                FormatBuffer source = inFormat(photo, format);
                                ZvMaskRegion region{};
                                // The region spans the whole grid and carries no mask bytes. It is
                                // measured in grid cells, while source and output are full size.
                                region.shape = ZvRegion{0, 0, gw, gh, 0, ZvStatusBytes, nullptr};
                                region.mode = modeCodes[m];
                                region.parameter1 = region.parameter2 = 0.5f;
                                region.blendRatio = ratio; // a region carries its own ratio
                                const bool withRegion = modeCodes[m] != 0;
                                ok = ZvGenerateMask(nullptr, session, out.image(), source.image(), status, nullptr, 0,
                                                    0.0f, ratio, withRegion ? &region : nullptr,
                                                    withRegion ? 1 : 0) == ZvOk;
                                for (int y = 0; y < h; ++y)
                                    for (int x = 0; x < w; ++x)
                                        est[static_cast<std::size_t>(y) * w + x] = out.value(x, y, 3);
                            }
                            const double ms =
                                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                                    .count();
                            // Scored over the pixels the marks leave undecided, the same set for
                            // each mode and format of this factor.
                            const Score s = score(est, truth, unknown, w, h);
                            if (ok)
                                std::printf("%-22s %-5s %-4d %-3d %-3d %-9s %8.3f %8.2f %7.2f %7.2f %7.2f %8.1f\n",
                                            pairName.c_str(), shape.name.c_str(), band, factor, format, modeNames[m],
                                            s.sad, s.mse, s.clearHigh, s.opaqueLow, s.outliers, ms);
                            else
                                std::printf("%-22s %-5s %-4d %-3d %-3d %-9s %8s\n", pairName.c_str(),
                                            shape.name.c_str(), band, factor, format, modeNames[m], "failed");
                            // The feather runs only under the first listed format, so its picture
                            // is written only when the 8-bit format comes first.
                            if (!saveDir.empty() && p == 0 && format == ZvRgba8 && ok) {
                                // Over blue: the feather shows the photograph's own colours.
                                zvdev::PixelBuffer over = zvdev::PixelBuffer::allocate(w, h);
                                const double blue[3] = {1.0, 0.0, 0.0};
                                for (int y = 0; y < h; ++y)
                                    for (int x = 0; x < w; ++x) {
                                        const std::size_t i = static_cast<std::size_t>(y) * w + x;
                                        const double a = est[i];
                                        for (int ch = 0; ch < 3; ++ch) {
                                            // The engine's colour is mixed by alpha here, so it is
                                            // taken as not yet multiplied by alpha.
                                            const double c =
                                                m == 0 ? photo.bytes[4 * i + ch] / 255.0 : out.value(x, y, ch);
                                            over.bytes[4 * i + ch] = static_cast<unsigned char>(
                                                std::lround(255.0 * clamp01(a * c + (1 - a) * blue[ch])));
                                        }
                                        over.bytes[4 * i + 3] = 255;
                                    }
                                std::string error;
                                const std::string path = saveDir + "/" + shape.name + "-b" + std::to_string(band) +
                                                         "-f" + std::to_string(factor) + "-" + modeNames[m] + ".png";
                                // A picture that cannot be written is reported, and the evaluation
                                // continues with its exit code unchanged.
                                if (!zvdev::savePng(path, over, error))
                                    std::fprintf(stderr, "zvdev photoeval: %s\n", error.c_str());
                            }
                        }
                    // Each factor opens its own library because the grid's size and marks change
                    // with it, and closes it before the next one.
                    ZvFinish(library);
                }
            }
        }
    }
    return 0;
}
