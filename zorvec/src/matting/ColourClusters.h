#ifndef ZORVEC_MATTING_COLOURCLUSTERS_H
#define ZORVEC_MATTING_COLOURCLUSTERS_H

// Colour clusters of the matting palettes: member colours with running
// statistics (sums and second moments) and the principal axis of their
// scatter, split along that axis until the palette is small.

#include <array>
#include <cstddef>
#include <vector>

namespace tamrel::matting {

/** The type bundle of the matting code: the colour arithmetic type, the
 *  cluster statistics type and the pixel channel type. */
template <typename ColourReal, typename StatReal, typename ChannelType>
struct cbbTypes {
    using Real = ColourReal;
    using Stat = StatReal;
    using Channel = ChannelType;
    /** A colour of three channels of the pixel type. */
    using Colour = std::array<ChannelType, 3>;
};

/** The bundle of the 8-bit instance. */
using cbbTypes8 = cbbTypes<float, double, unsigned char>;
/** The bundle shared by both 16-bit instances. */
using cbbTypes16 = cbbTypes<float, double, unsigned short>;

/** A symmetric 3 x 3 matrix as (a00, a11, a22, a01, a12, a02). */
using SymMatrix3 = std::array<double, 6>;
using Vector3 = std::array<double, 3>;

/** The cofactor matrix of a, in the same order. */
SymMatrix3 covarianceCofactors(const SymMatrix3& a);

/** The inverse of a; all zeros when |det a| < 0.00001. */
SymMatrix3 invertScatter(const SymMatrix3& a);

/** The largest real root of x^3 + a2 x^2 + a1 x + a0 (closed form), for
 *  the characteristic polynomial of a symmetric matrix. The argument of the
 *  arc cosine is clamped into [-1, 1], and a discriminant that rounding made
 *  slightly positive around a double root counts as zero (else the single,
 *  possibly smallest, root would be returned). */
double symmetricEigenvalues3(double a1, double a2, double a0);

/** An eigenvector of the symmetric matrix s for its eigenvalue lambda (not
 *  normalised), c being the cofactors of s: a row of the adjugate of
 *  s - lambda I. The first row is taken unless it is numerically zero, in
 *  which case the row with the largest norm is taken. When the whole
 *  adjugate is numerically zero (lambda is a repeated root), a vector
 *  perpendicular to the remaining direction of s - lambda I is returned, so
 *  that a cluster spread evenly in a plane still has an axis. */
Vector3 eigenvector3(double lambda, const SymMatrix3& s, const SymMatrix3& c);

/** One palette entry: member colours with their running statistics and
 *  principal axis. Clusters are values; copying one copies its members. */
template <class Types>
struct ColourCluster {
    using Colour = typename Types::Colour;

    /** Sums of c0 c0, c1 c1, c2 c2, c0 c1, c1 c2, c0 c2 over the members. */
    SymMatrix3 moments{};
    /** Sums of c0, c1, c2 over the members. */
    Vector3 sums{};
    /** Member colours in insertion order. */
    std::vector<Colour> members;
    /** The largest eigenvalue of the scatter matrix. */
    double spread = 0.0;
    /** The principal axis: an eigenvector for the spread, not normalised. */
    Vector3 axis{};

    std::size_t size() const { return members.size(); }
    bool empty() const { return members.empty(); }

    /** Appends a member; the statistics are recomputed separately. */
    void addMember(const Colour& c) { members.push_back(c); }

    /** Resets sums and moments and accumulates them over all members. */
    void computeStatistics() {
        moments = SymMatrix3{};
        sums = Vector3{};
        for (const Colour& m : members) {
            const double c0 = m[0], c1 = m[1], c2 = m[2];
            moments[0] += c0 * c0;
            moments[1] += c1 * c1;
            moments[2] += c2 * c2;
            moments[3] += c0 * c1;
            moments[4] += c1 * c2;
            moments[5] += c0 * c2;
            sums[0] += c0;
            sums[1] += c1;
            sums[2] += c2;
        }
    }

    /** The mean colour, sums / n per channel. */
    Vector3 mean() const {
        const double n = (double)members.size();
        return Vector3{sums[0] / n, sums[1] / n, sums[2] / n};
    }
};

/** The scatter matrix of a cluster (n times its covariance) from its sums
 *  and moments. */
template <class Types>
SymMatrix3 scatterMatrix(const ColourCluster<Types>& cluster);

/** Sets spread and axis from the current moments and sums. */
template <class Types>
void principalAxis(ColourCluster<Types>& cluster);

/** Recomputes sums, moments and the principal axis from the members. */
template <class Types>
void updateCluster(ColourCluster<Types>& cluster) {
    cluster.computeStatistics();
    principalAxis(cluster);
}

/** Splits the members lying beyond the mean along the axis into a new
 *  cluster, when the two halves' means end up more than threshold apart.
 *  Returns the new cluster; it is empty when no split happened. */
template <class Types>
ColourCluster<Types> splitCluster(ColourCluster<Types>& cluster, double threshold);

/** Splits the cluster of largest spread until limit clusters exist or a
 *  split is refused. Stops as well when no spread compares greater than
 *  the lowest double (all spreads NaN). */
template <class Types>
void splitClusters(std::vector<ColourCluster<Types>>& clusters, int limit, double threshold);

/** Replaces the members of a cluster of two or more by the truncated means
 *  of at most limit sub-clusters, and recomputes its statistics. */
template <class Types>
void refineClusterMembers(ColourCluster<Types>& cluster, int limit, double threshold);

/** The member nearest to the mean; the first of equally near members. The
 *  cluster must not be empty. */
template <class Types>
typename Types::Colour representativeColour(const ColourCluster<Types>& cluster);

/** Minus the quadratic form of colour - mean with the inverse scatter. */
template <class Types>
double clusterFitScore(const ColourCluster<Types>& cluster, const Vector3& colour, const SymMatrix3& inverse);

#define ZV_COLOUR_CLUSTER_EXTERN(T)                                                      \
    extern template SymMatrix3 scatterMatrix<T>(const ColourCluster<T>&);                \
    extern template void principalAxis<T>(ColourCluster<T>&);                            \
    extern template ColourCluster<T> splitCluster<T>(ColourCluster<T>&, double);         \
    extern template void splitClusters<T>(std::vector<ColourCluster<T>>&, int, double);  \
    extern template void refineClusterMembers<T>(ColourCluster<T>&, int, double);        \
    extern template typename T::Colour representativeColour<T>(const ColourCluster<T>&); \
    extern template double clusterFitScore<T>(const ColourCluster<T>&, const Vector3&, const SymMatrix3&);
ZV_COLOUR_CLUSTER_EXTERN(cbbTypes8)
ZV_COLOUR_CLUSTER_EXTERN(cbbTypes16)
#undef ZV_COLOUR_CLUSTER_EXTERN

} // namespace tamrel::matting

#endif
