#include "field/wrapped_solver.hpp"

#include <algorithm>
#include <cstdint>

#include "field/ghosted_band.hpp"

namespace morvane {
namespace {

constexpr std::int32_t kPassesPerBlock = 8;
// Ghosts as deep as this many blocks on several threads: the schedule of
// tiles starts afresh from one corner after every copy, which costs about
// the time its wavefront takes to cross the map (measured on the pinned
// solver at 1024 x 1024: restarting it every 64 passes made it a third
// slower), so the copies are kept rare. Deeper ghosts cost about depth /
// side of extra nodes, so they are kept to a sixteenth of the shorter side.
// One thread has no wavefront to wait for and takes ghosts one block deep.
constexpr std::int32_t kMaxBlocksPerRefresh = 8;
constexpr std::int32_t kSidePerGhostNode = 16;

GhostDepths chooseDepths(std::int32_t width, std::int32_t height, std::int32_t iterations,
                    int threads, const TileGeometry& geometry) {
  const std::int32_t budget = std::max(1, std::min(width, height) / kSidePerGhostNode);
  const std::int32_t block =
      geometry.passesPerBlock > 0
          ? geometry.passesPerBlock
          : std::clamp(std::min(iterations, budget / (threads > 1 ? kMaxBlocksPerRefresh : 1)), 1,
                       kPassesPerBlock);
  const std::int32_t blocksWanted = threads > 1 ? kMaxBlocksPerRefresh : 1;
  const std::int32_t blocks =
      std::clamp(std::min(budget / block, (iterations + block - 1) / block), 1, blocksWanted);
  return {block, block * blocks};
}

}  // namespace

WrappedField solveWrappedField(std::int32_t width, std::int32_t height, float minInitialHeight,
                               float maxInitialHeight, RandomSource& random,
                               std::int32_t iterations, const WaveCoefficients& weights,
                               const SolverOptions& options) {
  // An empty map: no node to compute, and the final index still alternates
  // with the passes (the fuzzer found the two paths disagreeing here).
  if (width <= 0 || height <= 0) {
    return {HeightGrid(width, height), iterations > 0 ? iterations % 2 : 0};
  }
  GhostedBand torus({width, height, 0, height, true},
                    chooseDepths(width, height, std::max(iterations, 1), options.threads, options.geometry),
                    options);
  torus.fill(minInitialHeight, maxInitialHeight, random);
  random.discard(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height));
  torus.solve(iterations, weights, refreshWrappedRows);
  return {torus.takeFinal(iterations), iterations > 0 ? iterations % 2 : 0};
}

}  // namespace morvane
