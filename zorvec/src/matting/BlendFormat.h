#ifndef ZORVEC_MATTING_BLENDFORMAT_H
#define ZORVEC_MATTING_BLENDFORMAT_H

// Per-format constants of the blend path beyond the shared pixel traits: how
// the session's 8-bit grid colours map onto a format's channels, and the
// alpha scales of the forced-edge strokes.

#include "matting/PixelTraits.h"

namespace tamrel::matting {

template <class Format>
struct BlendConstants;

template <>
struct BlendConstants<PixelFormat8> {
    /** 8-bit grid colours times this give the format's channel values. */
    static constexpr float gridColourScale = 1.0f;
    static constexpr float lineAlphaScale = 255.999f;
    static constexpr float capAlphaScale = 255.9999f;
};

template <>
struct BlendConstants<PixelFormat16> {
    static constexpr float gridColourScale = 257.0f;
    static constexpr float lineAlphaScale = 65535.99f;
    static constexpr float capAlphaScale = 65535.99f;
};

template <>
struct BlendConstants<PixelFormat16Half> {
    /** 255 becomes 32768 after truncation. */
    static constexpr float gridColourScale = 128.50197f;
    static constexpr float lineAlphaScale = 32768.99f;
    static constexpr float capAlphaScale = 32768.99f;
};

} // namespace tamrel::matting

#endif
