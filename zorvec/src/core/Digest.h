#pragma once
// FNV-1a digests of arrays and bytes, to tell whether two runs (other thread
// counts, repeats, an optimised build) gave the same output.

#include <blitz/array.h>

#include <cstddef>
#include <cstdint>

namespace zorvec {

constexpr std::uint64_t digestStart = 0xcbf29ce484222325ULL;

/** FNV-1a continued over `size` bytes. */
inline std::uint64_t digestBytes(const void* data, std::size_t size, std::uint64_t h = digestStart) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t b = 0; b < size; ++b) {
        h ^= bytes[b];
        h *= 0x100000001b3ULL;
    }
    return h;
}

/** FNV-1a over the elements in row order, each element's bytes as stored. */
template <typename T>
std::uint64_t digest(const blitz::Array<T, 2>& a) {
    std::uint64_t h = digestStart;
    for (int r = a.lbound(0); r <= a.ubound(0); ++r)
        for (int c = a.lbound(1); c <= a.ubound(1); ++c) h = digestBytes(&a(r, c), sizeof(T), h);
    return h;
}

} // namespace zorvec
