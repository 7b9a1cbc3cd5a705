#pragma once
// What the two cut-out measurements (eval and photoeval) share: the distance
// used to mark trimaps and feathers, and small helpers.

#include <algorithm>
#include <vector>

namespace zvdev {

// A progress callback that never cancels.
int quietProgress(unsigned char, int);

inline double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

// Two-pass 3-4 chamfer distance (1 across, 4/3 diagonally) of every cell of
// a w x h grid from the cells where seed is true; 1e9 when there are none.
std::vector<double> distanceFrom(const std::vector<bool>& seed, int w, int h);

// The marks of a w x h trimap at a grid reduced by factor: a cell is keep or
// delete only when its whole block is, else undecided.
std::vector<unsigned char> gridCells(const std::vector<unsigned char>& trimap, int w, int h, int factor);

// The grid's marks seen at full size: which pixels are undecided, kept, deleted.
struct PixelMarks {
    std::vector<bool> unknown, keep, del;
};
PixelMarks pixelMarks(const std::vector<unsigned char>& cells, int w, int h, int factor);

} // namespace zvdev
