#ifndef ZORVEC_CORE_ARRAYCOPY_H
#define ZORVEC_CORE_ARRAYCOPY_H

#include "core/WorkerPool.h"

#include <blitz/array.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace tamrel {

/** Copies every element of from into to, which has the same extents, row by
 *  row (either may be a strided view, such as a box of a host image); a
 *  large copy goes in bands of rows on the workers. The same as to = from,
 *  without Blitz++'s general expression evaluation, which is several times
 *  slower on arrays of pixels. */
template <typename T>
void copyArrayRows(const blitz::Array<T, 2>& from, blitz::Array<T, 2>& to) {
    const int rows = from.extent(0), cols = from.extent(1);
    if (rows <= 0 || cols <= 0) return;
    const std::ptrdiff_t fromStep = from.stride(1), toStep = to.stride(1);
    // Pixels (Blitz++ TinyVectors) declare a copy constructor, so they are not
    // trivially copyable, but their assignment copies the bytes and nothing else.
    constexpr bool bytewise = std::is_trivially_copy_assignable_v<T> && std::is_standard_layout_v<T>;
    auto copyBand = [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            const T* s = &from(from.lbound(0) + i, from.lbound(1));
            T* o = &to(to.lbound(0) + i, to.lbound(1));
            if (fromStep == 1 && toStep == 1 && bytewise)
                std::memcpy(static_cast<void*>(o), static_cast<const void*>(s), sizeof(T) * cols);
            else if (fromStep == 1 && toStep == 1)
                std::copy(s, s + cols, o);
            else
                for (int c = 0; c < cols; ++c, s += fromStep, o += toStep) *o = *s;
        }
    };
    constexpr int bandRows = 64;
    constexpr std::size_t parallelFrom = std::size_t(1) << 20; // elements
    if (static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) < parallelFrom || rows <= bandRows) {
        copyBand(0, rows);
        return;
    }
    classification::WorkerPool::forEachUnit((rows + bandRows - 1) / bandRows, [&](int band) {
        copyBand(band * bandRows, std::min(rows, (band + 1) * bandRows));
    });
}

} // namespace tamrel

#endif
