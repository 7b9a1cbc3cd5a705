/*
 * Redraws the alpha of an output image along polylines, as a soft edge that is opaque on the side
 * to keep and clear on the other. For each stroke applyEdgeStrokes first finds the keep side from
 * the status grid, then records signed distances to its segments and corners in one map shared by
 * all strokes, where the nearest line wins. Only then are the touched pixels written, with colour
 * from the source and alpha from the distance. The caps at open ends come last, because they fade
 * into what the output already holds. Points are (row, column) in output pixels; dividing them by
 * the scale gives status cells.
 */
#include "matting/EdgeStrokes.h"

#include "matting/BlendFormat.h"
#include "zorvec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace tamrel::matting {

namespace {

float dot(const StrokePoint& a, const StrokePoint& b) { return a[0] * b[0] + a[1] * b[1]; }
float length(const StrokePoint& a) { return std::sqrt(dot(a, a)); }
// A quarter turn of d: (0, 1), along a row, becomes (-1, 0), towards lower rows. The sign of each
// stored distance rests on this orientation.
StrokePoint normalOf(const StrokePoint& d) { return StrokePoint(-d[1], d[0]); }
// Distances are measured from pixel centres, so pixel (3, 5) stands at (3.5, 5.5).
StrokePoint centreOf(int row, int col) {
    return StrokePoint(static_cast<float>(row) + 0.5f, static_cast<float>(col) + 0.5f);
}

/** Truncation toward zero of a coordinate. Host points may be anything: values
 *  beyond any image (or NaN) become far-away coordinates that box arithmetic
 *  can still grow without overflow. */
int truncated(float v) {
    constexpr float limit = static_cast<float>(1 << 28);
    // Written as a negation so that NaN, which fails every comparison, is caught here before the
    // cast, where it would be undefined behaviour.
    if (!(v >= -limit)) return -(1 << 28);
    if (v > limit) return 1 << 28;
    return static_cast<int>(v);
}

/** The box of two points (truncated) grown by g on every side. */
IntBox grownBoxOf(const StrokePoint& a, const StrokePoint& b, int g) {
    IntBox box(IntBox::Point(truncated(a[0]), truncated(a[1])), IntBox::Point(truncated(b[0]), truncated(b[1])));
    return IntBox::fromBounds(box.lower[0] - g, box.lower[1] - g, box.upper[0] + g, box.upper[1] + g);
}

/** Clips the segment a-b to the box lower..upper (inclusive, per
 *  coordinate), computing in double. A segment inside the box is left
 *  exactly as it is. False when no part of it lies in the box or a
 *  coordinate is not finite (such a segment draws nothing). */
bool clipSegment(StrokePoint& a, StrokePoint& b, const IntBox& limit) {
    bool inside = true;
    for (int k = 0; k < 2; ++k) {
        if (!std::isfinite(a[k]) || !std::isfinite(b[k])) return false;
        const float lo = static_cast<float>(limit.lower[k]), hi = static_cast<float>(limit.upper[k]);
        if (a[k] < lo || a[k] > hi || b[k] < lo || b[k] > hi) inside = false;
    }
    if (inside) return true;
    // The part inside the box is the range t0..t1 of a + t (b - a), narrowed by one coordinate at
    // a time. Columns -10 to 30 against limits 0..20 give t from 0.25 to 0.75, hence columns 0 to
    // 20.
    double t0 = 0.0, t1 = 1.0;
    const double d[2] = {static_cast<double>(b[0]) - a[0], static_cast<double>(b[1]) - a[1]};
    for (int k = 0; k < 2; ++k) {
        const double lo = limit.lower[k], hi = limit.upper[k];
        // A segment parallel to this pair of sides would divide by zero; it lies either wholly
        // between them or wholly outside.
        if (d[k] == 0.0) {
            if (a[k] < lo || a[k] > hi) return false;
            continue;
        }
        double ta = (lo - a[k]) / d[k], tb = (hi - a[k]) / d[k];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) return false;
    }
    // Both ends are computed before either is stored, since the second still needs the original a.
    const StrokePoint from(static_cast<float>(a[0] + t0 * d[0]), static_cast<float>(a[1] + t0 * d[1]));
    const StrokePoint to(static_cast<float>(a[0] + t1 * d[0]), static_cast<float>(a[1] + t1 * d[1]));
    a = from;
    b = to;
    return true;
}

/** The box strokes are clipped to: a domain grown by its larger side and a
 *  margin. Strokes inside it are drawn exactly as given; longer ones are cut
 *  to it, so that the work and the float arithmetic stay bounded by the
 *  grid's size however far the host's points lie. */
IntBox strokeLimit(const IntBox& domain, int margin) {
    // A domain of rows 0..99 and columns 0..199 with margin 5 grows by 207, to rows -207..306 and
    // columns -207..406. The sums use 64 bits so that they cannot overflow before being clamped to
    // the range of truncated.
    const long long grow = std::max(domain.rows(), domain.cols()) + static_cast<long long>(margin) + 2;
    auto bounded = [](long long v) { return static_cast<int>(std::clamp(v, -(1LL << 28), 1LL << 28)); };
    return IntBox::fromBounds(bounded(domain.lower[0] - grow), bounded(domain.lower[1] - grow),
                              bounded(domain.upper[0] + grow), bounded(domain.upper[1] + grow));
}

int magnitude(int q) { return std::abs(q); }

/** Stores q at p when it is nearer the line than what p holds. The value is
 *  kept within ±32767: −32768 means "no value" and +32768 does not fit. */
void storeDistance(StrokeDistanceMap& map, int row, int col, int q, short none, StrokeTouchedList& touched) {
    q = std::clamp(q, -32767, 32767);
    short& m = map(row, col);
    // An empty pixel holds -32768, whose magnitude as an int is 32768 and so exceeds any clamped
    // q: the first distance is always accepted. On a tie the earlier value stays.
    if (magnitude(q) >= magnitude(m)) return;
    // q can never equal the empty value, so a pixel enters the list once, however many segments
    // reach it.
    if (m == none) touched.push_back(blitz::TinyVector<int, 2>(row, col));
    m = static_cast<short>(q);
}

// The reach is at least the width and is widened to two grid cells along the rows, but never past
// four widths: w = 1 with s0 = 3 gives 4, w = 5 with s0 = 2 gives 5. A zero width gives 0, and
// nothing is drawn.
float strokeRadius(float w, float s0) { return std::min(4.0f * w, std::max(w, 2.0f * s0)); }

/** +1 when the keep side lies along the stroke's left normal, −1 when
 *  opposite, 0 when no probe found it. */
int findKeepSide(const EdgeStroke& stroke, const BlendScale& scale, const StatusArray& status) {
    const std::vector<StrokePoint>& p = stroke.points;
    const std::size_t n = p.size();
    // The longest segment is taken to probe from. The stroke must have at least two points, which
    // applyEdgeStrokes checks before calling.
    std::size_t longest = 1;
    float best = -1.0f;
    for (std::size_t i = 1; i < n; ++i) {
        const StrokePoint d = p[i] - p[i - 1];
        const float l2 = dot(d, d);
        if (l2 > best) {
            best = l2;
            longest = i;
        }
    }
    StrokePoint a(p[longest - 1][0] / scale[0], p[longest - 1][1] / scale[1]);
    StrokePoint b(p[longest][0] / scale[0], p[longest][1] / scale[1]);
    // Clipping also drops segments that are not finite, so the midpoint stays bounded and the
    // probes below are sure to leave the grid at some point.
    if (!clipSegment(a, b, strokeLimit(IntBox::domainOf(status), 0))) return 0;
    if (a[0] == b[0] && a[1] == b[1]) return 0;
    const StrokePoint mid((a[0] + b[0]) / 2.0f, (a[1] + b[1]) / 2.0f);
    const StrokePoint dir = b - a;
    const float dl = length(dir);
    const StrokePoint m(-dir[1] / dl, dir[0] / dl);

    const IntBox domain = IntBox::domainOf(status);
    auto keep = [&](int r, int c) { return (status(r, c) & ZvStatusKeep) != 0; };
    auto del = [&](int r, int c) { return (status(r, c) & ZvStatusDelete) != 0; };
    // Probes both sides of the midpoint at 1.5, 2.5, 3.5 cells and so on. The first distance at
    // which the marks tell the sides apart decides; equal marks on both sides move the search
    // outward until both probes are off the grid.
    for (float t = 1.5f;; t += 1.0f) {
        const int p0 = truncated(mid[0] + t * m[0]), p1 = truncated(mid[1] + t * m[1]);
        const int q0 = truncated(mid[0] - t * m[0]), q1 = truncated(mid[1] - t * m[1]);
        const bool plusIn = domain.contains(p0, p1), minusIn = domain.contains(q0, q1);
        int side = 0;
        if (!plusIn && !minusIn) return 0;
        if (!plusIn) {
            // With one probe off the grid the other decides alone: a keep mark there makes it the
            // keep side, a delete mark makes the opposite side the keep side.
            side = keep(q0, q1) ? -1 : del(q0, q1) ? 1 : 0;
        } else if (!minusIn) {
            side = keep(p0, p1) ? 1 : del(p0, p1) ? -1 : 0;
        } else {
            const bool pk = keep(p0, p1), pd = del(p0, p1), mk = keep(q0, q1), md = del(q0, q1);
            // A keep mark on the plus side is tested first, so it outweighs a delete mark on the
            // same cell.
            if (pk && !mk)
                side = 1;
            else if (pd && !md)
                side = -1;
            else if (mk && !pk)
                side = -1;
            else if (md && !pd)
                side = 1;
        }
        if (side != 0) return side;
    }
}

} // namespace

// u must have unit length, v is the offset from the segment's start, and n sets which side counts
// as positive. With u = (0, 1), n = (1, 0) and len = 10, v = (2, 3) gives 2, while v = (2, -1)
// lies before the start and gives the largest float, which fails every radius test.
float segmentDistance(const StrokePoint& u, const StrokePoint& n, const StrokePoint& v, float len) {
    const float b = dot(u, v);
    if (b < 0.0f || b > len) return std::numeric_limits<float>::max();
    return dot(n, v);
}

void drawStrokeJoin(StrokeDistanceMap& map, const StrokePoint& prev, const StrokePoint& v, const StrokePoint& next,
                    int side, float r, float w, int unit, short none, StrokeTouchedList& touched) {
    IntBox box = grownBoxOf(v, v, truncated(std::ceil(r)));
    if (!box.intersect(IntBox::domainOf(map))) return;
    // Positive when the path turns towards its left normal. The wedge that neither segment covers
    // lies outside the bend, so it takes the sign of the side turned away from. A straight
    // continuation leaves no wedge and returns.
    const float cross = (v[0] - prev[0]) * (next[1] - v[1]) - (v[1] - prev[1]) * (next[0] - v[0]);
    int sign;
    if (cross > 0.0f)
        sign = -side;
    else if (cross < 0.0f)
        sign = side;
    else
        return;
    // The whole disc is visited, but pixels beside a segment are no farther from it than from v
    // and keep the value stored earlier. Segments must therefore be drawn before their joins.
    for (int row = box.lower[0]; row <= box.upper[0]; ++row)
        for (int col = box.lower[1]; col <= box.upper[1]; ++col) {
            const float b = length(centreOf(row, col) - v);
            if (!(b < r)) continue;
            const int q =
                sign * static_cast<int>(std::floor(0.5f + std::clamp(b / w, -4.0f, 4.0f) * static_cast<float>(unit)));
            storeDistance(map, row, col, q, none, touched);
        }
}

template <class Format>
void drawStrokeCap(float w, float r, int sign, const StrokePoint& d, const StrokePoint& e, FormatImage<Format>& output,
                   const FormatImage<Format>& source, float threshold) {
    using Channel = typename Format::Channel;
    constexpr float capScale = BlendConstants<Format>::capAlphaScale;
    const StrokePoint de = e - d;
    const float len = length(de);
    // Coinciding points give no direction to extend the line in.
    if (len == 0.0f) return;
    const StrokePoint u(de[0] / len, de[1] / len);
    const StrokePoint nu = normalOf(u);
    const StrokePoint n(static_cast<float>(sign) * nu[0], static_cast<float>(sign) * nu[1]);
    const StrokePoint far(e[0] + w * u[0], e[1] + w * u[1]);
    IntBox box = grownBoxOf(far, e, truncated(std::ceil(r)));
    if (!box.intersect(IntBox::domainOf(output)) || !box.intersect(IntBox::domainOf(source))) return;
    for (int row = box.lower[0]; row <= box.upper[0]; ++row)
        for (int col = box.lower[1]; col <= box.upper[1]; ++col) {
            const StrokePoint v = centreOf(row, col) - e;
            // o runs from 0 at the end point to 1 one stroke width beyond it. Pixels before the
            // end belong to the line itself and are skipped.
            const float o = dot(v, u) / w;
            if (!(o >= 0.0f && o < 1.0f)) continue;
            const float h = dot(n, v);
            if (!(std::fabs(h) < r)) continue;
            FormatPixel<Format> s = source(row, col);
            if (static_cast<float>(s[3]) < threshold) continue;
            // Maps -w..w to 0..1 and applies the smoothstep curve: h = 0 gives half of capScale,
            // while w or more on the keep side gives all of it.
            const float a = std::clamp((h / w + 1.0f) * 0.5f, 0.0f, 1.0f);
            s[3] = static_cast<Channel>(static_cast<int>(capScale * (a * a) * (3.0f - 2.0f * a)));
            FormatPixel<Format>& out = output(row, col);
            // Fades all four channels from the drawn edge into the existing output: at o = 0.25
            // the pixel is three quarters edge and one quarter what was there.
            for (int ch = 0; ch < 4; ++ch)
                out[ch] = static_cast<Channel>(
                    static_cast<int>((1.0f - o) * static_cast<float>(s[ch]) + o * static_cast<float>(out[ch])));
        }
}

template <class Format>
int applyEdgeStrokes(const MattingInputs& inputs, FormatImage<Format>& output, const FormatImage<Format>& source,
                     const StatusArray& status, const BlendScale& scale, const std::vector<EdgeStroke>& strokes,
                     ProgressRange /*progress*/) {
    using Channel = typename Format::Channel;
    constexpr float lineScale = BlendConstants<Format>::lineAlphaScale;
    const float threshold = inputs.sourceAlphaThreshold * static_cast<float>(Format::fullScale);

    StrokeDistanceMap map(output.extent(0), output.extent(1));
    // Gives the map the output's own index range, so that one pair of absolute coordinates
    // addresses map, output and source alike.
    map.reindexSelf(output.lbound());
    map = noStrokeDistance;
    const IntBox mapDomain = IntBox::domainOf(map);
    StrokeTouchedList touched;
    // Remembers each stroke's side for the cap pass; 0 marks strokes that were skipped there and
    // here.
    std::vector<int> sides(strokes.size(), 0);
    // Stays 1 unless the keep side of at least one stroke is found.
    int result = 1;

    for (std::size_t k = 0; k < strokes.size(); ++k) {
        const EdgeStroke& stroke = strokes[k];
        const std::vector<StrokePoint>& p = stroke.points;
        const std::size_t n = p.size();
        if (n < 2) continue;
        const float w = stroke.width;
        const float r = strokeRadius(w, scale[0]);
        const int side = findKeepSide(stroke, scale, status);
        sides[k] = side;
        if (side == 0) continue;
        result = 0;
        const int grow = truncated(std::ceil(r));
        // The limit lies farther outside the output than the stroke reaches, so the ends made by
        // cutting a segment leave no trace in the image.
        const IntBox limit = strokeLimit(mapDomain, grow);

        for (std::size_t i = 0; i + 1 < n; ++i) {
            StrokePoint from = p[i], to = p[i + 1];
            if (!clipSegment(from, to, limit)) continue;
            IntBox box = grownBoxOf(from, to, grow);
            if (!box.intersect(mapDomain)) continue;
            const StrokePoint d = to - from;
            const float len = length(d);
            if (len == 0.0f) continue;
            const StrokePoint u(d[0] / len, d[1] / len);
            const StrokePoint nu = normalOf(u);
            // Turned towards the keep side, so that positive distances mean keep whichever way the
            // stroke was drawn.
            const StrokePoint nn(static_cast<float>(side) * nu[0], static_cast<float>(side) * nu[1]);
            for (int row = box.lower[0]; row <= box.upper[0]; ++row)
                for (int col = box.lower[1]; col <= box.upper[1]; ++col) {
                    const float dist = segmentDistance(u, nn, centreOf(row, col) - from, len);
                    if (!(std::fabs(dist) < r)) continue;
                    // Stored in fractions of the stroke width, not in pixels, so strokes of
                    // different widths share one scale: one width is strokeDistanceUnit, and the
                    // nearest line is the nearest relative to its width.
                    const int q = static_cast<int>(
                        std::floor(std::clamp(dist / w, -4.0f, 4.0f) * static_cast<float>(strokeDistanceUnit) + 0.5f));
                    storeDistance(map, row, col, q, noStrokeDistance, touched);
                }
        }
        for (std::size_t i = 1; i + 1 < n; ++i)
            drawStrokeJoin(map, p[i - 1], p[i], p[i + 1], side, r, w, strokeDistanceUnit, noStrokeDistance, touched);
        // A stroke is closed only when its first and last points match exactly. The corner there
        // then needs its own join, between the last segment and the first, and the stroke gets no
        // caps.
        const bool closed = p[0][0] == p[n - 1][0] && p[0][1] == p[n - 1][1];
        if (closed && n >= 3)
            drawStrokeJoin(map, p[n - 2], p[n - 1], p[1], side, r, w, strokeDistanceUnit, noStrokeDistance, touched);
    }

    // Runs after all strokes are in the map, so a pixel reached by several of them is written
    // once, from the smallest distance. Source pixels below the alpha threshold leave the output
    // as it was.
    for (const auto& t : touched) {
        const FormatPixel<Format>& s = source(t[0], t[1]);
        if (static_cast<float>(s[3]) < threshold) continue;
        FormatPixel<Format>& out = output(t[0], t[1]);
        out[0] = s[0];
        out[1] = s[1];
        out[2] = s[2];
        const float a =
            std::clamp((1.0f + static_cast<float>(map(t[0], t[1])) / static_cast<float>(strokeDistanceUnit)) * 0.5f,
                       0.0f, 1.0f);
        // The smoothstep of the distance: 0 gives a = 0.5 and half of lineScale, half a width on
        // the keep side gives a = 0.75 and about 0.84 of it. Beyond one width alpha is full or
        // zero, so the rest of the reach is overwritten as plainly kept or removed.
        out[3] = static_cast<Channel>(static_cast<int>(lineScale * (a * a) * (3.0f - 2.0f * a)));
    }

    for (std::size_t k = 0; k < strokes.size(); ++k) {
        const std::vector<StrokePoint>& p = strokes[k].points;
        const std::size_t n = p.size();
        if (n < 2 || sides[k] == 0) continue;
        if (p[0][0] == p[n - 1][0] && p[0][1] == p[n - 1][1]) continue;
        const float w = strokes[k].width;
        const float r = strokeRadius(w, scale[0]);
        // At the first point the cap runs against the drawing direction, which flips the normal,
        // so the side is negated to keep the same half opaque.
        drawStrokeCap<Format>(w, r, -sides[k], p[1], p[0], output, source, threshold);
        drawStrokeCap<Format>(w, r, sides[k], p[n - 2], p[n - 1], output, source, threshold);
    }
    return result;
}

// The templates are defined here, so each pixel format in use needs its instance in this list.
ZORVEC_EDGE_STROKES_INSTANCE(, PixelFormat8)
ZORVEC_EDGE_STROKES_INSTANCE(, PixelFormat16)
ZORVEC_EDGE_STROKES_INSTANCE(, PixelFormat16Half)

} // namespace tamrel::matting
