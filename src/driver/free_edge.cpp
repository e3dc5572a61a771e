/*
 * Works out how many extra nodes a free-edged map needs on every side and enlarges the parameters
 * by them; freeEdgeMargin goes first, as its range check is what keeps withMargin's 32-bit sums
 * from overflowing.
 */
#include "driver/free_edge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>


namespace morvane {

std::variant<std::int32_t, std::string> freeEdgeMargin(const GenerationParameters& p) {
  if (p.width <= 0 || p.height <= 0 || p.iterations <= 0) return std::int32_t{0};
  const double passes = p.iterations;
  const double mu = p.viscosity;
  const double c = p.waveSpeed;
  const double dt = p.timestep;
  const double d = p.nodeDistance;
  // Zero viscosity gives infinity here and a negative one NaN, which the finite test below turns
  // into the pass count. At the default parameters 125 passes give about 18.1, so a margin of 19.
  const double length = 2.0 * std::sqrt(2.0 * c * c * passes * dt / mu) / d;
  // Weak or no damping, or no smoothing at all: the passes bound it.
  const double margin = std::isfinite(length) && mu > 0.0 && d > 0.0 ? std::min(std::ceil(length), passes) : passes;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  const auto m = static_cast<std::int64_t>(margin);
  if (std::int64_t{std::max(p.width, p.height)} + 2 * m > kLargest) {
    return "--edge free solves the map with " + std::to_string(m) + " more nodes on every side, and " +
           std::to_string(std::int64_t{p.width} + 2 * m) + " x " + std::to_string(std::int64_t{p.height} + 2 * m) +
           " is beyond the sides a run takes (" + std::to_string(kLargest) + ")";
  }
  return static_cast<std::int32_t>(m);
}

GenerationParameters withMargin(const GenerationParameters& parameters, std::int32_t margin) {
  GenerationParameters larger = parameters;
  if (margin > 0) {
    larger.width += 2 * margin;
    larger.height += 2 * margin;
  }
  return larger;
}

}  // namespace morvane
