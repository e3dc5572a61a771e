#pragma once
// Normalisation: the field rescaled in place so that its lowest node becomes
// 0 and its highest 1, (v - lo) / (hi - lo) in double precision. Every writer
// takes a normalised field. A flat field (hi == lo) becomes not-a-numbers,
// which every writer stores as 0.

#include <morvane/height_grid.hpp>

namespace morvane {

// Finds the range of `grid` and normalises it in place on `threads` threads
// (0: every CPU this process may run on); an empty grid is left as it is.
void normaliseField(HeightGrid& grid, int threads = 1);

}  // namespace morvane
