/*
 * Erodes a finished height map and derives masks from it. The heights are first spread linearly
 * over the relief, then eroded in place; deposition and wear compare the spread map with the
 * eroded one, while flow comes from drainage areas on the heights as they stand at the end. A sea
 * level, used when the map wraps or has a sea, is either a fraction given by the caller or taken
 * from the heights.
 */
#include "driver/eroded_field.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/worker_pool.hpp"
#include "export/height_range.hpp"

namespace morvane {

namespace {

// The height at `fraction` of the relief.
double seaLevelIn(HeightScale relief, double fraction) { return relief.low + fraction * (relief.high - relief.low); }

// Spreads the heights over the relief, or says why they cannot be eroded.
bool spreadOverRelief(HeightGrid& heights, HeightScale relief, int threads) {
  const HeightRange range = findHeightRange(heights.samples(), threads);
  // All heights are checked before the first is rewritten, so a false return leaves the grid
  // untouched.
  for (const float v : heights.samples()) {
    if (!std::isfinite(v)) return false;
  }
  // A flat map has no span to divide by below.
  if (!(range.hi > range.lo)) return false;
  const double lo = range.lo;
  const double span = static_cast<double>(range.hi) - lo;
  const double low = relief.low;
  const double height = relief.high - relief.low;
  parallelFor(heights.size(), std::size_t{1} << 16, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // For heights from -1 to 3 and a relief of 0 to 800, a height of 1 becomes (1 + 1) / 4 x 800
      // = 400.
      heights[i] = static_cast<float>(low + (static_cast<double>(heights[i]) - lo) / span * height);
    }
  });
  return true;
}

// max(sign x (after - before), 0) / the largest of it, at every node.
HeightGrid changeMap(const HeightGrid& before, const HeightGrid& after, double sign, int threads) {
  HeightGrid change(after.width(), after.height());
  double largest = 0.0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    largest = std::max(largest, sign * (static_cast<double>(after[i]) - static_cast<double>(before[i])));
  }
  // Where nothing moved in the direction of `sign`, the map is all zeros instead of a division by
  // zero. With falls of 2 and 8 and sign -1, the nodes get 0.25 and 1.
  const double scale = largest > 0.0 ? 1.0 / largest : 0.0;
  parallelFor(change.size(), std::size_t{1} << 16, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const double d = sign * (static_cast<double>(after[i]) - static_cast<double>(before[i]));
      change[i] = static_cast<float>(std::max(d, 0.0) * scale);
    }
  });
  return change;
}

}  // namespace

MaskGrids erodeWithMasks(HeightGrid& heights, const ErosionParameters& p, HeightScale relief,
                         const std::vector<MaskKind>& masks, int threads, std::optional<double> sea) {
  MaskGrids out;
  // Flow needs only the final heights, so the copy of the map before erosion is made just for the
  // other kinds.
  const bool changes = std::any_of(masks.begin(), masks.end(), [](MaskKind k) { return k != MaskKind::flow; });
  HeightGrid before;
  if (const auto level = erodeOverRelief(heights, p, relief, threads, sea, changes ? &before : nullptr)) {
    const HeightRange range = findHeightRange(heights.samples(), threads);
    if (range.hi > range.lo) {
      // The level as a fraction of the eroded map's own range: level 200 in heights from 100 to
      // 600 gives 0.2. It falls outside 0 to 1 when the level lies beyond that range.
      out.seaInMap = (*level - static_cast<double>(range.lo)) / (static_cast<double>(range.hi) - range.lo);
    }
  }
  // A map that was not eroded has not changed.
  const HeightGrid& start = before.size() > 0 ? before : heights;
  for (const MaskKind kind : masks) {
    if (kind == MaskKind::deposition) out.grids[kind] = changeMap(start, heights, 1.0, threads);
    if (kind == MaskKind::wear) out.grids[kind] = changeMap(start, heights, -1.0, threads);
    if (kind == MaskKind::flow) out.grids[kind] = flowMapOf(heights, p, threads, sea);
  }
  return out;
}

// Empty means either that nothing was eroded or that the erosion used no sea level, so callers
// cannot tell the two apart by the result. `p` is a copy: the level set here does not reach the
// caller's parameters.
std::optional<double> erodeOverRelief(HeightGrid& heights, ErosionParameters p, HeightScale relief, int threads,
                                      std::optional<double> sea, HeightGrid* spread) {
  if (heights.size() == 0 || p.steps <= 0) return std::nullopt;
  if (!spreadOverRelief(heights, relief, threads)) return std::nullopt;
  // Copied after the spreading and before the erosion, so that both maps share one scale and
  // differ by the erosion alone.
  if (spread != nullptr) {
    *spread = HeightGrid(heights.width(), heights.height());
    std::copy(heights.data(), heights.data() + heights.size(), spread->data());
  }
  // Has to follow the spreading, since the level is in the relief's units.
  if (p.wrap || p.sea) p.seaLevel = sea ? seaLevelIn(relief, *sea) : lowestThirdLevel(heights);
  erodeField(heights, p, threads);
  if (p.wrap || p.sea) return p.seaLevel;
  return std::nullopt;
}

HeightGrid flowMapOf(const HeightGrid& heights, const ErosionParameters& parameters, int threads,
                     std::optional<double> sea) {
  ErosionParameters p = parameters;
  if ((p.wrap || p.sea) && heights.size() > 0) {
    const HeightRange range = findHeightRange(heights.samples(), threads);
    // Here the fraction is of the range these heights have now, as no relief is passed in.
    p.seaLevel = sea ? seaLevelIn(HeightScale{range.lo, range.hi}, *sea) : lowestThirdLevel(heights);
  }
  const std::vector<std::uint32_t> area = drainageArea(heights, p, threads);
  HeightGrid flow(heights.width(), heights.height());
  const std::uint32_t largest = area.empty() ? 1 : *std::max_element(area.begin(), area.end());
  // Logarithmic, so that small streams still show: with a largest area of 1000, an area of 10
  // gives 1/3 and an area of 1 gives 0. A largest area of 1 has logarithm 0, hence the separate
  // case.
  const double scale = largest > 1 ? 1.0 / std::log(static_cast<double>(largest)) : 0.0;
  parallelFor(flow.size(), std::size_t{1} << 16, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) flow[i] = static_cast<float>(std::log(static_cast<double>(area[i])) * scale);
  });
  return flow;
}

}  // namespace morvane
