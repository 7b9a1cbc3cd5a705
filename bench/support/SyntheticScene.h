#ifndef BENCH_SUPPORT_SYNTHETICSCENE_H
#define BENCH_SUPPORT_SYNTHETICSCENE_H

#include <cmath>

namespace benchsupport {

/** The backdrop of the synthetic photographs at (y, x), as red, green, blue:
 *  a sky gradient above row `horizon`, slow waves on the ground below it. */
inline void skyOrGround(int y, int x, int horizon, float c[3]) {
    if (y < horizon) {
        c[0] = 90.0f + 0.2f * static_cast<float>(y);
        c[1] = 140.0f + 0.15f * static_cast<float>(y);
        c[2] = 230.0f - 0.05f * static_cast<float>(y);
    } else {
        c[0] = 70.0f + 30.0f * std::sin(static_cast<float>(x) * 0.01f);
        c[1] = 110.0f + 20.0f * std::cos(static_cast<float>(y) * 0.02f);
        c[2] = 40.0f;
    }
}

} // namespace benchsupport

#endif
