#ifndef ZVDEV_DIGEST_H
#define ZVDEV_DIGEST_H

// FNV-1a digests of engine arrays, to compare runs (thread counts, repeats).

#include <blitz/array.h>

#include <cstddef>
#include <cstdint>

namespace zvdev {

/** FNV-1a over the elements in row order, each element's bytes as stored. */
template <typename T>
std::uint64_t digest(const blitz::Array<T, 2>& a) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (int r = a.lbound(0); r <= a.ubound(0); ++r)
        for (int c = a.lbound(1); c <= a.ubound(1); ++c) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(&a(r, c));
            for (std::size_t b = 0; b < sizeof(T); ++b) {
                h ^= bytes[b];
                h *= 0x100000001b3ULL;
            }
        }
    return h;
}

/** FNV-1a continued over `size` bytes. */
inline std::uint64_t digestBytes(const void* data, std::size_t size, std::uint64_t h = 0xcbf29ce484222325ULL) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t b = 0; b < size; ++b) {
        h ^= bytes[b];
        h *= 0x100000001b3ULL;
    }
    return h;
}

} // namespace zvdev

#endif
