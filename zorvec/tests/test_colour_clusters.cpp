/*
 * Checks the colour clustering used for matting, from its 3 x 3 matrix helpers up to repeated
 * splitting. A cluster keeps members, sums and second moments; its scatter matrix yields the
 * largest eigenvalue (spread) and the matching eigenvector (axis). splitCluster divides one
 * cluster, splitClusters repeats this within a limit and a threshold, and refineClusterMembers
 * replaces the members by a few truncated means. Expected values come from hand-made cases or from
 * separate computations here, such as Jacobi rotations. Typed tests run once for each of the two
 * type bundles.
 */
#include "matting/ColourClusters.h"
#include "zvtest/MattingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace tm = tamrel::matting;
using tm::SymMatrix3;
using tm::Vector3;

using zvtest::clusterOf;

/** The full 3 x 3 form of a symmetric matrix. */
std::array<std::array<double, 3>, 3> full(const SymMatrix3& a) {
    // The six stored values are the diagonal 00, 11, 22, then 01, 12 and 02. The last two are not
    // in row order, so a matrix written by hand must put 02 at the end.
    return {{{a[0], a[3], a[5]}, {a[3], a[1], a[4]}, {a[5], a[4], a[2]}}};
}

/** Eigenvalues of a symmetric 3 x 3 matrix by cyclic Jacobi rotations. */
std::array<double, 3> jacobiEigenvalues(const SymMatrix3& s) {
    // This uses none of the code under test, so it can serve as a reference for the spread. The
    // eigenvalues come back unsorted.
    auto a = full(s);
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0;
        for (int p = 0; p < 3; ++p)
            for (int q = p + 1; q < 3; ++q) off += a[p][q] * a[p][q];
        // off is the sum of the squared entries above the diagonal; once it is this small, the
        // diagonal holds the eigenvalues.
        if (off < 1e-300) break;
        for (int p = 0; p < 3; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                // Skipping a zero entry also avoids dividing by it in theta.
                if (a[p][q] == 0.0) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                // t is the tangent of the rotation that makes a[p][q] zero, taken as the smaller
                // of two solutions, so the angle is at most 45 degrees. Example: diagonal 2, 2 and
                // off-diagonal 1 give theta = 0, t = 1, c = sn = sqrt(1/2), and the diagonal
                // becomes 1 and 3.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), sn = t * c;
                for (int k = 0; k < 3; ++k) { // columns p, q
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - sn * akq;
                    a[k][q] = sn * akp + c * akq;
                }
                // The row step completes the two-sided rotation, which keeps the matrix symmetric
                // and its eigenvalues unchanged; the column step alone would not.
                for (int k = 0; k < 3; ++k) { // rows p, q
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - sn * aqk;
                    a[q][k] = sn * apk + c * aqk;
                }
            }
        }
    }
    return {a[0][0], a[1][1], a[2][2]};
}

double norm(const Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

/** |s a - lambda a| / (|s| |a|): how far a is from an eigenvector. */
double eigenResidual(const SymMatrix3& s, const Vector3& a, double lambda) {
    const auto m = full(s);
    Vector3 r;
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * a[0] + m[i][1] * a[1] + m[i][2] * a[2] - lambda * a[i];
    double scale = 0.0;
    // |s| is taken as the largest absolute entry. A zero matrix or zero axis makes the divisor 0,
    // and the NaN or infinity that results fails the callers' EXPECT_LT instead of passing
    // unnoticed.
    for (double v : s) scale = std::max(scale, std::fabs(v));
    return norm(r) / (scale * norm(a));
}

template <class Types>
class ColourClusterTyped : public ::testing::Test {};
using Bundles = ::testing::Types<tm::cbbTypes8, tm::cbbTypes16>;
TYPED_TEST_SUITE(ColourClusterTyped, Bundles);

// ------------------------------------------------------------ matrices

TEST(ColourClusterMatrices, CofactorsTimesMatrixIsDeterminant) {
    const SymMatrix3 a{4.0, 5.0, 6.0, 1.0, 2.0, 3.0};
    const SymMatrix3 c = tm::covarianceCofactors(a);
    const auto fa = full(a), fc = full(c);
    // Expansion along the first row, whose entries 00, 01, 02 are stored at 0, 3, 5: 4 * 26 + 1 *
    // 0 + 3 * -13 = 65.
    const double det = a[0] * c[0] + a[3] * c[3] + a[5] * c[5];
    EXPECT_DOUBLE_EQ(det, 4 * (5 * 6 - 4) - 1 * (1 * 6 - 2 * 3) + 3 * (1 * 2 - 5 * 3));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double p = 0.0;
            for (int k = 0; k < 3; ++k) p += fa[i][k] * fc[k][j];
            EXPECT_NEAR(p, i == j ? det : 0.0, 1e-9) << i << "," << j;
        }
}

TEST(ColourClusterMatrices, InverseOfRegularAndNearSingularScatter) {
    const SymMatrix3 a{4.0, 5.0, 6.0, 1.0, 2.0, 3.0};
    const auto inv = full(tm::invertScatter(a)), fa = full(a);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double p = 0.0;
            for (int k = 0; k < 3; ++k) p += fa[i][k] * inv[k][j];
            EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-12);
        }
    // det = 1e-6 * 1 * 1 lies below 0.00001: all zeros.
    const SymMatrix3 thin{1e-6, 1.0, 1.0, 0.0, 0.0, 0.0};
    for (double v : tm::invertScatter(thin)) EXPECT_EQ(v, 0.0);
    // det = 2e-5 is kept.
    const SymMatrix3 justRegular{2e-5, 1.0, 1.0, 0.0, 0.0, 0.0};
    // A diagonal matrix inverts to its reciprocals, so the first entry is 1 / 2e-5 = 50000.
    // Together the two cases place the cut-off between 1e-6 and 2e-5.
    EXPECT_NEAR(tm::invertScatter(justRegular)[0], 50000.0, 1e-6);
}

TEST(ColourClusterMatrices, LargestRootOfCubics) {
    struct Case {
        double r0, r1, r2;
    };
    // (x - r0)(x - r1)(x - r2): a2 = -(sum), a1 = sum of pairs, a0 = -product.
    const Case cases[] = {{1, 2, 3}, {0, 0, 5000},     {0, 5000, 5000}, {7, 7, 7},
                          {0, 0, 0}, {1e-3, 2e6, 3e6}, {10, 10, 1}};
    for (const Case& c : cases) {
        const double a2 = -(c.r0 + c.r1 + c.r2), a1 = c.r0 * c.r1 + c.r1 * c.r2 + c.r0 * c.r2, a0 = -c.r0 * c.r1 * c.r2;
        const double expected = std::max({c.r0, c.r1, c.r2});
        // The arguments go in as a1, a2, a0, not in order of degree. Roots 1, 2, 3 give 11, -6 and
        // -6, and the result must be 3.
        const double got = tm::symmetricEigenvalues3(a1, a2, a0);
        ASSERT_TRUE(std::isfinite(got)) << c.r0 << " " << c.r1 << " " << c.r2;
        EXPECT_NEAR(got, expected, 1e-6 * std::max(1.0, expected)) << c.r0 << " " << c.r1 << " " << c.r2;
    }
}

TEST(ColourClusterMatrices, RepeatedRootsNeverGiveNaN) {
    // Scatter matrices with a double eigenvalue in random orientations drive
    // the cosine's argument to +-1, where rounding may step past it.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    int finite = 0;
    for (int t = 0; t < 2000; ++t) {
        // Even t gives eigenvalues 3l, l, l, with the equal pair below the largest; odd t gives l,
        // l, 0, where the pair is the largest. For t = 0 they are 3000, 1000, 1000.
        const double l = 1000.0 + t, m = (t % 2) ? 0.0 : 3.0 * l;
        const double a = angle(rng);
        const double c = std::cos(a), s = std::sin(a);
        // diag(l, l, m) or diag(m, l, l) rotated about the third axis.
        const double d0 = (t % 2) ? l : m, d1 = l, d2 = (t % 2) ? m : l;
        const SymMatrix3 sm{c * c * d0 + s * s * d1, s * s * d0 + c * c * d1, d2, c * s * (d0 - d1), 0.0, 0.0};
        const SymMatrix3 cof = tm::covarianceCofactors(sm);
        // Coefficients of the characteristic polynomial: a1 is the trace of the cofactors, a2
        // minus the trace of the matrix, a0 minus its determinant by the first row.
        const double lambda = tm::symmetricEigenvalues3(cof[0] + cof[1] + cof[2], -(sm[0] + sm[1] + sm[2]),
                                                        -(cof[0] * sm[0] + cof[3] * sm[3] + cof[5] * sm[5]));
        finite += std::isfinite(lambda);
        EXPECT_NEAR(lambda, std::max({d0, d1, d2}), 1e-6 * std::max({d0, d1, d2}));
    }
    EXPECT_EQ(finite, 2000);
}

// ------------------------------------------------------------ statistics

TYPED_TEST(ColourClusterTyped, SingleMemberHasNoSpreadAndNeverSplits) {
    auto c = clusterOf<TypeParam>({{12, 200, 7}});
    EXPECT_EQ(c.spread, 0.0);
    EXPECT_EQ(c.axis, (Vector3{0.0, 0.0, 0.0}));
    // An empty result is how splitCluster says that it left c whole, here even at threshold 0.
    const auto part = tm::splitCluster(c, 0.0);
    EXPECT_TRUE(part.empty());
    ASSERT_EQ(c.size(), 1u);
    tm::refineClusterMembers(c, 27, 0.0);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c.members[0][1], 200);
}

TYPED_TEST(ColourClusterTyped, ConstantClusterHasZeroSpreadAndAxis) {
    auto c = clusterOf<TypeParam>({{50, 60, 70}, {50, 60, 70}, {50, 60, 70}});
    EXPECT_EQ(c.spread, 0.0);
    EXPECT_EQ(c.axis, (Vector3{0.0, 0.0, 0.0}));
    EXPECT_TRUE(tm::splitCluster(c, 0.0).empty());
    EXPECT_EQ(c.size(), 3u);
}

TYPED_TEST(ColourClusterTyped, SplitNeedsMeansFurtherApartThanThreshold) {
    struct Case {
        int gap;
        double threshold;
        bool splits;
    };
    // Each half would hold one colour, so the distance of the means is the gap itself. It must be
    // strictly greater than the threshold: gap 3 splits at 2.9 but not at 3.0.
    const Case cases[] = {{3, 5.0, false}, {3, 3.0, false}, {3, 2.9, true}, {10, 5.0, true}, {5, 5.0, false}};
    for (const Case& k : cases) {
        auto c = clusterOf<TypeParam>({{100, 100, 100}, {(int)(100 + k.gap), 100, 100}});
        const auto part = tm::splitCluster(c, k.threshold);
        EXPECT_EQ(!part.empty(), k.splits) << "gap " << k.gap << " threshold " << k.threshold;
        EXPECT_EQ(c.size(), k.splits ? 1u : 2u);
    }
}

TYPED_TEST(ColourClusterTyped, AcceptedSplitConservesMomentsSumsAndMembers) {
    std::mt19937 rng(5);
    // The ranges do not overlap, so red alone tells the groups apart: at most 60 in the first 40
    // colours, at least 150 in the other 25.
    std::uniform_int_distribution<int> a(0, 60), b(150, 255);
    std::vector<std::array<int, 3>> colours;
    for (int i = 0; i < 40; ++i) colours.push_back({a(rng), b(rng), a(rng)});
    for (int i = 0; i < 25; ++i) colours.push_back({b(rng), a(rng), b(rng)});
    std::shuffle(colours.begin(), colours.end(), rng);
    auto c = clusterOf<TypeParam>(colours);
    const auto before = c;
    const auto part = tm::splitCluster(c, 5.0);
    ASSERT_FALSE(part.empty());
    // Exact comparison is possible because moments are sums of whole numbers, at most 65 * 255 *
    // 255 = 4226625, far below the 2^53 up to which a double holds every integer.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(c.moments[k] + part.moments[k], before.moments[k]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c.sums[k] + part.sums[k], before.sums[k]);
    EXPECT_EQ(c.size() + part.size(), before.size());
    // Both lists keep the original order and together hold every member.
    std::size_t ic = 0, ip = 0;
    for (const auto& m : before.members) {
        // Walks both lists in step: a member that is not next in c must be next in part, so a lost
        // or reordered member fails.
        if (ic < c.size() && c.members[ic] == m)
            ++ic;
        else {
            ASSERT_LT(ip, part.size());
            EXPECT_EQ(part.members[ip], m);
            ++ip;
        }
    }
    EXPECT_EQ(ic, c.size());
    EXPECT_EQ(ip, part.size());
    // The split follows the two groups exactly.
    for (const auto& m : part.members) EXPECT_EQ(m[0] > 100, part.members[0][0] > 100);
    // The kept cluster's statistics describe its members.
    auto fresh = c;
    tm::updateCluster(fresh);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(c.moments[k], fresh.moments[k]);
    EXPECT_EQ(c.spread, fresh.spread);
}

TEST(ColourClusterStatistics, SixteenBitMomentsAreExact) {
    auto c = clusterOf<tm::cbbTypes16>({{65535, 65534, 1}, {65535, 65535, 65535}, {40000, 3, 65533}});
    // The ull suffix is needed because 65535 * 65535 = 4294836225 overflows a 32-bit int. m00 is
    // 10189672450, too large for 32 bits but exact in a double.
    const std::uint64_t m00 = 65535ull * 65535 * 2 + 40000ull * 40000;
    const std::uint64_t m12 = 65534ull * 1 + 65535ull * 65535 + 3ull * 65533;
    EXPECT_EQ(c.moments[0], (double)m00);
    EXPECT_EQ(c.moments[4], (double)m12);
    EXPECT_EQ((std::uint64_t)c.moments[0], m00);
    EXPECT_EQ(c.sums[1], 65534.0 + 65535.0 + 3.0);
}

TYPED_TEST(ColourClusterTyped, SpreadIsTheLargestJacobiEigenvalue) {
    using Channel = typename TypeParam::Channel;
    const int top = sizeof(Channel) == 1 ? 255 : 65535;
    std::mt19937 rng(77);
    for (int t = 0; t < 300; ++t) {
        std::uniform_int_distribution<int> count(2, 60), value(0, top);
        std::normal_distribution<double> g(0.0, 1.0);
        // Correlated random colours: a random linear map of Gaussian noise.
        double map[3][3];
        for (auto& r : map)
            for (double& v : r) v = g(rng) * top / 8.0;
        const double centre[3] = {(double)value(rng), (double)value(rng), (double)value(rng)};
        std::vector<std::array<int, 3>> colours;
        const int n = count(rng);
        for (int i = 0; i < n; ++i) {
            const double z[3] = {g(rng), g(rng), g(rng)};
            std::array<int, 3> c;
            for (int k = 0; k < 3; ++k)
                c[k] = std::clamp((int)(centre[k] + map[k][0] * z[0] + map[k][1] * z[1] + map[k][2] * z[2]), 0, top);
            colours.push_back(c);
        }
        const auto cluster = clusterOf<TypeParam>(colours);
        const SymMatrix3 s = tm::scatterMatrix(cluster);
        const auto ev = jacobiEigenvalues(s);
        const double largest = std::max({ev[0], ev[1], ev[2]});
        // When all colours are equal there is no direction to test, and the residual would divide
        // by zero.
        if (largest <= 0.0) continue;
        EXPECT_NEAR(cluster.spread, largest, 1e-9 * largest) << "trial " << t;
        EXPECT_LT(eigenResidual(s, cluster.axis, cluster.spread), 1e-6) << "trial " << t;
    }
}

TYPED_TEST(ColourClusterTyped, AxisWithoutRedComponentStillSplits) {
    // The adjugate's first row vanishes when the principal direction has no
    // red component; each of these pairs must split in two.
    const std::vector<std::vector<std::array<int, 3>>> pairs = {
        {{0, 0, 0}, {0, 100, 0}}, {{0, 0, 0}, {0, 0, 100}}, {{0, 0, 0}, {0, 100, 100}}, {{30, 0, 200}, {30, 200, 0}}};
    // The difference within each pair has red 0, for example (0, 200, -200) in the last, so an
    // axis taken from the adjugate's first row alone would be zero.
    for (const auto& colours : pairs) {
        auto c = clusterOf<TypeParam>(colours);
        EXPECT_GT(c.spread, 0.0);
        EXPECT_GT(norm(c.axis), 0.0);
        EXPECT_LT(eigenResidual(tm::scatterMatrix(c), c.axis, c.spread), 1e-9);
        std::vector<tm::ColourCluster<TypeParam>> v{c};
        tm::splitClusters(v, 27, 5.0);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0].size(), 1u);
        EXPECT_EQ(v[1].size(), 1u);
    }
}

TYPED_TEST(ColourClusterTyped, EvenlySpreadPlaneStillHasAnAxis) {
    // Four corners of a square: the two largest eigenvalues are equal and the
    // adjugate of s - spread I is zero.
    auto c = clusterOf<TypeParam>({{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 0}});
    // Deviations are +-50 in red and green, so both diagonal entries are 4 * 50 * 50 = 10000; the
    // scatter is a sum, not divided by the number of members.
    EXPECT_NEAR(c.spread, 10000.0, 1e-9);
    ASSERT_GT(norm(c.axis), 0.0);
    EXPECT_LT(eigenResidual(tm::scatterMatrix(c), c.axis, c.spread), 1e-9);
    std::vector<tm::ColourCluster<TypeParam>> v{c};
    tm::splitClusters(v, 27, 5.0);
    EXPECT_EQ(v.size(), 4u);
}

TYPED_TEST(ColourClusterTyped, NaNSpreadStopsSplitting) {
    auto c = clusterOf<TypeParam>({{0, 0, 0}, {200, 0, 0}});
    // Overwriting the field works because splitClusters chooses by the stored spread. Ordered
    // comparisons with NaN are false, and the cluster stays whole although its colours are 200
    // apart.
    c.spread = std::numeric_limits<double>::quiet_NaN();
    std::vector<tm::ColourCluster<TypeParam>> v{c};
    tm::splitClusters(v, 27, 5.0);
    EXPECT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].size(), 2u);
}

TYPED_TEST(ColourClusterTyped, EqualSpreadsSplitTheEarliest) {
    auto a = clusterOf<TypeParam>({{0, 0, 0}, {100, 0, 0}});
    auto b = clusterOf<TypeParam>({{0, 50, 0}, {100, 50, 0}});
    // Both clusters have two colours 50 away from their mean, so both spreads are 2 * 50 * 50 =
    // 5000.
    ASSERT_EQ(a.spread, b.spread);
    std::vector<tm::ColourCluster<TypeParam>> v{a, b};
    // The counter starts at 1 whatever the vector holds: limit 3 allows two
    // splits. The first takes cluster 0; the second then chooses cluster 1,
    // the only one left with a spread.
    tm::splitClusters(v, 3, 5.0);
    // Split-off parts go to the end of the vector, so the kept clusters hold their index; green 0
    // or 50 shows where a part came from.
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].size(), 1u);
    EXPECT_EQ(v[1].size(), 1u);
    EXPECT_EQ(v[2].members[0][1], 0);  // split off cluster 0 first
    EXPECT_EQ(v[3].members[0][1], 50); // then cluster 1
}

TYPED_TEST(ColourClusterTyped, LimitBoundsTheNumberOfClusters) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> v(0, 255);
    std::vector<std::array<int, 3>> colours;
    for (int i = 0; i < 600; ++i) colours.push_back({v(rng), v(rng), v(rng)});
    struct Case {
        int limit;
        std::size_t expected;
    };
    // With one cluster at the start, the limit is also the final count: limit 1 allows no split,
    // limit 27 allows 26.
    for (const Case& k : {Case{1, 1}, Case{2, 2}, Case{27, 27}}) {
        std::vector<tm::ColourCluster<TypeParam>> clusters{clusterOf<TypeParam>(colours)};
        tm::splitClusters(clusters, k.limit, 5.0);
        EXPECT_EQ(clusters.size(), k.expected) << "limit " << k.limit;
        std::size_t total = 0;
        for (const auto& c : clusters) total += c.size();
        EXPECT_EQ(total, colours.size());
    }
}

TYPED_TEST(ColourClusterTyped, RefinementCutsMembersToTruncatedMeans) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> v(0, 255);
    std::vector<std::array<int, 3>> colours;
    for (int i = 0; i < 500; ++i) colours.push_back({v(rng), v(rng), v(rng)});
    auto c = clusterOf<TypeParam>(colours);
    tm::refineClusterMembers(c, 27, 2.5);
    EXPECT_EQ(c.size(), 27u);
    // Its statistics now describe the representative colours.
    auto fresh = c;
    tm::updateCluster(fresh);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c.sums[k], fresh.sums[k]);

    // Colours all within the threshold collapse to their truncated mean.
    auto near = clusterOf<TypeParam>({{10, 20, 30}, {11, 20, 30}, {11, 21, 31}});
    tm::refineClusterMembers(near, 27, 5.0);
    // Only red tells truncation from rounding: rounding would give 11 there, but the same 20 and
    // 30 in the other channels.
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near.members[0][0], 10); // 32 / 3 = 10.67 truncated
    EXPECT_EQ(near.members[0][1], 20); // 61 / 3
    EXPECT_EQ(near.members[0][2], 30); // 91 / 3
}

TYPED_TEST(ColourClusterTyped, RepresentativeIsTheFirstNearestMember) {
    // Mean (50, 0, 0): members 40 and 60 are equally near; the first wins.
    auto c = clusterOf<TypeParam>({{0, 0, 0}, {60, 0, 0}, {40, 0, 0}, {100, 0, 0}});
    EXPECT_EQ(tm::representativeColour(c)[0], 60);
    // The mean is again 50, but 48 is 2 away and 40 is 10 away, so distance decides and not order.
    auto d = clusterOf<TypeParam>({{0, 0, 0}, {48, 0, 0}, {40, 0, 0}, {112, 0, 0}});
    EXPECT_EQ(tm::representativeColour(d)[0], 48);
}

TYPED_TEST(ColourClusterTyped, FitScoreIsMinusTheQuadraticForm) {
    auto c = clusterOf<TypeParam>({{10, 20, 30}, {50, 25, 35}, {20, 80, 40}, {30, 30, 90}, {60, 70, 10}});
    const SymMatrix3 inv = tm::invertScatter(tm::scatterMatrix(c));
    const auto fi = full(inv);
    const Vector3 mean = c.mean();
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> v(0.0, 255.0);
    for (int t = 0; t < 50; ++t) {
        const Vector3 x{v(rng), v(rng), v(rng)};
        double q = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) q += (x[i] - mean[i]) * fi[i][j] * (x[j] - mean[j]);
        const double score = tm::clusterFitScore(c, x, inv);
        // The inverse of a regular scatter is positive definite, so q is positive away from the
        // mean and the score has its maximum, 0, at the mean.
        EXPECT_NEAR(score, -q, 1e-9 * std::max(1.0, q));
        EXPECT_LE(score, 0.0);
    }
    EXPECT_NEAR(tm::clusterFitScore(c, mean, inv), 0.0, 1e-12);
    // A flat cluster (all blue 0) has a singular scatter and scores 0.
    auto flat = clusterOf<TypeParam>({{10, 20, 0}, {50, 25, 0}, {20, 80, 0}});
    const SymMatrix3 zero = tm::invertScatter(tm::scatterMatrix(flat));
    // -0.0 equals 0.0 in a floating-point comparison, so either sign of zero passes. With an
    // all-zero inverse, a colour far from the cluster scores the same as its mean.
    EXPECT_EQ(tm::clusterFitScore(flat, Vector3{200.0, 0.0, 100.0}, zero), -0.0);
}

} // namespace
