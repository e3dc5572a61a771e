#include "field/wrapped_solver.hpp"

#include <cstdint>

#include "field/ghosted_band.hpp"

namespace morvane {

WrappedField solveWrappedField(const StartField& field, RandomSource& random, std::int32_t iterations,
                               const WaveCoefficients& weights, const SolverOptions& options) {
  const std::int32_t width = field.width;
  const std::int32_t height = field.height;
  // An empty map: no node to compute, and the final index still alternates
  // with the passes (the fuzzer found the two paths disagreeing here).
  if (width <= 0 || height <= 0) {
    return {HeightGrid(width, height), iterations > 0 ? iterations % 2 : 0};
  }
  // Held whole, the map's rows and columns are rings: no ghosts to refresh.
  GhostedBand torus({width, height, 0, height, true}, GhostDepths{}, options);
  torus.fill(field.minInitialHeight, field.maxInitialHeight, random);
  random.discard(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height));
  torus.solve(iterations, weights, nullptr);
  return {torus.takeFinal(iterations), iterations > 0 ? iterations % 2 : 0};
}

}  // namespace morvane
