/*
 * Lowers the edges of a finished height map so that land falls away towards its border, either
 * along the four sides or by distance from the centre. Both shapes work in place on a band of
 * whole rows and take each node's position in the full map from firstRow, so bands shaped
 * separately join without a seam. Column terms are computed once and then only read by the
 * threads, which each write their own rows.
 */
#include "field/island.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/worker_pool.hpp"

namespace morvane {

void shapeIsland(HeightGrid& rows, std::int32_t firstRow, std::int32_t mapHeight, float lowest, int threads) {
  shapeIsland(rows, firstRow, mapHeight, lowest, threads, 6);
}

void shapeIsland(HeightGrid& rows, std::int32_t firstRow, std::int32_t mapHeight, float lowest, int threads,
                 std::int32_t rampDivisor) {
  const std::int32_t width = rows.width();
  if (rows.size() == 0) return;
  // The integer division comes first: a 1024 x 1024 map with divisor 6 gets a ramp of 170 nodes.
  // At least 1 keeps small maps from dividing by zero in smooth.
  const double ramp = std::max(static_cast<double>(std::min(width, mapHeight) / rampDivisor), 1.0);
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
      const double down = smooth(std::min(y, mapHeight - 1 - y));
      float* row = samples + r * static_cast<std::size_t>(width);
      for (std::int32_t x = 0; x < width; ++x) {
        const double f = across[static_cast<std::size_t>(x)] * down;
        // Border nodes have f = 0 and land on lowest; from ramp nodes inward f is 1 and the height
        // stays.
        row[x] = static_cast<float>(low + (static_cast<double>(row[x]) - low) * f);
      }
    }
  });
}

void shapeRoundIsland(HeightGrid& map, float lowest, float highest, int threads, std::int32_t firstRow,
                      std::int32_t mapHeight) {
  const std::int32_t width = map.width();
  const std::int32_t height = map.height();
  if (map.size() == 0) return;
  // 0 means the rows are the whole map.
  if (mapHeight == 0) mapHeight = height;
  const double low = lowest;
  const double sink = kRoundIslandDepth * (static_cast<double>(highest) - low);
  // Maps 0..nodes-1 onto -1..1: of 5 nodes, node 1 gives -0.5. A single node counts as the centre.
  const auto axis = [](std::int32_t at, std::int32_t nodes) {
    return nodes > 1 ? 2.0 * static_cast<double>(at) / static_cast<double>(nodes - 1) - 1.0 : 0.0;
  };
  std::vector<double> across(static_cast<std::size_t>(width));
  for (std::int32_t x = 0; x < width; ++x) across[static_cast<std::size_t>(x)] = axis(x, width);
  float* const samples = map.data();
  parallelFor(static_cast<std::size_t>(height), 16, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      const double b = axis(firstRow + static_cast<std::int32_t>(r), mapHeight);
      float* row = samples + r * static_cast<std::size_t>(width);
      for (std::int32_t x = 0; x < width; ++x) {
        const double a = across[static_cast<std::size_t>(x)];
        const double e = std::sqrt(a * a + b * b);
        // Corners reach e = 1.41, so t is capped at 1 and they sink no deeper than the middle of a
        // side.
        const double t = std::min(std::max((e - kRoundIslandCore) / (1.0 - kRoundIslandCore), 0.0), 1.0);
        row[x] = static_cast<float>(static_cast<double>(row[x]) - sink * (t * t * (3.0 - 2.0 * t)));
      }
    }
  });
}

}  // namespace morvane
