// zvdev select PHOTO --stroke x1,y1:x2,y2[:...] --brush R --mode keep|delete|blend --method N
//                    [--band X] [--threads N] [--out STATUS.png]
//
// Analyses a photograph, brushes one stroke over it the way the masking
// workspace does (a disc of radius R dragged along the points), and runs the
// follow-ups a keep or delete stroke gets: auto complex with the band factor
// X, then despeckle with amount 3. Prints each step's time and writes the
// status as a picture: keep white, delete black, blend grey, the rest dark
// grey.

#include "args.h"
#include "commands.h"
#include "digest.h"
#include "image_io.h"

#include "core/ProcessorCount.h"
#include "zorvec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Replays one brush stroke on an analysed photograph and reports what it selects. parseStroke
// turns the argument into points, and strokeRegion rasterises them into a byte mask with
// segmentDistance2. runSelect analyses the photograph, applies the mask to the status image and,
// unless the stroke is a blend, runs the follow-ups on the same status. A failing step stops the
// ones after it, and the digest and picture are made only after full success.
const char* const usage =
    "usage: zvdev select PHOTO --stroke x1,y1:x2,y2[:...] --brush R --mode keep|delete|blend --method N\n"
    "                   [--band X] [--threads N] [--out STATUS.png]\n";

struct Point {
    float x, y;
};

// Appends to points, so a second --stroke continues the same polyline. Each part between colons
// needs a comma, so empty text and a trailing colon are refused. A single point is accepted.
bool parseStroke(const std::string& text, std::vector<Point>& points) {
    std::size_t at = 0;
    while (at <= text.size()) {
        // Without a further colon, find returns npos and the minimum turns it into the end of the
        // text, so the last pair needs no special case.
        const std::size_t end = std::min(text.find(':', at), text.size());
        const std::string pair = text.substr(at, end - at);
        const std::size_t comma = pair.find(',');
        if (comma == std::string::npos) return false;
        float x = 0, y = 0;
        if (!zvdev::parseFloat(pair.substr(0, comma).c_str(), -1e6f, 1e6f, x) ||
            !zvdev::parseFloat(pair.substr(comma + 1).c_str(), -1e6f, 1e6f, y))
            return false;
        points.push_back({x, y});
        // After the last pair this is one past the size, which ends the loop.
        at = end + 1;
    }
    return !points.empty();
}

/** Squared distance from (px, py) to the segment a-b. */
float segmentDistance2(float px, float py, const Point& a, const Point& b) {
    // Projects the pixel onto the line through a and b, limits the result to the segment and
    // measures from there. For a = (0,0), b = (10,0) and the pixel (13,4), t drops from 1.3 to 1
    // and the result is 9 + 16 = 25.
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len2 = dx * dx + dy * dy;
    // Two equal points have no direction; t = 0 then gives the distance to that point and avoids
    // dividing by zero.
    float t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float ex = a.x + t * dx - px, ey = a.y + t * dy - py;
    return ex * ex + ey * ey;
}

/** The brush stroke as a masked region: every pixel within radius of the polyline. */
ZvRegion strokeRegion(const std::vector<Point>& points, int radius, std::vector<unsigned char>& mask) {
    // Needs at least one point, which the caller has checked.
    float x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
    for (const Point& p : points) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    // Rounds outwards and adds the radius on each side, so the box holds the whole stroke. One
    // point at x = 10.5 with radius 2 gives left = 8 and width = 11 + 2 - 8 + 1 = 6. The box is
    // not cut to the picture, so left and top can be negative.
    const int left = static_cast<int>(std::floor(x0)) - radius, top = static_cast<int>(std::floor(y0)) - radius;
    const int width = static_cast<int>(std::ceil(x1)) + radius - left + 1;
    const int height = static_cast<int>(std::ceil(y1)) + radius - top + 1;
    mask.assign(static_cast<std::size_t>(width) * height, 0);
    // Squared distances are compared to save the roots. The test includes the rim, so radius 0
    // still marks pixels lying exactly on the line.
    const float r2 = static_cast<float>(radius) * radius;
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            const float px = static_cast<float>(left + j), py = static_cast<float>(top + i);
            bool inside = false;
            for (std::size_t k = 0; k < points.size() && !inside; ++k)
                inside = segmentDistance2(px, py, points[k], points[k + 1 < points.size() ? k + 1 : k]) <= r2;
            mask[static_cast<std::size_t>(i) * width + j] = inside ? 1 : 0;
        }
    // The region points into the caller's mask, which must stay alive and unchanged in size while
    // the region is used.
    return ZvRegion{left, top, width, height, width, ZvStatusBytes, mask.data()};
}

} // namespace

int runSelect(int argc, char** argv) {
    std::string input, out, mode;
    std::vector<Point> points;
    // Zero is a valid radius and method, so -1 marks them as not given. For threads, 0 does that.
    int radius = -1, method = -1, threads = 0;
    float band = 0.75f;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (std::strcmp(argv[i], "--stroke") == 0)
            ok = hasValue && parseStroke(argv[++i], points);
        else if (std::strcmp(argv[i], "--brush") == 0)
            ok = hasValue && zvdev::parseInt(argv[++i], 0, 1000, radius);
        else if (std::strcmp(argv[i], "--mode") == 0)
            ok = hasValue && !(mode = argv[++i]).empty();
        else if (std::strcmp(argv[i], "--method") == 0)
            ok = hasValue && zvdev::parseInt(argv[++i], 0, 3, method);
        else if (std::strcmp(argv[i], "--band") == 0)
            ok = hasValue && zvdev::parseFloat(argv[++i], 0.0f, 100.0f, band);
        else if (std::strcmp(argv[i], "--threads") == 0)
            ok = hasValue && zvdev::parseInt(argv[++i], 1, 1024, threads);
        else if (std::strcmp(argv[i], "--out") == 0)
            ok = hasValue && !(out = argv[++i]).empty();
        else if (input.empty() && argv[i][0] != '-')
            input = argv[i];
        else
            ok = false;
        // The argument named is the option itself if its value is missing, and the value if that
        // was refused, because i advances only when a value exists.
        if (!ok) {
            std::fprintf(stderr, "zvdev select: bad argument '%s'\n%s", argv[i], usage);
            return 2;
        }
    }
    // An unknown or absent mode becomes 0, which the next test refuses together with the other
    // missing arguments.
    const int status = mode == "keep"     ? ZvStatusKeep
                       : mode == "delete" ? ZvStatusDelete
                       : mode == "blend"  ? ZvStatusComplex
                                          : 0;
    if (input.empty() || points.empty() || radius < 0 || method < 0 || status == 0) {
        std::fputs(usage, stderr);
        return 2;
    }

    if (threads > 0) zorvec::platform::setProcessorCountOverride(threads);

    zvdev::PixelBuffer photo;
    std::string error;
    if (!zvdev::loadImage(input, photo, error)) {
        std::fprintf(stderr, "zvdev select: %s\n", error.c_str());
        return 1;
    }
    ZvLibrary* library = ZvInit();
    ZvSession* session = ZvBeginSession(library, photo.width, photo.height, photo.stride, ZvRgba8, photo.bytes.data());
    ZvImage* statusImage =
        session ? ZvNewStatusImage(library, photo.width, photo.height, photo.stride, ZvRgba8, photo.bytes.data())
                : nullptr;
    if (!statusImage) {
        std::fprintf(stderr, "zvdev select: the engine refused the photograph\n");
        ZvFinish(library);
        return 1;
    }
    // The engine call is an argument of step, so it has finished before the body reads the clock.
    // The result is passed through for the caller to test.
    auto step = [](const char* name, ZvResult result, std::chrono::steady_clock::time_point start) {
        std::printf("%-14s %9.1f ms  result %d\n", name, zvdev::millisecondsSince(start), result);
        return result;
    };
    auto start = std::chrono::steady_clock::now();
    ZvResult result = step("analyse", ZvAnalyseImage(session, nullptr), start);
    std::vector<unsigned char> mask;
    // The mask is declared outside so that it lives as long as the stroke that points into it.
    const ZvRegion stroke = strokeRegion(points, radius, mask);
    if (result == ZvOk) {
        // Opened once before the first change; the follow-ups begin no step of their own.
        ZvBeginUndoStep(session);
        start = std::chrono::steady_clock::now();
        // Keep and delete strokes may change undecided pixels and the other class's pixels.
        result = step("select", ZvSelect(statusImage, method, session, &stroke, status, 1 | 2 | 4 | 8, 0.0f, nullptr),
                      start);
    }
    // A blend stroke ends here, without follow-ups.
    if (result == ZvOk && status != ZvStatusComplex) {
        // Kept apart from start, which is reset for each step, so that the total can be printed as
        // well.
        const auto followUps = std::chrono::steady_clock::now();
        start = followUps;
        result = step("auto complex", ZvAutoComplex(statusImage, session, band, nullptr), start);
        start = std::chrono::steady_clock::now();
        if (result == ZvOk) result = step("despeckle", ZvDespeckleSelection(statusImage, session, 3), start);
        std::printf("%-14s %9.1f ms\n", "follow-ups", zvdev::millisecondsSince(followUps));
    }
    int exitCode = result == ZvOk ? 0 : 1;
    if (result == ZvOk) {
        // Starts from the digest of no bytes and chains one row after another. Only the width of
        // each row goes in, so padding at the end of rows cannot affect the value.
        std::uint64_t digest = zvdev::digestBytes(nullptr, 0);
        for (int y = 0; y < statusImage->height; ++y)
            digest = zvdev::digestBytes(statusImage->data + static_cast<std::size_t>(y) * statusImage->stride,
                                        static_cast<std::size_t>(statusImage->width), digest);
        std::printf("status digest %016llx\n", static_cast<unsigned long long>(digest));
    }
    if (result == ZvOk && !out.empty()) {
        zvdev::PixelBuffer picture = zvdev::PixelBuffer::allocate(photo.width, photo.height);
        for (int y = 0; y < photo.height; ++y)
            for (int x = 0; x < photo.width; ++x) {
                // The class is read from the low four bits; higher bits do not affect the picture,
                // though they do enter the digest.
                const int s = statusImage->data[y * statusImage->stride + x] & 15;
                const unsigned char v = s == ZvStatusKeep      ? 255
                                        : s == ZvStatusDelete  ? 0
                                        : s == ZvStatusComplex ? 160
                                                               : 64;
                unsigned char* px = &picture.bytes[static_cast<std::size_t>(y) * picture.stride + 4 * x];
                px[0] = px[1] = px[2] = v;
                px[3] = 255;
            }
        if (zvdev::savePng(out, picture, error)) {
            std::printf("status written to %s\n", out.c_str());
        } else {
            std::fprintf(stderr, "zvdev select: %s\n", error.c_str());
            // The selection itself succeeded, but a picture that was asked for and not written
            // still makes the command fail.
            exitCode = 1;
        }
    }
    ZvFinish(library);
    return exitCode;
}
