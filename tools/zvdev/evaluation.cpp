/*
 * Supplies the distance map and the trimap conversions that the measurements build on. gridCells
 * turns full-size marks into cells and pixelMarks spreads such cells back over the pixels, so both
 * must be called with the same full size and factor. All arrays are row by row without padding.
 */
#include "evaluation.h"

#include "zorvec.h"

#include <algorithm>
#include <cstddef>

namespace zvdev {

int quietProgress(unsigned char, int) { return 0; }

std::vector<double> distanceFrom(const std::vector<bool>& seed, int w, int h) {
    std::vector<double> d(seed.size(), 1e9);
    for (std::size_t i = 0; i < seed.size(); ++i)
        if (seed[i]) d[i] = 0;
    // Lowers a cell to its neighbour's distance plus the step cost; neighbours outside the grid
    // are skipped.
    auto relax = [&](int x, int y, int dx, int dy, double wgt) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) return;
        double& here = d[static_cast<std::size_t>(y) * w + x];
        here = std::min(here, d[static_cast<std::size_t>(ny) * w + nx] + wgt);
    };
    // Carries distances rightwards and downwards, reading neighbours this pass has already
    // settled. From a seed at (0, 0), cell (2, 1) gets 4/3 + 1, about 2.33.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            relax(x, y, -1, 0, 1);
            relax(x, y, 0, -1, 1);
            relax(x, y, -1, -1, 4.0 / 3);
            relax(x, y, 1, -1, 4.0 / 3);
        }
    // The reverse order covers seeds to the right and below; both passes are needed.
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            relax(x, y, 1, 0, 1);
            relax(x, y, 0, 1, 1);
            relax(x, y, 1, 1, 4.0 / 3);
            relax(x, y, -1, 1, 4.0 / 3);
        }
    return d;
}

std::vector<unsigned char> gridCells(const std::vector<unsigned char>& trimap, int w, int h, int factor) {
    const int gw = (w + factor - 1) / factor, gh = (h + factor - 1) / factor;
    std::vector<unsigned char> cells(static_cast<std::size_t>(gw) * gh);
    for (int gy = 0; gy < gh; ++gy)
        for (int gx = 0; gx < gw; ++gx) {
            // All bits set leaves the first AND unchanged, and a block of one status keeps that
            // status.
            unsigned char all = 0xFF;
            // The limits clip blocks that stick out over the right or bottom edge.
            for (int y = gy * factor; y < std::min(h, (gy + 1) * factor); ++y)
                for (int x = gx * factor; x < std::min(w, (gx + 1) * factor); ++x)
                    all &= trimap[static_cast<std::size_t>(y) * w + x];
            cells[static_cast<std::size_t>(gy) * gw + gx] =
                all == ZvStatusKeep || all == ZvStatusDelete ? all : static_cast<unsigned char>(ZvStatusUndecided);
        }
    return cells;
}

PixelMarks pixelMarks(const std::vector<unsigned char>& cells, int w, int h, int factor) {
    const int gw = (w + factor - 1) / factor;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    PixelMarks marks{std::vector<bool>(n), std::vector<bool>(n), std::vector<bool>(n)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Integer division finds the cell: at factor 2, pixel 5 belongs to cell 2.
            const unsigned char s = cells[static_cast<std::size_t>(y / factor) * gw + x / factor];
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            marks.unknown[i] = s == ZvStatusUndecided;
            marks.keep[i] = s == ZvStatusKeep;
            marks.del[i] = s == ZvStatusDelete;
        }
    return marks;
}

} // namespace zvdev
