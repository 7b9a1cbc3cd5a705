#ifndef BENCH_SUPPORT_SAMPLEPHOTO_H
#define BENCH_SUPPORT_SAMPLEPHOTO_H

#include "core/ImageTypes.h"

namespace benchsupport {

/** The sample photograph at 1280 x 960, 4-byte pixels with alpha last. */
const tamrel::ColourImage& samplePhoto();

} // namespace benchsupport

#endif
