/*
 * Splits a solve into tile tasks and passes each one a schedule hands out to the kernel. solve()
 * settles the trivial cases, builds the plan and runs a TiledRun, whose tasks end in
 * advancePinnedTile(). The two grids are the shared state: a pass reads one and writes the other,
 * so no field is copied between passes.
 */
#include "field/tiled_solver.hpp"

#include <algorithm>

#include "base/cpu.hpp"
#include "base/progress.hpp"
#include "field/tile_schedule.hpp"

namespace morvane {
namespace {

class TiledRun {
 public:
  TiledRun(GridPair& pair, std::int32_t iterations, const WaveCoefficients& weights,
           PassKernel kernel, const TilePlan& plan)
      : plan_(plan),
        kernel_(kernel),
        weights_(weights),
        grids_{pair[0].data(), pair[1].data()},
        width_(pair.width()),
        iterations_(iterations),
        // Counted in 64 bits: passes near 2^31 would overflow the sum.
        blocks_(static_cast<std::int32_t>((std::int64_t{iterations} + plan.passesPerBlock - 1) / plan.passesPerBlock)),
        progress_("solving", std::int64_t{plan.tilesX()} * plan.tilesY() * blocks_) {}

  void run() {
    runTileSchedule({plan_.tilesX(), false}, {plan_.tilesY(), false}, blocks_, plan_.threads,
                    [this](const TileTask& task) { finish(task); }, [this] { return progress_.stopped(); });
  }

 private:
  void finish(const TileTask& task) {
    runTile(task);
    progress_.add(1);
  }

  void runTile(const TileTask& task) {
    advancePinnedTile(grids_, width_, iterations_, plan_, kernel_, weights_, task);
  }

  // Held by reference, so the plan must outlive the run; solve() keeps it in a local.
  const TilePlan& plan_;
  PassKernel kernel_;
  WaveCoefficients weights_;
  float* grids_[2];
  std::int32_t width_;
  std::int32_t iterations_;
  std::int32_t blocks_;
  StageProgress progress_;
};

}  // namespace

void advancePinnedTile(float* const grids[2], std::int32_t width, std::int32_t iterations, const TilePlan& plan,
                       PassKernel kernel, const WaveCoefficients& weights, const TileTask& task) {
  const std::int64_t firstPass = std::int64_t{task.block} * plan.passesPerBlock;
  // The last block may be short: 10 passes at 4 per block leave block 2 with min(4, 10 - 8) = 2.
  const auto passes =
      static_cast<std::int32_t>(std::min<std::int64_t>(plan.passesPerBlock, iterations - firstPass));
  for (std::int32_t p = 0; p < passes; ++p) {
    // Parity counts from the run's first pass, not the block's: at 3 passes per block, block 1
    // starts at pass 3 and reads grid 1, which pass 2 wrote.
    const int k = static_cast<int>((firstPass + p) & 1);
    // Each end bound is the next tile's start bound for the same pass, so neighbours meet without
    // gap or overlap.
    kernel(grids[k], grids[1 - k], width, plan.row(task.ty, p, p), plan.row(task.ty + 1, p, p),
           plan.column(task.tx, p, p), plan.column(task.tx + 1, p, p), weights);
  }
}

SolverOptions defaultSolverOptions() {
  SolverOptions options;
  options.threads = availableCpuCount();
  options.kernel = bestKernel();
  return options;
}

int solve(GridPair& pair, std::int32_t iterations, const WaveCoefficients& weights,
          const SolverOptions& options) {
  const std::int32_t width = pair.width();
  const std::int32_t height = pair.height();
  if (iterations <= 0) return 0;
  const int final = iterations % 2;
  // With no interior node neither grid is touched, yet the index still follows the parity of the
  // passes.
  if (pair[0].size() == 0 || width <= 2 || height <= 2) return final;

  const TilePlan plan = makeTilePlan(width, height, iterations, options.threads, options.geometry);
  TiledRun(pair, iterations, weights, passKernel(options.kernel), plan).run();
  return final;
}

}  // namespace morvane
