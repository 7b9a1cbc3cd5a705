#ifndef ZORVEC_MATTING_OCTAVECOLOURS_H
#define ZORVEC_MATTING_OCTAVECOLOURS_H

#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/Progress.h"

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <cstddef>
#include <vector>

namespace tamrel::matting {

/** (red, green, blue, weight) sums of boundary colours. */
using ColourSums = blitz::TinyVector<float, 4>;
/** One level of the pyramid, indexed absolutely: a cell of level L covers
 *  2^(L+1) × 2^(L+1) grid cells. */
using ColourSumLevel = blitz::Array<ColourSums, 2>;
using ColourSumPyramid = std::vector<ColourSumLevel>;
/** A cell of a level, (row, column). */
using OctaveCell = blitz::TinyVector<int, 2>;

/** Collects the colours of one class's boundary cells (class cells with a
 *  4-neighbour in the view that lacks the class) into a pyramid of colour
 *  sums, halving the resolution level by level up to one cell. The pyramid
 *  is empty when the view holds no boundary cell. Channel is the grid colour
 *  image's channel type (8 or 16 bits); the view and the image are indexed
 *  absolutely. */
template <typename Channel>
void octaveColours(const blitz::Array<blitz::TinyVector<Channel, 4>, 2>& gridColours, const StatusArray& statusView,
                   unsigned char cls, ColourSumPyramid& levels, ProgressRange progress);

/** The next coarser level: each occupied cell's sums go to its parent. */
void coarsenColourSums(const ColourSumLevel& previous, const std::vector<OctaveCell>& seeds, ColourSumLevel& next,
                       std::vector<OctaveCell>& nextSeeds);

/** Colour sums near a grid position (row, column), finest level first;
 *  coarser levels join only while the weight found is small. The caller
 *  divides the colour by the weight. */
ColourSums sampleColourSums(ColourSums& out, float y, float x, const ColourSumPyramid& levels);

extern template void octaveColours<unsigned char>(const blitz::Array<blitz::TinyVector<unsigned char, 4>, 2>&,
                                                  const StatusArray&, unsigned char, ColourSumPyramid&, ProgressRange);
extern template void octaveColours<unsigned short>(const blitz::Array<blitz::TinyVector<unsigned short, 4>, 2>&,
                                                   const StatusArray&, unsigned char, ColourSumPyramid&, ProgressRange);

} // namespace tamrel::matting

#endif
