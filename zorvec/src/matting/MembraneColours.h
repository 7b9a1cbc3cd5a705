#ifndef ZORVEC_MATTING_MEMBRANECOLOURS_H
#define ZORVEC_MATTING_MEMBRANECOLOURS_H

#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "matting/MaskRegion.h"
#include "matting/MattingInputs.h"

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <cstdint>

namespace tamrel::matting {

/** A grid colour (red, green, blue), 8 bits per channel. */
using MembraneColour = blitz::TinyVector<unsigned char, 3>;
using MembraneColourArray = blitz::Array<MembraneColour, 2>;

/** Membrane mask values: a cell being computed, a fixed colour source, a cell to ignore. */
enum MembraneCell : unsigned char { membraneFree = 0, membraneSource = 1, membraneIgnored = 2 };

/** Smoothing iterations of a membrane setting 0..1: 1 + trunc(99 × setting). */
int membraneIterations(float setting);

/** The colour of one class (2 keep, 4 delete) over the domain D of a status
 *  view: class cells keep their photograph colour, cells of the current pass
 *  (pass mark without done mark) get a colour spread from the class like a
 *  stretched membrane. The result is indexed like the view. */
void membraneColours(MembraneColourArray& out, const MaskRegion& region, const MattingInputs& inputs,
                     const StatusArray& statusView, unsigned char cls);

/** The two raster passes of a 5 × 5 chamfer transform (weights 34, 48, 76)
 *  that give every cell of D the colour of its nearest source. distance covers
 *  D grown by 2 on every side; colours covers D. */
void nearestColourFill(blitz::Array<std::int32_t, 2>& distance, MembraneColourArray& colours, const IntBox& d);

/** Over-relaxed smoothing of the free cells of D, in place; membraneMask
 *  covers D grown by 2. A free cell without a usable neighbour keeps its colour. */
void diffuseColours(int iterations, MembraneColourArray& colours, const StatusArray& membraneMask, const IntBox& d);

} // namespace tamrel::matting

#endif
