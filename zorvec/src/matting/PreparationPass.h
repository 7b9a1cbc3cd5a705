#ifndef ZORVEC_MATTING_PREPARATIONPASS_H
#define ZORVEC_MATTING_PREPARATIONPASS_H

#include "core/ImageTypes.h"
#include "core/Progress.h"

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <bit>
#include <cstdint>

namespace tamrel::matting {

/** Per grid cell: component 0 the distance to the nearest keep cell,
 *  component 1 to the nearest delete cell, in grid cells. */
using ClassDistance = blitz::TinyVector<float, 2>;
using ClassDistanceMap = blitz::Array<ClassDistance, 2>;

/** A distance no propagation reached (bit pattern 0x7EFFFFFF); two of them
 *  still add up to a finite float. */
inline constexpr float unsetClassDistance = std::bit_cast<float>(std::uint32_t{0x7EFFFFFFu});
/** Chamfer weights of a step to a 4-neighbour and to a diagonal neighbour. */
inline constexpr float straightClassStep = 0.9619349f;
inline constexpr float diagonalClassStep = 1.3604507f;

/** Measures, for every cell of a status view, the chamfer distance to the
 *  nearest keep cell and to the nearest delete cell, walking only through
 *  cells that are neither. The map covers the view's index domain (absolute
 *  coordinates when the view was re-indexed). The range is not reported to. */
void generateMaskPass(const StatusArray& statusView, ClassDistanceMap& out, ProgressRange progress);

} // namespace tamrel::matting

#endif
