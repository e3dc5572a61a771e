#pragma once
// The erosion's hillslope diffusion runs in equal sub-steps of c =
// D dt / dx^2, each small enough that every wavelength decays without
// changing sign, c times the stencil's largest eigenvalue at most 1:
// ceil(4.8 D dt / dx^2) of them a step over the nine nearest nodes (the
// multiple-flow routing's; at c = 1/4 the nodes' checkerboard flipped
// sign each sub-step), ceil(4 D dt / dx^2) over the four neighbours (d8's,
// 0.4's bytes); at least one, none without diffusion. Both paths of the erosion
// and the run's checks count them here, so that a count too large to run
// is refused before anything starts.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <morvane/erosion.hpp>

namespace morvane {

// The most sub-steps a step takes; more is refused by the run's checks.
inline constexpr std::int64_t kMostDiffusionSubsteps = 10000;

// Whether the diffusion runs over the nine nearest nodes (or the four neighbours).
inline bool diffusesOverNineNodes(const ErosionParameters& p) { return p.routing != FlowRouting::d8; }

// The sub-steps of a step, or -1 beyond any count (not finite, or beyond
// 64 bits).
inline std::int64_t diffusionSubsteps(const ErosionParameters& p) {
  if (!(p.diffusivity > 0.0)) return 0;
  const double bound = diffusesOverNineNodes(p) ? 4.8 : 4.0;
  const double number = std::ceil(bound * p.diffusivity * p.timestep / (p.cellSize * p.cellSize));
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
