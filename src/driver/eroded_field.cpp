/*
 * Rescales a solved map linearly to the relief, erodes it in place, and turns the drainage of a
 * map into values for display. Both paths set the sea level from the heights themselves when the
 * map wraps, working on their own copy of the parameters so the caller's stay unchanged.
 */
#include "driver/eroded_field.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/worker_pool.hpp"
#include "export/height_range.hpp"

namespace morvane {

double seaLevelOf(const HeightGrid& heights) {
  // Selecting by rank reorders its input, so it works on a copy. The map must not be empty; 9
  // nodes give the fourth lowest height.
  std::vector<float> copy(heights.data(), heights.data() + heights.size());
  const auto third = copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 3);
  std::nth_element(copy.begin(), third, copy.end());
  return *third;
}

void erodeOverRelief(HeightGrid& heights, ErosionParameters p, HeightScale relief, int threads) {
  if (heights.size() == 0 || p.steps <= 0) return;
  const HeightRange range = findHeightRange(heights.samples(), threads);
  for (const float v : heights.samples()) {
    if (!std::isfinite(v)) return;
  }
  if (!(range.hi > range.lo)) return;
  const double lo = range.lo;
  const double span = static_cast<double>(range.hi) - lo;
  const double low = relief.low;
  const double height = relief.high - relief.low;
  parallelFor(heights.size(), std::size_t{1} << 16, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Heights of -1 to 3 over a relief of 0 to 800 put a node at 0 on 200.
      heights[i] = static_cast<float>(low + (static_cast<double>(heights[i]) - lo) / span * height);
    }
  });
  // Taken after the spreading, so that the sea level is in metres like the heights.
  if (p.wrap) p.seaLevel = seaLevelOf(heights);
  erodeField(heights, p, threads);
}

HeightGrid flowMapOf(const HeightGrid& heights, const ErosionParameters& parameters, int threads) {
  ErosionParameters p = parameters;
  if (p.wrap && heights.size() > 0) p.seaLevel = seaLevelOf(heights);
  const std::vector<std::uint32_t> area = drainageArea(heights, p, threads);
  HeightGrid flow(heights.width(), heights.height());
  const std::uint32_t largest = area.empty() ? 1 : *std::max_element(area.begin(), area.end());
  // A largest area of 1 has logarithm 0, hence the separate scale. With a largest area of 10000, a
  // node draining 100 gets 0.5.
  const double scale = largest > 1 ? 1.0 / std::log(static_cast<double>(largest)) : 0.0;
  parallelFor(flow.size(), std::size_t{1} << 16, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) flow[i] = static_cast<float>(std::log(static_cast<double>(area[i])) * scale);
  });
  return flow;
}

}  // namespace morvane
