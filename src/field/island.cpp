/*
 * Pulls a band of rows in place towards the given lowest height, each node weighted by one ramp
 * for its column and one for its row.
 */
#include "field/island.hpp"

#include <algorithm>
#include <vector>

#include "base/worker_pool.hpp"

namespace morvane {

void shapeIsland(HeightGrid& rows, std::int32_t firstRow, std::int32_t mapHeight, float lowest, int threads) {
  const std::int32_t width = rows.width();
  if (rows.size() == 0) return;
  // The division is in integers: a shorter side of 100 gives a ramp of 16, and one below 6 gives
  // 0, raised to 1 so that smooth never divides by zero.
  const double ramp = std::max(static_cast<double>(std::min(width, mapHeight) / 6), 1.0);
  const double low = lowest;
  float* const samples = rows.data();
  const auto smooth = [ramp](std::int32_t edge) {
    const double t = std::min(static_cast<double>(edge) / ramp, 1.0);
    return t * t * (3.0 - 2.0 * t);
  };
  // Every row takes the same ramp across: made once.
  std::vector<double> across(static_cast<std::size_t>(width));
  for (std::int32_t x = 0; x < width; ++x) across[static_cast<std::size_t>(x)] = smooth(std::min(x, width - 1 - x));
  parallelFor(static_cast<std::size_t>(rows.height()), 16, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      const std::int32_t y = firstRow + static_cast<std::int32_t>(r);
      // Measured from the map's edges, not the band's, or each band would sink at its own first
      // and last rows.
      const double down = smooth(std::min(y, mapHeight - 1 - y));
      float* row = samples + r * static_cast<std::size_t>(width);
      for (std::int32_t x = 0; x < width; ++x) {
        const double f = across[static_cast<std::size_t>(x)] * down;
        row[x] = static_cast<float>(low + (static_cast<double>(row[x]) - low) * f);
      }
    }
  });
}

}  // namespace morvane
