#ifndef ZORVEC_CORE_BORDEREXTENSION_H
#define ZORVEC_CORE_BORDEREXTENSION_H

// Replicating a box's edge over the rest of an array, used by the texture
// filter and by matting.

#include "core/IntBox.h"

#include <blitz/array.h>

#include <cstddef>

namespace classification {

/** Fills every element outside box b by replicating b's edge: first the rows
 *  above and below b over b's columns, then the columns left and right of b
 *  over the array's whole row range, so the corners take b's corner values.
 *  b is clipped to the array first; an empty box leaves the array unchanged. */
template <typename T>
void extendBorders(blitz::Array<T, 2> a, const tamrel::IntBox& b) {
    const tamrel::IntBox dom = tamrel::IntBox::domainOf(a);
    const tamrel::IntBox in = b.intersection(dom);
    if (in.empty()) return;
    const std::ptrdiff_t s0 = a.stride(0), s1 = a.stride(1);
    T* const first = a.data(); // element (lbound0, lbound1)
    auto at = [&](int i, int j) {
        return first + (std::ptrdiff_t)(i - dom.lower[0]) * s0 + (std::ptrdiff_t)(j - dom.lower[1]) * s1;
    };
    auto copyRow = [&](int to, int from) {
        T* d = at(to, in.lower[1]);
        const T* s = at(from, in.lower[1]);
        for (int j = in.lower[1]; j <= in.upper[1]; ++j, d += s1, s += s1) *d = *s;
    };
    for (int i = dom.lower[0]; i < in.lower[0]; ++i) copyRow(i, in.lower[0]);
    for (int i = in.upper[0] + 1; i <= dom.upper[0]; ++i) copyRow(i, in.upper[0]);
    for (int i = dom.lower[0]; i <= dom.upper[0]; ++i) {
        T* row = at(i, dom.lower[1]);
        const T left = *at(i, in.lower[1]);
        const T right = *at(i, in.upper[1]);
        for (int j = dom.lower[1]; j < in.lower[1]; ++j) row[(std::ptrdiff_t)(j - dom.lower[1]) * s1] = left;
        for (int j = in.upper[1] + 1; j <= dom.upper[1]; ++j) row[(std::ptrdiff_t)(j - dom.lower[1]) * s1] = right;
    }
}

} // namespace classification

#endif
