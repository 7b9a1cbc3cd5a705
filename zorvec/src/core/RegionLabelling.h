#ifndef ZORVEC_CORE_REGIONLABELLING_H
#define ZORVEC_CORE_REGIONLABELLING_H

// Array routines that turn a value image into regions: the frame fill
// around a box, the reverse neighbour pass, the connected-region labelling
// (4-connectivity, two passes with union-find), the neighbour-majority fill
// of unlabelled pixels and the majority class of every region.

#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/Progress.h"
#include "core/convolve.h"

#include <blitz/array.h>

#include <vector>

namespace classification {

/** Sets every element of the array outside the box to value (the array is a
 *  view: the caller's data changes). Strips in order: the rows above the box
 *  and those below it over the box's columns, then the columns left of it
 *  and those right of it over all rows. */
template <class T>
void fillOutsideBox(blitz::Array<T, 2> array, const tamrel::IntBox& box, const T& value) {
    const tamrel::IntBox d = tamrel::IntBox::domainOf(array);
    if (d.empty()) return;
    auto fill = [&](int r0, int r1, int c0, int c1) {
        r0 = std::max(r0, d.lower[0]);
        r1 = std::min(r1, d.upper[0]);
        c0 = std::max(c0, d.lower[1]);
        c1 = std::min(c1, d.upper[1]);
        if (r0 > r1 || c0 > c1) return;
        const long rs = array.stride(0);
        const long cs = array.stride(1);
        for (int r = r0; r <= r1; ++r) {
            T* p = &array(r, c0);
            for (int c = c0; c <= c1; ++c, p += cs) *p = value;
            (void)rs;
        }
    };
    fill(d.lower[0], box.lower[0] - 1, box.lower[1], box.upper[1]);
    fill(box.upper[0] + 1, d.upper[0], box.lower[1], box.upper[1]);
    fill(d.lower[0], d.upper[0], d.lower[1], box.lower[1] - 1);
    fill(d.lower[0], d.upper[0], box.upper[1] + 1, d.upper[1]);
}

/** The arrays of the reverse neighbour pass: A is read, B written. */
struct EqualLabelStep {
    tamrel::LabelArray a;
    tamrel::LabelArray b;
};

/** Where A(p) equals A(q), both p and q get that value in B. */
inline void propagateEqualLabel(EqualLabelStep& step, int pi, int pj, int qi, int qj) {
    const int v = step.a(pi, pj);
    if (v == step.a(qi, qj)) {
        step.b(pi, pj) = v;
        step.b(qi, qj) = v;
    }
}

/** Visits the box from its last row and column backwards; where an element
 *  and its neighbour at +1 in the second index, then at +1 in the first index,
 *  hold the same A value, both get that value in B (propagateEqualLabel). Neighbours outside A's
 *  domain are not looked at. Reports once, after row 0, when the box holds
 *  row 0. */
void forEachBoxPixelReverse(const tamrel::IntBox& box, EqualLabelStep& step, morphology::ProgressSpan progress = {});

/** The same marks as forEachBoxPixelReverse, worked out pixel by pixel in
 *  bands of rows on the workers (no progress). */
void markEqualNeighbours(const tamrel::IntBox& box, EqualLabelStep& step);

/** Labels the connected regions of equal V value (4-connectivity) over L's
 *  domain. Labels run from counter upwards in the order in which each
 *  region's first element is met in row order; counter grows by the number
 *  of regions. V must cover L's domain. */
void labelConnectedRegions(const tamrel::LabelArray& values, int& counter, tamrel::LabelArray labels);

/** Gives every pixel of box whose label is 0 the label most of its
 *  neighbours hold (direct neighbours first, then diagonals; the first label
 *  to reach the highest count wins). A pixel next to an unlabelled direct
 *  neighbour becomes -1 instead, and so do that neighbour and its later
 *  unlabelled direct neighbours. Works in place, in raster order. */
void fillByNeighbourMajority(tamrel::LabelArray& labels, const tamrel::IntBox& box, int labelCount);

/** The most frequent class of every region: entry r is the class that most
 *  pixels of region r hold, ties going to the class that reached the count
 *  first in array order; 0 for a region without pixels. */
std::vector<int> regionMajorityClasses(const tamrel::LabelArray& regions, const tamrel::LabelArray& classes,
                                       int labelCount, ProgressRange range);

} // namespace classification

#endif
