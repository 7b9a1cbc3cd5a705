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

}  // namespace zvdev
