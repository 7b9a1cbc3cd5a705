#ifndef ZVTEST_BLENDTESTSUPPORT_H
#define ZVTEST_BLENDTESTSUPPORT_H

#include "core/ImageTypes.h"
#include "matting/BlendFormat.h"

#include <vector>

namespace zvtest {

/** The four channels of a pixel, for comparing and printing. */
template <class P>
std::vector<int> channels(const P& p) {
    return {int(p[0]), int(p[1]), int(p[2]), int(p[3])};
}

/** An 8-bit grid colour in a format's channels, opaque. */
template <class Format>
tamrel::matting::FormatPixel<Format> gridColourIn(const tamrel::ColourPixel& p) {
    using Channel = typename Format::Channel;
    tamrel::matting::FormatPixel<Format> q;
    for (int ch = 0; ch < 3; ++ch)
        q[ch] =
            static_cast<Channel>(static_cast<float>(p[ch]) * tamrel::matting::BlendConstants<Format>::gridColourScale);
    q[3] = static_cast<Channel>(Format::fullScale);
    return q;
}

/** The (1, 2, 3, 4) an output is prefilled with, to see what a pass wrote. */
template <class Format>
tamrel::matting::FormatPixel<Format> sentinelPixel() {
    using Channel = typename Format::Channel;
    return tamrel::matting::FormatPixel<Format>(Channel(1), Channel(2), Channel(3), Channel(4));
}

} // namespace zvtest

#endif
