#include "evaluation.h"

#include <algorithm>
#include <cstddef>

namespace zvdev {

int quietProgress(unsigned char, int) { return 0; }

std::vector<double> distanceFrom(const std::vector<bool>& seed, int w, int h) {
    std::vector<double> d(seed.size(), 1e9);
    for (std::size_t i = 0; i < seed.size(); ++i)
        if (seed[i]) d[i] = 0;
    auto relax = [&](int x, int y, int dx, int dy, double wgt) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) return;
        double& here = d[static_cast<std::size_t>(y) * w + x];
        here = std::min(here, d[static_cast<std::size_t>(ny) * w + nx] + wgt);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            relax(x, y, -1, 0, 1);
            relax(x, y, 0, -1, 1);
            relax(x, y, -1, -1, 4.0 / 3);
            relax(x, y, 1, -1, 4.0 / 3);
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            relax(x, y, 1, 0, 1);
            relax(x, y, 0, 1, 1);
            relax(x, y, 1, 1, 4.0 / 3);
            relax(x, y, -1, 1, 4.0 / 3);
        }
    return d;
}

}  // namespace zvdev
