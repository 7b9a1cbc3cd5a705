#ifndef ZORVEC_CORE_FIRSTTOUCH_H
#define ZORVEC_CORE_FIRSTTOUCH_H

#include "core/WorkerPool.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>

namespace classification {

/** Default-constructs count objects at first, in bands of 256 KiB on the
 *  workers. The first write to fresh memory is what costs (every page faults
 *  in), and pages fault in on several processors at once. For objects that
 *  need no destruction. */
template <class T>
void constructInBands(T* first, std::size_t count) {
    static_assert(std::is_trivially_destructible_v<T>, "the objects are never destroyed");
    constexpr std::size_t kBand = std::max<std::size_t>((std::size_t{256} << 10) / sizeof(T), 1);
    const std::size_t bands = (count + kBand - 1) / kBand;
    auto construct = [first, count](std::size_t band) {
        for (std::size_t i = band * kBand, end = std::min(count, i + kBand); i < end; ++i) new (first + i) T();
    };
    WorkerPool::forEachUnit(static_cast<int>(bands), [&](int b) { construct(static_cast<std::size_t>(b)); });
}

/** Sets count values at first to value, in bands of 256 KiB on the workers
 *  (as above: for arrays in fresh memory). */
template <class T>
void fillInBands(T* first, std::size_t count, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "a plain fill");
    constexpr std::size_t kBand = std::max<std::size_t>((std::size_t{256} << 10) / sizeof(T), 1);
    const std::size_t bands = (count + kBand - 1) / kBand;
    WorkerPool::forEachUnit(static_cast<int>(bands), [&](int b) {
        const std::size_t begin = static_cast<std::size_t>(b) * kBand;
        std::fill(first + begin, first + std::min(count, begin + kBand), value);
    });
}

} // namespace classification

#endif
