#ifndef ZORVEC_ANALYSIS_FEATUREKEY_H
#define ZORVEC_ANALYSIS_FEATUREKEY_H

#include "core/ImageTypes.h"

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace classification {

/** A pixel's colour-and-texture key: bytes 0..2 are the smoothed lower
 *  envelopes and bytes 3..5 the upper envelopes of the colour components
 *  2, 1, 0 (byte k and k + 3 belong to component 2 - k). */
using FeatureKey = blitz::TinyVector<unsigned char, 6>;

/** The feature image: one key per pixel, indexed (row, column). */
using FeatureArray = blitz::Array<FeatureKey, 2>;

/** One class id per pixel (-1 none). */
using LabelArray = tamrel::LabelArray;

/** Number of precision levels of the key histograms (0 exact .. 6 coarsest). */
constexpr int kHistogramLevels = 7;

/** What a key histogram stores for a key. */
struct HistogramEntry {
    int label = -1;          ///< class of the key at its level; -1 while unclassified
    std::uint32_t count = 0; ///< pixels whose level key equals the key
};

/** Keys are handled inside the maps as 48-bit integers, byte i at bits 8i..8i+7. */
using PackedKey = std::uint64_t;

inline PackedKey packKey(const FeatureKey& k) {
    return static_cast<PackedKey>(k[0]) | static_cast<PackedKey>(k[1]) << 8 | static_cast<PackedKey>(k[2]) << 16 |
           static_cast<PackedKey>(k[3]) << 24 | static_cast<PackedKey>(k[4]) << 32 | static_cast<PackedKey>(k[5]) << 40;
}

/** packKey of the six key bytes at p. */
inline PackedKey packKeyBytes(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t lo;
        std::uint16_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 2);
        return static_cast<PackedKey>(lo) | static_cast<PackedKey>(hi) << 32;
    } else {
        PackedKey v = 0;
        for (int i = 0; i < 6; ++i) v |= static_cast<PackedKey>(p[i]) << (8 * i);
        return v;
    }
}

static_assert(sizeof(FeatureKey) == 6, "feature keys are six packed bytes");

inline FeatureKey unpackKey(PackedKey p) {
    FeatureKey k;
    for (int i = 0; i < 6; ++i) k[i] = static_cast<unsigned char>(p >> (8 * i));
    return k;
}

/** Every byte of a packed key shifted right by bits (0..8). */
inline PackedKey shiftPackedKey(PackedKey p, int bits) {
    if (bits <= 0) return p;
    if (bits >= 8) return 0;
    const PackedKey keep = (0xffULL >> bits) * 0x010101010101ULL;
    return (p >> bits) & keep;
}

/** The key with each byte shifted right by bits. */
inline FeatureKey shiftKey(const FeatureKey& k, int bits) {
    if (bits <= 0) return k;
    FeatureKey s;
    for (int i = 0; i < 6; ++i) s[i] = static_cast<unsigned char>(bits >= 8 ? 0 : k[i] >> bits);
    return s;
}

} // namespace classification

#endif
