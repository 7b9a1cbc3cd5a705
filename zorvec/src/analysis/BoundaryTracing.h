#ifndef ZORVEC_ANALYSIS_BOUNDARYTRACING_H
#define ZORVEC_ANALYSIS_BOUNDARYTRACING_H

#include "core/ImageTypes.h"
#include "core/IntBox.h"

#include <array>
#include <cstdint>
#include <vector>

namespace classification {

/** A polyline of pixel corners (first index, second index). It is closed when
 *  its first and last points are equal. */
template <typename T>
using Polyline = std::vector<std::array<T, 2>>;
using IntPolyline = Polyline<int>;
using FloatPolyline = Polyline<float>;

/** A boundary between two labelled regions: walking from the first point to
 *  the last, firstLabel's region lies on the walker's side. */
struct RegionBoundary {
    std::int32_t firstLabel;
    std::int32_t secondLabel;
    IntPolyline points;
};

/** Traces every boundary between different labels over box. The label image
 *  must extend two elements beyond the box on every side, with a frame value
 *  that no element of the box holds. Boundaries come in the order their first
 *  edge is met by a column-major scan. */
void traceRegionBoundaries(const tamrel::IntBox& box, const tamrel::LabelArray& labels,
                           std::vector<RegionBoundary>& boundaries);

/** Traces the outline of a mask: every boundary between different byte values,
 *  the outside counting as 0. The mask is indexed by box's coordinates. */
void traceMaskOutline(const tamrel::StatusArray& mask, std::vector<IntPolyline>& polylines);

/** Turns a record's corners into a float polyline by midpoint mode (0..5;
 *  other values keep the corners). */
FloatPolyline convertBoundary(const IntPolyline& corners, int midpointMode);

/** Douglas-Peucker thinning in place; points at a distance of tolerance or
 *  less from the chord are dropped. The first and last points stay. */
void simplifyBoundaryPolylines(std::vector<IntPolyline>& polylines, double tolerance);
void simplifyBoundaryPolylines(std::vector<FloatPolyline>& polylines, double tolerance);

/** Replaces every corner by two points on its segments, cut back by distance. */
void refinePolyline(FloatPolyline& polyline, float distance);

} // namespace classification

#endif
