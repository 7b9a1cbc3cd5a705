#ifndef ZORVEC_MATTING_MASKREGION_H
#define ZORVEC_MATTING_MASKREGION_H

#include "core/IntBox.h"

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <vector>

namespace tamrel::matting {

/** The blend modes of mask generation, walked in ascending order. They are
 *  not the values of the tuning variable "BlendMode". */
enum RegionBlendMode : int {
    BlendBp = 0,       ///< "bp": colour-palette matting
    BlendMembrane = 1, ///< "membrane"
    BlendOctaves = 2,  ///< "octaves"
};

/** How one region of the status grid is blended. */
struct MaskRegion {
    /** A view of the host's mask, indexed by the box's own (absolute)
     *  coordinates; a non-zero byte puts the cell inside. Empty: the whole
     *  box is the region. */
    blitz::Array<unsigned char, 2> regionShape;
    /** The region in status-grid coordinates; empty for the default region. */
    IntBox box;
    unsigned char activePatch = 0;
    float blendRatio = 0.0f;
    unsigned char membrane = 0;
    float membraneSetting = 0.0f;
    unsigned char palette = 0;
    float foregroundPaletteSetting = 0.0f;
    float backgroundPaletteSetting = 0.0f;

    bool hasShape() const { return regionShape.numElements() != 0; }

    /** Whether a grid cell belongs to the region: inside the box and, when
     *  there is a shape, under a non-zero byte of it. */
    bool containsCell(int row, int col) const {
        if (!box.contains(row, col)) return false;
        if (!hasShape()) return true;
        if (!IntBox::domainOf(regionShape).contains(row, col)) return false;
        return regionShape(row, col) != 0;
    }
};

/** A point of a forced-edge stroke: (row, column) = (y, x). */
using StrokePoint = blitz::TinyVector<float, 2>;

/** One forced-edge stroke: a width and a polyline of at least two points,
 *  no two consecutive points equal. Both are in status-grid cells as the
 *  entry builds them and in output pixels once the renderer has rescaled them. */
struct EdgeStroke {
    float width = 0.0f;
    std::vector<StrokePoint> points;
};

} // namespace tamrel::matting

#endif
