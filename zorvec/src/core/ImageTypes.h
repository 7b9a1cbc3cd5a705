#ifndef ZORVEC_CORE_IMAGETYPES_H
#define ZORVEC_CORE_IMAGETYPES_H

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <cstdint>

namespace tamrel {

/** A photograph pixel: four 8-bit channels in memory order, alpha last. */
using ColourPixel = blitz::TinyVector<unsigned char, 4>;
using ColourImage = blitz::Array<ColourPixel, 2>;
using StatusArray = blitz::Array<unsigned char, 2>;
/** Class or region ids, -1 for none. */
using LabelArray = blitz::Array<std::int32_t, 2>;

/** A view of rows x cols elements at data with the given row stride in
 *  elements; the caller keeps the memory alive. */
template <typename T>
blitz::Array<T, 2> viewOf(T* data, int rows, int cols, long long rowStride) {
    return blitz::Array<T, 2>(data, blitz::shape(rows, cols), blitz::shape(rowStride, 1), blitz::neverDeleteData);
}

/** The part of an array over a box, indexed by the box's own coordinates
 *  (a plain Blitz++ subarray would restart at 0). */
template <typename T>
blitz::Array<T, 2> subview(const blitz::Array<T, 2>& a, int row0, int col0, int row1, int col1) {
    blitz::Array<T, 2> part = a(blitz::Range(row0, row1), blitz::Range(col0, col1));
    part.reindexSelf(blitz::TinyVector<int, 2>(row0, col0));
    return part;
}

} // namespace tamrel

#endif
