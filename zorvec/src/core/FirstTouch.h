#ifndef ZORVEC_CORE_FIRSTTOUCH_H
#define ZORVEC_CORE_FIRSTTOUCH_H

#include "core/LargeBlock.h"
#include "core/WorkerPool.h"

#include <blitz/array.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>

namespace classification {

/** Calls work(begin, end) for the elements of an array of count T in bands
 *  of 256 KiB on the workers. The first write to fresh memory is what costs
 *  (every page faults in), and pages fault in on several processors at once. */
template <class T, class Work>
void forEachBandOf(std::size_t count, Work&& work) {
    constexpr std::size_t kBand = std::max<std::size_t>((std::size_t{256} << 10) / sizeof(T), 1);
    const std::size_t bands = (count + kBand - 1) / kBand;
    WorkerPool::forEachUnit(static_cast<int>(bands), [&](int b) {
        const std::size_t begin = static_cast<std::size_t>(b) * kBand;
        work(begin, std::min(count, begin + kBand));
    });
}

/** Default-constructs count objects at first, in bands on the workers. For
 *  objects that need no destruction. */
template <class T>
void constructInBands(T* first, std::size_t count) {
    static_assert(std::is_trivially_destructible_v<T>, "the objects are never destroyed");
    forEachBandOf<T>(count, [first](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) new (first + i) T();
    });
}

/** Sets count values at first to value, in bands on the workers. */
template <class T>
void fillInBands(T* first, std::size_t count, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "a plain fill");
    forEachBandOf<T>(count, [first, &value](std::size_t begin, std::size_t end) {
        std::fill(first + begin, first + end, value);
    });
}

/** Calls work(firstRow, lastRow) for the rows first .. last in bands of 64
 *  rows on the workers. */
template <class Work>
void forEachRowBand(int first, int last, Work&& work) {
    constexpr int kBandRows = 64;
    const int bands = last >= first ? (last - first) / kBandRows + 1 : 0;
    WorkerPool::forEachUnit(bands, [&](int b) {
        const int r0 = first + b * kBandRows;
        work(r0, std::min(last, r0 + kBandRows - 1));
    });
}

/** Asks for huge pages under a fresh array that the workers write first. */
template <class Array>
void offerHugePagesTo(const Array& array) {
    offerHugePages(const_cast<typename Array::T_numtype*>(array.dataFirst()),
                   static_cast<std::size_t>(array.numElements()) * sizeof(typename Array::T_numtype));
}

/** Sets every element of a freshly sized array to value: in bands on the
 *  workers when its storage is one run, as a fresh array's is. */
template <class Array>
void fillArrayInBands(Array& array, const typename Array::T_numtype& value) {
    if (array.isStorageContiguous()) {
        offerHugePagesTo(array);
        fillInBands(array.dataFirst(), static_cast<std::size_t>(array.numElements()), value);
    } else {
        array = value;
    }
}

/** to = from for two 2-D arrays of one shape and base, in bands of rows on
 *  the workers. */
template <class Array>
void copyInBands(Array& to, const Array& from) {
    if (to.extent(1) <= 0) return;
    forEachRowBand(to.lbound(0), to.ubound(0), [&](int r0, int r1) {
        Array band = to(blitz::Range(r0, r1), blitz::Range::all());
        band = from(blitz::Range(r0, r1), blitz::Range::all());
    });
}

} // namespace classification

#endif
