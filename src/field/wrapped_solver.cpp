#include "field/wrapped_solver.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "base/progress.hpp"
#include "base/worker_pool.hpp"
#include "field/initial_field.hpp"
#include "field/tile_plan.hpp"
#include "field/tile_schedule.hpp"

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

struct Depths {
  std::int32_t passesPerBlock;
  std::int32_t ghost;  // passes between refreshes
};

Depths chooseDepths(std::int32_t width, std::int32_t height, std::int32_t iterations,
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

// The map with ghost rows and columns `ghost` deep on every side, in two
// grids (the current and the previous heights).
class GhostedTorus {
 public:
  GhostedTorus(std::int32_t width, std::int32_t height, std::int32_t iterations,
               const SolverOptions& options)
      : width_(width),
        height_(height),
        iterations_(iterations),
        options_(options),
        depths_(chooseDepths(width, height, std::max(iterations, 1), options.threads, options.geometry)),
        stride_(static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(depths_.ghost)),
        rows_(static_cast<std::size_t>(height) + 2 * static_cast<std::size_t>(depths_.ghost)) {
    for (auto& g : grids_) g = std::make_unique_for_overwrite<float[]>(stride_ * rows_);
  }

  void fill(float minInitialHeight, float maxInitialHeight, RandomSource& random) {
    fillWrappedInitialField(width_, height_, minInitialHeight, maxInitialHeight, random,
                            options_.threads, [&](std::int32_t y) {
                              const std::size_t at = rowOf(y);
                              return std::pair{grids_[0].get() + at, grids_[1].get() + at};
                            });
  }

  void solve(const WaveCoefficients& weights) {
    if (iterations_ <= 0) return;
    TileGeometry geometry = options_.geometry;
    geometry.passesPerBlock = depths_.passesPerBlock;
    const TileEdges ghosts{Edge::ghost, Edge::ghost, Edge::ghost, Edge::ghost};
    const TilePlan plan =
        makeGhostedTilePlan(width_, height_, depths_.ghost, options_.threads, geometry, ghosts);
    const PassKernel kernel = passKernel(options_.kernel);
    const std::int32_t refreshes = (iterations_ + depths_.ghost - 1) / depths_.ghost;
    StageProgress progress("solving", iterations_);
    for (std::int32_t r = 0; r < refreshes; ++r) {
      const std::int64_t firstPass = std::int64_t{r} * depths_.ghost;
      const auto passes =
          static_cast<std::int32_t>(std::min<std::int64_t>(depths_.ghost, iterations_ - firstPass));
      refreshGhosts();
      const std::int32_t blocks = (passes + plan.passesPerBlock - 1) / plan.passesPerBlock;
      const auto runTile = [&](const TileTask& t) {
        const std::int32_t first = t.block * plan.passesPerBlock;
        const std::int32_t last = std::min(passes, first + plan.passesPerBlock);
        for (std::int32_t q = first; q < last; ++q) {
          const std::int32_t p = q - first;
          const int k = static_cast<int>((firstPass + q) & 1);
          kernel(grids_[k].get(), grids_[1 - k].get(), static_cast<std::int32_t>(stride_),
                 plan.row(t.ty, p, q), plan.row(t.ty + 1, p, q), plan.column(t.tx, p, q),
                 plan.column(t.tx + 1, p, q), weights);
        }
      };
      if (plan.threads <= 1) {
        for (std::int32_t b = 0; b < blocks; ++b) {
          for (std::int32_t ty = 0; ty < plan.tilesY(); ++ty) {
            for (std::int32_t tx = 0; tx < plan.tilesX(); ++tx) runTile({tx, ty, b});
          }
        }
      } else {
        runTileSchedule(plan.tilesX(), plan.tilesY(), blocks, plan.threads, runTile);
      }
      progress.add(passes);
    }
  }

  // The final field as a width x height grid, in the buffer of the other
  // grid, which is no longer needed.
  WrappedField takeFinal() {
    const int final = iterations_ > 0 ? iterations_ % 2 : 0;
    const float* from = grids_[final].get();
    float* to = grids_[1 - final].get();
    const std::size_t w = static_cast<std::size_t>(width_);
    parallelFor(static_cast<std::size_t>(height_), 64, options_.threads,
                [&](std::size_t begin, std::size_t end) {
                  for (std::size_t y = begin; y < end; ++y) {
                    std::memcpy(to + y * w, from + rowOf(static_cast<std::int32_t>(y)), w * sizeof(float));
                  }
                });
    grids_[final].reset();
    return {HeightGrid(width_, height_, std::move(grids_[1 - final])), final};
  }

 private:
  // Where map row y, column 0 is stored.
  std::size_t rowOf(std::int32_t y) const {
    const std::size_t ghost = static_cast<std::size_t>(depths_.ghost);
    return (static_cast<std::size_t>(y) + ghost) * stride_ + ghost;
  }

  static std::size_t wrap(std::int64_t i, std::int32_t n) {
    const std::int64_t m = i % n;
    return static_cast<std::size_t>(m < 0 ? m + n : m);
  }

  // Every ghost from the node it stands for, in both grids: first the ghost
  // rows' map columns, then the ghost columns of every stored row (ghost
  // rows included, which fills the corners). Any depth works, also one
  // beyond the map's side, which wraps several times.
  void refreshGhosts() {
    const std::size_t w = static_cast<std::size_t>(width_);
    const std::int32_t ghost = depths_.ghost;
    const std::size_t g = static_cast<std::size_t>(ghost);
    for (float* grid : {grids_[0].get(), grids_[1].get()}) {
      parallelFor(rows_ - static_cast<std::size_t>(height_), 16, options_.threads,
                  [&](std::size_t begin, std::size_t end) {
                    for (std::size_t k = begin; k < end; ++k) {
                      // Ghost rows above the map, then below it.
                      const std::size_t r = k < g ? k : k + static_cast<std::size_t>(height_);
                      const std::size_t y = wrap(static_cast<std::int64_t>(r) - ghost, height_);
                      std::memcpy(grid + r * stride_ + g, grid + rowOf(static_cast<std::int32_t>(y)),
                                  w * sizeof(float));
                    }
                  });
      parallelFor(rows_, 64, options_.threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
          float* row = grid + r * stride_;
          if (w >= g) {
            // The usual case: each ghost strip is one run of the row.
            std::memcpy(row, row + w, g * sizeof(float));
            std::memcpy(row + g + w, row + g, g * sizeof(float));
            continue;
          }
          for (std::size_t c = 0; c < g; ++c) {
            row[c] = row[g + wrap(static_cast<std::int64_t>(c) - ghost, width_)];
            row[g + w + c] = row[g + wrap(static_cast<std::int64_t>(w + c), width_)];
          }
        }
      });
    }
  }

  std::int32_t width_;
  std::int32_t height_;
  std::int32_t iterations_;
  SolverOptions options_;
  Depths depths_;
  std::size_t stride_;
  std::size_t rows_;
  std::unique_ptr<float[]> grids_[2];
};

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
  GhostedTorus torus(width, height, iterations, options);
  torus.fill(minInitialHeight, maxInitialHeight, random);
  torus.solve(weights);
  return torus.takeFinal();
}

}  // namespace morvane
