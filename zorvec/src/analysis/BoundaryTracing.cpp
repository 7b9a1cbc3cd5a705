/*
 * Turns the borders between differently labelled pixels into polylines of pixel corners, and
 * reshapes such polylines. Tracer does the walking: scan looks for an edge nobody has walked,
 * hands it to a callback, and the callback has traceBoundaryBothWays follow it, while the shared
 * marks keep an edge from being started twice. A border ends where a third label meets it, or
 * closes on itself. The conversion, thinning and corner cutting functions need no labels and work
 * on the finished points alone.
 */
#include "analysis/BoundaryTracing.h"

#include <algorithm>
#include <cmath>

namespace classification {

namespace {

// Per direction: the offsets of the pixel itself, ahead, across and diagonal.
constexpr int quadrantOffsetTable[4][4][2] = {
    {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
    {{0, 0}, {0, 1}, {-1, 0}, {-1, 1}},
    {{0, 0}, {-1, 0}, {0, -1}, {-1, -1}},
    {{0, 0}, {0, -1}, {1, 0}, {1, -1}},
};
// Columns of quadrantOffsetTable. Directions 0 to 3 head for the next row, next column, previous
// row and previous column. Across of d equals Ahead of d + 1, so a turn of 1 swings the walker
// towards the pixel across the edge and a turn of 3 swings it away.
enum { Self = 0, Ahead = 1, Across = 2, Diagonal = 3 };

struct Move {
    int offset; // negative: stop
    int turn;
};

struct CodePatternTable {
    Move move[3][4];
};

/** The walker's move, indexed by the diagonal state h and the ahead state k:
 *  the offset it steps to (0 self, 1 ahead, 3 diagonal; -1 stop) and its
 *  turn. The entries (-2, -2) are combinations a walk never meets. */
constexpr CodePatternTable buildCodePatternTable() {
    // Row h says whether the diagonal pixel holds the across label (0), the walker's own (1) or a
    // third (2). Column k says the same of the pixel ahead: across label (0), own (1), third (2),
    // or across label with the shared edge already walked from there (3). Example: own label ahead
    // and the across label diagonally, h = 0 and k = 1, gives {1, 0}, one pixel straight on. The
    // -1 entries are junctions where a third label ends the border.
    return CodePatternTable{{
        {{0, 3}, {1, 0}, {-1, -1}, {-2, -2}},
        {{0, 3}, {3, 1}, {3, 1}, {3, 1}},
        {{0, 3}, {-1, -1}, {-1, -1}, {-2, -2}},
    }};
}

constexpr CodePatternTable codePatternTable = buildCodePatternTable();

/** Walks boundaries of a label image, marking each pixel edge it has walked. */
template <typename T>
class Tracer {
public:
    // The labels are held by reference and must outlive the tracer. The margin of two is needed
    // because scan can start a walk on a pixel one past the box, and that walk looks at neighbours
    // one further out.
    Tracer(const blitz::Array<T, 2>& labels, const tamrel::IntBox& box)
        : labels_(labels), marks_(blitz::shape(box.rows() + 4, box.cols() + 4)) {
        marks_.reindexSelf(blitz::TinyVector<int, 2>(box.lower[0] - 2, box.lower[1] - 2));
        marks_ = 0;
    }

    T label(int r, int c) const { return labels_(r, c); }
    unsigned char& mark(int r, int c) { return marks_(r, c); }

    /** Traces from pixel (r, c) and direction d; 1 when traced in two open halves, 0 when closed. */
    int traceBoundaryBothWays(int r, int c, int d, IntPolyline& points) {
        if (step(r, c, d, points)) {
            // Repeating the first point is what marks the polyline as closed.
            points.push_back(points.front());
            return 0;
        }
        // The first half is turned round so that it ends at the starting edge. The second walk
        // takes the same edge from the pixel across it, in the opposite direction, and so begins
        // at the edge's other corner. From pixel (3, 5) with d = 2, the first walk starts with
        // corner (3, 5) and the second, from (3, 4) with d = 0, with (4, 5). The joined line runs
        // in the direction of the second walk.
        std::reverse(points.begin(), points.end());
        const int* across = quadrantOffsetTable[d][Across];
        step(r + across[0], c + across[1], (d + 2) % 4, points);
        return 1;
    }

    /** Scans the box column by column and traces every boundary not walked yet. */
    template <typename Start>
    void scan(const tamrel::IntBox& box, Start start) {
        // Going one past the box on both axes brings in its far outer edges, since a pixel is only
        // compared with its left and upper neighbours.
        for (int c = box.lower[1]; c <= box.upper[1] + 1; ++c)
            for (int r = box.lower[0]; r <= box.upper[0] + 1; ++r) {
                const T here = label(r, c);
                // An edge can have been walked from either side: the left edge as direction 2 of
                // this pixel (bit 4) or direction 0 of its left neighbour (bit 1). The upper edge
                // below uses bits 2 and 8 in the same way.
                if (here != label(r, c - 1) && !(mark(r, c) & 4) && !(mark(r, c - 1) & 1))
                    start(r, c, 2, here, label(r, c - 1));
                if (here != label(r - 1, c) && !(mark(r, c) & 2) && !(mark(r - 1, c) & 8))
                    start(r, c, 1, here, label(r - 1, c));
            }
    }

private:
    /** Follows one boundary; true when it came back to its first edge. */
    bool step(int r, int c, int d, IntPolyline& points) {
        // A lone pixel at (0, 0) entered with d = 2 turns by 3 at each corner, giving (0, 0), (0,
        // 1), (1, 1), (1, 0), and then meets its first mark again.
        for (;;) {
            const int* diagonal = quadrantOffsetTable[d][Diagonal];
            // This is the corner at the far end of the edge being walked. The halving maps a
            // diagonal offset of -1 to 0 and of 1 to 1, so d = 0 gives (r + 1, c + 1).
            points.push_back({r + (diagonal[0] + 1) / 2, c + (diagonal[1] + 1) / 2});
            mark(r, c) |= static_cast<unsigned char>(1 << d);

            const int* ahead = quadrantOffsetTable[d][Ahead];
            const int* across = quadrantOffsetTable[d][Across];
            const T g = label(r, c);
            const T s = label(r + across[0], c + across[1]);
            const T a = label(r + ahead[0], c + ahead[1]);
            const T q = label(r + diagonal[0], c + diagonal[1]);
            const int h = q == g ? 1 : (q == s ? 0 : 2);
            // Direction d + 1 of the pixel ahead faces back at this one, so its bit tells whether
            // the edge between the two has been walked. Where equal labels touch only diagonally,
            // this decides between turning round the own pixel (k = 0) and crossing to the
            // diagonal one (k = 3).
            int k;
            if (a == g)
                k = 1;
            else if (a != s)
                k = 2;
            else
                k = (mark(r + ahead[0], c + ahead[1]) >> ((d + 1) % 4)) & 1 ? 3 : 0;

            const Move move = codePatternTable.move[h][k];
            if (move.offset < 0) return false;
            r += quadrantOffsetTable[d][move.offset][0];
            c += quadrantOffsetTable[d][move.offset][1];
            d = (d + move.turn) % 4;

            const int* nextAcross = quadrantOffsetTable[d][Across];
            // Meeting an edge already walked from its other side ends the line as open; only its
            // own mark in the same direction closes it.
            if ((mark(r + nextAcross[0], c + nextAcross[1]) >> ((d + 2) % 4)) & 1) return false;
            if ((mark(r, c) >> d) & 1) return true;
        }
    }

    const blitz::Array<T, 2>& labels_;
    // Bit d is set once the edge between a pixel and its across neighbour in direction d has been
    // walked from that pixel.
    tamrel::StatusArray marks_;
};

/** Distance of x from the line through s and t; the distance to s when s and t coincide. */
template <typename P>
double chordDistance(const P& x, const P& s, const P& t) {
    // (n0, n1) is the chord turned by a right angle, so its dot product with x - s, divided by its
    // length, is the distance. For s = (0, 0), t = (4, 0), x = (2, 3) that is 12 / 4 = 3.
    const double n0 = static_cast<double>(s[1]) - t[1];
    const double n1 = static_cast<double>(t[0]) - s[0];
    const double d0 = static_cast<double>(x[0]) - s[0];
    const double d1 = static_cast<double>(x[1]) - s[1];
    const double norm = std::sqrt(n0 * n0 + n1 * n1);
    if (norm == 0.0) return std::sqrt(d0 * d0 + d1 * d1);
    return std::fabs(d0 * n0 + d1 * n1) / norm;
}

/** Douglas-Peucker over points[first..last], appending the kept points but the last. */
template <typename P>
void simplifyOpen(const std::vector<P>& points, std::size_t first, std::size_t last, double tolerance,
                  std::vector<P>& kept, std::vector<std::size_t>& stack) {
    // The stack replaces recursion: it holds the chord ends still to be reached, the nearest on
    // top, while s is the last point settled. A point too far from the chord becomes a nearer end;
    // otherwise s is kept and moves on to t. With tolerance 1, (0, 0), (1, 0), (2, 3), (3, 0), (4,
    // 0) splits at (2, 3) and keeps (0, 0) and (2, 3).
    stack.clear();
    stack.push_back(last);
    std::size_t s = first;
    while (!stack.empty()) {
        const std::size_t t = stack.back();
        // Starting at the tolerance with a strict comparison drops points that lie exactly at it,
        // and at == t then means that no split is needed.
        double farthest = tolerance;
        std::size_t at = t;
        for (std::size_t j = s + 1; j < t; ++j) {
            const double d = chordDistance(points[j], points[s], points[t]);
            if (d > farthest) {
                farthest = d;
                at = j;
            }
        }
        if (at != t) {
            stack.push_back(at);
        } else {
            kept.push_back(points[s]);
            s = t;
            stack.pop_back();
        }
    }
}

template <typename P>
void simplifyAll(std::vector<std::vector<P>>& polylines, double tolerance) {
    std::vector<P> kept;
    std::vector<std::size_t> stack;
    for (std::vector<P>& line : polylines) {
        const std::size_t n = line.size();
        if (n < 3) continue;
        kept.clear();
        if (line.front() != line.back()) {
            simplifyOpen(line, 0, n - 1, tolerance, kept, stack);
        } else {
            // A closed line has no chord between its equal ends, so it is split at the point
            // farthest from the start and each part is thinned alone. Squared distances are enough
            // for comparing.
            std::size_t farthest = 1;
            double best = -1.0;
            for (std::size_t j = 1; j + 1 < n; ++j) {
                const double d0 = static_cast<double>(line[j][0]) - line[0][0];
                const double d1 = static_cast<double>(line[j][1]) - line[0][1];
                const double d = d0 * d0 + d1 * d1;
                if (d > best) {
                    best = d;
                    farthest = j;
                }
            }
            simplifyOpen(line, 0, farthest, tolerance, kept, stack);
            simplifyOpen(line, farthest, n - 1, tolerance, kept, stack);
        }
        // simplifyOpen leaves out the last point of its range. The split point comes back as the
        // first of the second range, but the end of the line has to be added here.
        kept.push_back(line.back());
        line.assign(kept.begin(), kept.end());
    }
}

} // namespace

void traceRegionBoundaries(const tamrel::IntBox& box, const tamrel::LabelArray& labels,
                           std::vector<RegionBoundary>& boundaries) {
    if (box.empty()) return;
    Tracer<std::int32_t> tracer(labels, box);
    tracer.scan(box, [&](int r, int c, int d, std::int32_t own, std::int32_t other) {
        boundaries.push_back(RegionBoundary{own, other, {}});
        RegionBoundary& b = boundaries.back();
        // An open line runs in the direction of its second walk, which has the other label on the
        // walker's side, so the labels change places to match.
        if (tracer.traceBoundaryBothWays(r, c, d, b.points)) std::swap(b.firstLabel, b.secondLabel);
    });
}

void traceMaskOutline(const tamrel::StatusArray& mask, std::vector<IntPolyline>& polylines) {
    const tamrel::IntBox box = tamrel::IntBox::domainOf(mask);
    if (box.empty()) return;
    // The mask inside a frame of zeros, wide enough for every neighbour the walk reads.
    tamrel::StatusArray framed(blitz::shape(box.rows() + 4, box.cols() + 4));
    framed.reindexSelf(blitz::TinyVector<int, 2>(box.lower[0] - 2, box.lower[1] - 2));
    framed = 0;
    framed(box.domain()) = mask;
    Tracer<unsigned char> tracer(framed, box);
    tracer.scan(box, [&](int r, int c, int d, unsigned char, unsigned char) {
        polylines.emplace_back();
        tracer.traceBoundaryBothWays(r, c, d, polylines.back());
    });
    // Points inside straight runs lie at distance 0 from their chord, so a tolerance of 0.1
    // removes them and keeps the real corners.
    simplifyBoundaryPolylines(polylines, 0.1);
}

FloatPolyline convertBoundary(const IntPolyline& p, int mode) {
    FloatPolyline out;
    const std::size_t n = p.size();
    auto point = [](long long a, long long b, float factor) {
        return std::array<float, 2>{static_cast<float>(a) * factor, static_cast<float>(b) * factor};
    };
    if (n < 2) {
        for (const auto& q : p) out.push_back({static_cast<float>(q[0]), static_cast<float>(q[1])});
        return out;
    }
    const bool closed = p.front() == p.back();
    if (!closed) out.push_back(point(p[0][0], p[0][1], 1.0f));

    // Inner points: weights (w0, w1) over pairs, or (1, centre, 1) over triples.
    auto pairs = [&](int w0, int w1, float factor) {
        // Each segment gives its midpoint for equal weights and two points otherwise. Mode 2 turns
        // (0, 0) to (0, 4) into (0, 1) and (0, 3).
        for (std::size_t k = 0; k + 1 < n; ++k) {
            out.push_back(point(w0 * p[k][0] + w1 * p[k + 1][0], w0 * p[k][1] + w1 * p[k + 1][1], factor));
            if (w0 != w1)
                out.push_back(point(w1 * p[k][0] + w0 * p[k + 1][0], w1 * p[k][1] + w0 * p[k + 1][1], factor));
        }
    };
    auto triples = [&](int centre, float factor, double divisor) {
        for (std::size_t k = 1; k + 1 < n; ++k)
            out.push_back(point(p[k - 1][0] + centre * p[k][0] + p[k + 1][0],
                                p[k - 1][1] + centre * p[k][1] + p[k + 1][1], factor));
        // The loop does not reach the corner shared by both ends of a closed line, so it is
        // smoothed here from p[1] and p[n - 2]. The result thus starts at the smoothed p[1] and
        // comes to this corner last.
        if (closed && n >= 3) {
            const double r = (p[1][0] + p[n - 2][0] + centre * p[0][0]) / divisor;
            const double c = (p[1][1] + p[n - 2][1] + centre * p[0][1]) / divisor;
            out.push_back({static_cast<float>(r), static_cast<float>(c)});
        }
    };
    // Each factor is one over the sum of the weights, as in mode 4: 1 + 3 + 1 = 5 gives 0.2.
    switch (mode) {
    case 0: pairs(1, 1, 0.5f); break;
    case 1: pairs(2, 1, 0.33333334f); break;
    case 2: pairs(3, 1, 0.25f); break;
    case 3: triples(2, 0.25f, 4.0); break;
    case 4: triples(3, 0.2f, 5.0); break;
    case 5: triples(4, 0.16666667f, 6.0); break;
    default:
        for (std::size_t k = closed ? 0 : 1; k + 1 < n; ++k) out.push_back(point(p[k][0], p[k][1], 1.0f));
    }
    if (closed) {
        // Two equal points under modes 3 to 5 produce nothing, hence the test for empty.
        if (!out.empty()) out.push_back(out.front());
    } else {
        out.push_back(point(p[n - 1][0], p[n - 1][1], 1.0f));
    }
    return out;
}

void simplifyBoundaryPolylines(std::vector<IntPolyline>& polylines, double tolerance) {
    simplifyAll(polylines, tolerance);
}

void simplifyBoundaryPolylines(std::vector<FloatPolyline>& polylines, double tolerance) {
    simplifyAll(polylines, tolerance);
}

void refinePolyline(FloatPolyline& line, float distance) {
    const std::size_t n = line.size();
    if (n < 3) return;
    const bool closed = line.front() == line.back();
    FloatPolyline out;
    out.reserve(2 * n + 1);
    if (!closed) out.push_back(line.front());

    auto cutCorner = [&](const std::array<float, 2>& prev, const std::array<float, 2>& v,
                         const std::array<float, 2>& next) {
        const float in0 = prev[0] - v[0], in1 = prev[1] - v[1];
        const float outE0 = v[0] - next[0], outE1 = v[1] - next[1];
        const float lenIn = std::sqrt(in0 * in0 + in1 * in1);
        const float lenOut = std::sqrt(outE0 * outE0 + outE1 * outE1);
        if (lenIn == 0.0f || lenOut == 0.0f) {
            out.push_back(v);
            return;
        }
        // b is 1 plus the cosine of the turn: 2 on a straight line, 1 at a right angle, near 0
        // where the line doubles back. That last case keeps its corner, as the division below
        // would blow up.
        const float b = (in0 * outE0 + in1 * outE1) / (lenIn * lenOut) + 1.0f;
        if (b < 1e-6f) {
            out.push_back(v);
            return;
        }
        // sqrt(b / 2) is the cosine of half the turn, so sharper corners are cut back further: a
        // right angle with distance 1 gives about 1.41. The cap at a quarter of each segment
        // leaves at least half of it between the cuts at its two ends.
        const float cut = distance / std::sqrt(b / 2.0f);
        const float fIn = std::min(cut, lenIn / 4.0f) / lenIn;
        const float fOut = std::min(cut, lenOut / 4.0f) / lenOut;
        out.push_back({v[0] + in0 * fIn, v[1] + in1 * fIn});
        out.push_back({v[0] - outE0 * fOut, v[1] - outE1 * fOut});
    };

    for (std::size_t k = 1; k + 1 < n; ++k) cutCorner(line[k - 1], line[k], line[k + 1]);
    if (closed) {
        cutCorner(line[n - 2], line[0], line[1]);
        out.push_back(out.front());
    } else {
        out.push_back(line.back());
    }
    // Neighbouring points can coincide, for example both cuts of a corner when distance is 0.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    line.swap(out);
}

} // namespace classification
