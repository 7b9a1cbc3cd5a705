/*
 * Reduces a set of colours to a few by cutting it repeatedly across its direction of widest
 * scatter, and compares colours with a cluster's mean and scatter. refineClusterMembers drives the
 * cutting: splitClusters picks the cluster of largest spread, splitCluster divides it, and
 * principalAxis supplies the spread and axis that both rely on. A cluster's statistics do not
 * follow its members by themselves: sums and moments must match the members before principalAxis
 * runs, and the axis must be current before a split.
 */
#include "matting/ColourClusters.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <utility>

namespace tamrel::matting {

namespace {

// Rows of the adjugate shorter than this fraction of the longest one are
// rounding noise; so is an adjugate shorter than this fraction of lambda^2.
constexpr double kRelativeZero = 1e-9;

double dot3(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace

// The cofactor matrix of a symmetric matrix equals its adjugate, so invertScatter can divide it by
// the determinant without transposing, and principalAxis can read the characteristic polynomial
// from it.
SymMatrix3 covarianceCofactors(const SymMatrix3& a) {
    const double a00 = a[0], a11 = a[1], a22 = a[2], a01 = a[3], a12 = a[4], a02 = a[5];
    SymMatrix3 c;
    c[0] = a11 * a22 - a12 * a12;
    c[1] = a00 * a22 - a02 * a02;
    c[2] = a00 * a11 - a01 * a01;
    c[3] = a12 * a02 - a01 * a22;
    c[4] = a02 * a01 - a12 * a00;
    c[5] = a12 * a01 - a11 * a02;
    return c;
}

SymMatrix3 invertScatter(const SymMatrix3& a) {
    const SymMatrix3 c = covarianceCofactors(a);
    // Expansion along the first row; the cofactors already carry their signs. For the diagonal
    // matrix (2, 4, 5), c[0] is 20, det is 40 and inverse[0] becomes 0.5.
    const double det = a[0] * c[0] + a[3] * c[3] + a[5] * c[5];
    SymMatrix3 inverse{};
    // The limit is absolute, not relative to the entries. Colours lying in one plane have
    // determinant zero but for rounding; with the zero matrix clusterFitScore rates every finite
    // colour 0. A NaN determinant passes the test and spreads into the result.
    if (std::fabs(det) < 0.00001) return inverse;
    for (int k = 0; k < 6; ++k) inverse[k] = c[k] / det;
    return inverse;
}

double symmetricEigenvalues3(double a1, double a2, double a0) {
    // Substituting x = y - a2/3 leaves y^3 - 3q y + 2r = 0; each return shifts its root back by
    // a2/3.
    const double q = (a2 * a2 - 3.0 * a1) / 9.0;
    const double r = (2.0 * a2 * a2 * a2 - 9.0 * a2 * a1 + 27.0 * a0) / 54.0;
    const double m = r * r - q * q * q;
    if (m >= 0.0) {
        const double root = std::sqrt(m);
        const double a = std::cbrt(root - r);
        const double b = std::cbrt(-r - root);
        const double r1 = a + b - a2 / 3.0;
        // The roots of a symmetric matrix's polynomial are all real, so m is
        // never positive but by rounding, around a double root. r1 is then
        // the single root, which may be the smallest: such an m counts as 0.
        if (m > kRelativeZero * std::max(r * r, std::fabs(q * q * q))) return r1;
        // Here a and b are equal but for rounding and r2 is the repeated root, which may lie on
        // either side of r1. Eigenvalues 4, 4, 1 give q = r = 1, so r1 = 1 and r2 = 4.
        const double r2 = -(a + b) / 2.0 - a2 / 3.0;
        return std::max(r1, r2);
    }
    // Three real roots. Rounding can push the cosine's argument just past
    // +-1, where acos would give NaN.
    double arg = r / std::sqrt(q * q * q);
    if (arg < -1.0) arg = -1.0;
    if (arg > 1.0) arg = 1.0;
    const double theta = std::acos(arg);
    const double twoPi = 2.0 * 3.14159265358979323846;
    // The roots are -2 sqrt(q) cos(...) - a2/3, so the smallest cosine belongs to the largest
    // root. Eigenvalues 1, 2, 3 give q = 1/3, r = 0 and a smallest cosine of -0.866, hence 1 + 2 =
    // 3.
    const double c =
        std::min({std::cos(theta / 3.0), std::cos((theta - twoPi) / 3.0), std::cos((theta + twoPi) / 3.0)});
    return -2.0 * std::sqrt(q) * c - a2 / 3.0;
}

Vector3 eigenvector3(double lambda, const SymMatrix3& s, const SymMatrix3& c) {
    const double l = lambda;
    // The adjugate of s - lambda I (symmetric).
    const Vector3 row0{l * l - l * (s[1] + s[2]) + c[0], l * s[3] + c[3], l * s[5] + c[5]};
    const Vector3 row1{row0[1], l * l - l * (s[0] + s[2]) + c[1], l * s[4] + c[4]};
    const Vector3 row2{row0[2], row1[2], l * l - l * (s[0] + s[1]) + c[2]};
    // These are squared lengths, so the tolerance is squared too. The adjugate's entries grow with
    // lambda^2, hence the comparison with lambda^4 below.
    const double n0 = dot3(row0, row0), n1 = dot3(row1, row1), n2 = dot3(row2, row2);
    const double longest = std::max({n0, n1, n2});
    // A zero spread (constant cluster) keeps the zero axis; NaNs pass through.
    if (!(l > 0.0) || !std::isfinite(longest)) return row0;
    const double eps2 = kRelativeZero * kRelativeZero;
    if (longest > eps2 * (l * l) * (l * l)) {
        if (n0 > eps2 * longest) return row0;
        // The principal direction has no first component: every row is a
        // multiple of it, and the first one is (numerically) zero.
        return n1 >= n2 ? row1 : row2;
    }
    // lambda is a repeated root: s - lambda I has rank one at most, and every
    // vector perpendicular to its rows is an eigenvector for lambda.
    const Vector3 m0{s[0] - l, s[3], s[5]};
    const Vector3 m1{s[3], s[1] - l, s[4]};
    const Vector3 m2{s[5], s[4], s[2] - l};
    const double q0 = dot3(m0, m0), q1 = dot3(m1, m1), q2 = dot3(m2, m2);
    const Vector3& u = (q0 >= q1 && q0 >= q2) ? m0 : (q1 >= q2 ? m1 : m2);
    const double qu = std::max({q0, q1, q2});
    if (!(qu > eps2 * l * l)) return Vector3{l, 0.0, 0.0}; // isotropic: any direction
    // u x e_k for the basis vector least aligned with u.
    int k = 0;
    if (std::fabs(u[1]) < std::fabs(u[k])) k = 1;
    if (std::fabs(u[2]) < std::fabs(u[k])) k = 2;
    Vector3 e{0.0, 0.0, 0.0};
    e[k] = 1.0;
    // u is not zero here and k is its smallest component, so the product cannot vanish: u = (3, 0,
    // 0) picks k = 1 and gives (0, 0, 3).
    return Vector3{u[1] * e[2] - u[2] * e[1], u[2] * e[0] - u[0] * e[2], u[0] * e[1] - u[1] * e[0]};
}

template <class Types>
SymMatrix3 scatterMatrix(const ColourCluster<Types>& cluster) {
    const Vector3 mean = cluster.mean();
    const SymMatrix3& m = cluster.moments;
    const Vector3& sum = cluster.sums;
    SymMatrix3 s;
    // The sum of squared deviations without a second pass over the members: channel values 1 and 3
    // have moment 10, sum 4 and mean 2, giving 10 - 8 = 2. An empty cluster would give NaN through
    // its mean.
    s[0] = m[0] - mean[0] * sum[0];
    s[1] = m[1] - mean[1] * sum[1];
    s[2] = m[2] - mean[2] * sum[2];
    s[3] = m[3] - mean[0] * sum[1];
    s[4] = m[4] - mean[1] * sum[2];
    s[5] = m[5] - mean[2] * sum[0];
    return s;
}

template <class Types>
void principalAxis(ColourCluster<Types>& cluster) {
    if (cluster.members.empty()) {
        cluster.spread = 0.0;
        cluster.axis = Vector3{};
        return;
    }
    const SymMatrix3 s = scatterMatrix(cluster);
    const SymMatrix3 c = covarianceCofactors(s);
    // The coefficients of the characteristic polynomial are minus the trace, the sum of the
    // principal 2 x 2 minors and minus the determinant.
    const double a2 = -(s[0] + s[1] + s[2]);
    const double a1 = c[0] + c[1] + c[2];
    const double a0 = -(c[0] * s[0] + c[3] * s[3] + c[5] * s[5]);
    cluster.spread = symmetricEigenvalues3(a1, a2, a0);
    cluster.axis = eigenvector3(cluster.spread, s, c);
}

template <class Types>
ColourCluster<Types> splitCluster(ColourCluster<Types>& cluster, double threshold) {
    using Colour = typename Types::Colour;
    ColourCluster<Types> fresh;
    const std::size_t n = cluster.members.size();
    if (n == 0) return fresh;
    const Vector3 mean = cluster.mean();
    const Vector3& axis = cluster.axis;
    // The axis is not normalised, but t and each p carry the same factor, so comparing them still
    // tells on which side of the mean a colour lies.
    const double t = dot3(axis, mean);
    // Kept per thread so that its capacity serves later calls; it must be cleared on entry because
    // it still holds the previous call's colours.
    thread_local std::vector<Colour> kept;
    kept.clear();
    for (const Colour& c : cluster.members) {
        const double p = axis[0] * (double)c[0] + axis[1] * (double)c[1] + axis[2] * (double)c[2];
        if (p > t)
            fresh.members.push_back(c);
        else
            kept.push_back(c);
    }
    const std::size_t m = fresh.members.size();
    // A constant cluster ends here: its zero axis makes every projection 0, and none exceeds t.
    // This also keeps rest below from being zero.
    if (m == 0 || m == n) {
        fresh.members.clear();
        return fresh;
    }
    updateCluster(fresh);
    const double rest = (double)(n - m);
    // The remainder's mean comes from subtraction, so the cluster stays untouched until the split
    // is accepted and a refusal needs no undoing.
    const Vector3 restMean{(cluster.sums[0] - fresh.sums[0]) / rest, (cluster.sums[1] - fresh.sums[1]) / rest,
                           (cluster.sums[2] - fresh.sums[2]) / rest};
    const Vector3 freshMean = fresh.mean();
    const double d0 = freshMean[0] - restMean[0], d1 = freshMean[1] - restMean[1], d2 = freshMean[2] - restMean[2];
    if (std::sqrt(d0 * d0 + d1 * d1 + d2 * d2) > threshold) {
        cluster.members.assign(kept.begin(), kept.end());
        // Sums and moments are additive, so the remainder needs no new pass over its colours.
        // Channels are integers, so the subtraction is exact while the totals stay below 2^53.
        for (int k = 0; k < 6; ++k) cluster.moments[k] -= fresh.moments[k];
        for (int k = 0; k < 3; ++k) cluster.sums[k] -= fresh.sums[k];
        principalAxis(cluster);
    } else {
        fresh = ColourCluster<Types>();
    }
    return fresh;
}

template <class Types>
void splitClusters(std::vector<ColourCluster<Types>>& clusters, int limit, double threshold) {
    // Counts the single cluster that refineClusterMembers starts with.
    int counter = 1;
    while (counter < limit) {
        double best = -DBL_MAX;
        std::size_t chosen = clusters.size();
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            // Spread is not divided by the member count, so of two clusters with equal variance
            // the larger one is split first. Ties go to the earlier cluster.
            if (clusters[i].spread > best) {
                best = clusters[i].spread;
                chosen = i;
            }
        }
        if (chosen == clusters.size()) break; // no spread compares (NaN)
        ColourCluster<Types> part = splitCluster(clusters[chosen], threshold);
        // A refused cluster is unchanged and would be chosen again forever, so the first refusal
        // ends the loop even if a narrower cluster could still be split.
        if (part.members.empty()) break;
        clusters.push_back(std::move(part));
        ++counter;
    }
}

template <class Types>
void refineClusterMembers(ColourCluster<Types>& cluster, int limit, double threshold) {
    using Channel = typename Types::Channel;
    if (cluster.members.size() <= 1) return;
    std::vector<ColourCluster<Types>> work(1);
    work[0].members = cluster.members;
    updateCluster(work[0]);
    splitClusters(work, limit, threshold);
    cluster.members.clear();
    for (const ColourCluster<Types>& part : work) {
        const Vector3 mean = part.mean();
        // Each part now counts once, whatever its size: greys 10, 11, 11 and 200 split into two
        // parts become 10 and 200, moving the mean from 58 to 105. No part is empty, so no mean
        // divides by zero.
        cluster.members.push_back({(Channel)mean[0], (Channel)mean[1], (Channel)mean[2]});
    }
    updateCluster(cluster);
}

template <class Types>
typename Types::Colour representativeColour(const ColourCluster<Types>& cluster) {
    const Vector3 mean = cluster.mean();
    auto distance = [&](const typename Types::Colour& c) {
        const double d0 = (double)c[0] - mean[0], d1 = (double)c[1] - mean[1], d2 = (double)c[2] - mean[2];
        return d0 * d0 + d1 * d1 + d2 * d2;
    };
    std::size_t chosen = 0;
    // Squared distances order the members as true ones would, and the strict comparison below
    // keeps the first of equals. The sums must be current, since the mean is taken from them.
    double nearest = distance(cluster.members[0]);
    for (std::size_t i = 1; i < cluster.members.size(); ++i) {
        const double d = distance(cluster.members[i]);
        if (d < nearest) {
            nearest = d;
            chosen = i;
        }
    }
    return cluster.members[chosen];
}

template <class Types>
double clusterFitScore(const ColourCluster<Types>& cluster, const Vector3& colour, const SymMatrix3& inv) {
    const Vector3 mean = cluster.mean();
    const double d0 = colour[0] - mean[0], d1 = colour[1] - mean[1], d2 = colour[2] - mean[2];
    // The off-diagonal entries are stored once but occur twice in the form, hence the factor 2.
    // With a positive definite inverse the score is 0 at the mean and falls with distance, so
    // higher fits better.
    return -(inv[0] * (d0 * d0) + inv[1] * (d1 * d1) + inv[2] * (d2 * d2) +
             2.0 * (d0 * (inv[5] * d2 + inv[3] * d1) + inv[4] * d1 * d2));
}

// The template bodies are visible only here, so another type bundle needs a line below and a
// matching extern line in the header.
#define ZV_COLOUR_CLUSTER_INSTANCE(T)                                             \
    template SymMatrix3 scatterMatrix<T>(const ColourCluster<T>&);                \
    template void principalAxis<T>(ColourCluster<T>&);                            \
    template ColourCluster<T> splitCluster<T>(ColourCluster<T>&, double);         \
    template void splitClusters<T>(std::vector<ColourCluster<T>>&, int, double);  \
    template void refineClusterMembers<T>(ColourCluster<T>&, int, double);        \
    template typename T::Colour representativeColour<T>(const ColourCluster<T>&); \
    template double clusterFitScore<T>(const ColourCluster<T>&, const Vector3&, const SymMatrix3&);
ZV_COLOUR_CLUSTER_INSTANCE(cbbTypes8)
ZV_COLOUR_CLUSTER_INSTANCE(cbbTypes16)
#undef ZV_COLOUR_CLUSTER_INSTANCE

} // namespace tamrel::matting
