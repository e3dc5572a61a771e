#pragma once
// The erosion's hillslope diffusion runs in equal sub-steps of
// D dt / dx^2 <= 1/4 each, for stability: ceil(4 D dt / dx^2) of them a
// step (at least one; none without diffusion). Both paths of the erosion
// and the run's checks count them here, so that a count too large to run
// is refused before anything starts.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <morvane/erosion.hpp>

namespace morvane {

// The most sub-steps a step takes; more is refused by the run's checks.
inline constexpr std::int64_t kMostDiffusionSubsteps = 10000;

// The sub-steps of a step, or -1 beyond any count (not finite, or beyond
// 64 bits).
inline std::int64_t diffusionSubsteps(const ErosionParameters& p) {
  if (!(p.diffusivity > 0.0)) return 0;
  const double number = std::ceil(4.0 * p.diffusivity * p.timestep / (p.cellSize * p.cellSize));
  if (!(number < 9.0e18)) return -1;
  return number < 1.0 ? 1 : static_cast<std::int64_t>(number);
}

// What a step's diffusion runs, for every path of it: its sub-steps
// (diffusionSubsteps within its bounds; none without diffusion, and none
// for a count beyond any, which the run's checks refuse) and each one's
// c = D (dt / count) / dx^2.
struct DiffusionSteps {
  std::int64_t count = 0;
  double coefficient = 0.0;
};
inline DiffusionSteps diffusionSteps(const ErosionParameters& p) {
  const std::int64_t count = std::min(std::max(diffusionSubsteps(p), std::int64_t{0}), kMostDiffusionSubsteps);
  if (count == 0) return {};
  return {count, p.diffusivity * (p.timestep / static_cast<double>(count)) / (p.cellSize * p.cellSize)};
}

}  // namespace morvane
