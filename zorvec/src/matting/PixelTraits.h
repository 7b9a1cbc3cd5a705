#ifndef ZORVEC_MATTING_PIXELTRAITS_H
#define ZORVEC_MATTING_PIXELTRAITS_H

// The three pixel formats of the cut-out. Mask generation and matting exist in
// one instance per format; colour-distance constants are the same numbers in
// every instance, while opacity, colour clamps and alpha scales follow the
// format's full scale.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

namespace tamrel::matting {

/** Pixel format 1: four 8-bit channels, alpha full scale 255. */
struct PixelFormat8 {
    using Channel = unsigned char;
    static constexpr int formatCode = 1;
    static constexpr int fullScale = 255;
    static constexpr float alphaScale = 255.99f;
};

/** Pixel format 2: four 16-bit channels, alpha full scale 0xFFFF. */
struct PixelFormat16 {
    using Channel = unsigned short;
    static constexpr int formatCode = 2;
    static constexpr int fullScale = 65535;
    static constexpr float alphaScale = 65535.99f;
};

/** Pixel format 3: four 16-bit channels, alpha full scale 0x8000. */
struct PixelFormat16Half {
    using Channel = unsigned short;
    static constexpr int formatCode = 3;
    static constexpr int fullScale = 32768;
    static constexpr float alphaScale = 32768.99f;
};

/** A pixel of a format: red, green, blue, alpha. */
template <class Format>
using FormatPixel = blitz::TinyVector<typename Format::Channel, 4>;

/** A 2-D image of a format's pixels, indexed (row, column). */
template <class Format>
using FormatImage = blitz::Array<FormatPixel<Format>, 2>;

} // namespace tamrel::matting

#endif
