#include "field/ghosted_band.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/memory.hpp"
#include "base/progress.hpp"
#include "base/worker_pool.hpp"
#include "field/initial_field.hpp"
#include "field/tile_plan.hpp"
#include "field/tile_schedule.hpp"

namespace morvane {
namespace {

constexpr std::int32_t kPassesPerBlock = 8;
// Ghosts as deep as this many blocks on several threads: the schedule of
// tiles starts afresh from one corner after every refresh, which costs about
// the time its wavefront takes to cross the map (measured on the pinned
// solver at 1024 x 1024: restarting it every 64 passes made it a third
// slower), so the copies are kept rare. Deeper ghosts cost about depth /
// side of extra nodes, so they are kept to a sixteenth of the shorter side.
// One thread has no wavefront to wait for and takes ghosts one block deep.
constexpr std::int32_t kMaxBlocksPerRefresh = 8;
constexpr std::int32_t kSidePerGhostNode = 16;

std::size_t wrapIndex(std::int64_t i, std::int32_t n) {
  const std::int64_t m = i % n;
  return static_cast<std::size_t>(m < 0 ? m + n : m);
}

}  // namespace

GhostDepths chooseGhostDepths(std::int32_t width, std::int32_t height, std::int32_t iterations,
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

GhostedBand::GhostedBand(const BandShape& shape, const GhostDepths& depths, const SolverOptions& options)
    : shape_(shape),
      depths_(depths),
      options_(options),
      firstStoredRow_(shape.firstRow - (ghostsAbove() ? depths.ghost : 0)),
      columnGhost_(shape.wrap ? static_cast<std::size_t>(depths.ghost) : 0),
      stride_(static_cast<std::size_t>(shape.width) + 2 * columnGhost_),
      storedRows_(static_cast<std::size_t>(shape.endRow + (ghostsBelow() ? depths.ghost : 0) - firstStoredRow_)) {
  for (auto& g : grids_) {
    g = std::make_unique_for_overwrite<float[]>(stride_ * storedRows_);
    adviseHugePages(g.get(), stride_ * storedRows_ * sizeof(float));
  }
}

void GhostedBand::fill(float minInitialHeight, float maxInitialHeight, const RandomSource& start) {
  fillInitialRows(shape_.width, shape_.height, shape_.wrap, shape_.firstRow, shape_.endRow,
                  minInitialHeight, maxInitialHeight, start, options_.threads,
                  [&](std::int32_t y) { return std::pair{row(0, y), row(1, y)}; });
}

bool GhostedBand::solve(std::int32_t iterations, const WaveCoefficients& weights,
                        const RowRefresh& refreshRows) {
  if (iterations <= 0) return true;
  const bool anyGhosts = shape_.wrap || ghostsAbove() || ghostsBelow();
  const std::int32_t interval = anyGhosts ? depths_.ghost : iterations;
  // The nodes the passes change: all of a wrapped side, all but the pinned
  // border row or column of the others.
  const std::int32_t interiorWidth = shape_.wrap ? shape_.width : shape_.width - 2;
  const std::int32_t interiorHeight = (shape_.endRow - (ghostsBelow() ? 0 : 1)) -
                                      (shape_.firstRow + (ghostsAbove() ? 0 : 1));
  const bool anyInterior = interiorWidth > 0 && interiorHeight > 0;
  const Edge columns = shape_.wrap ? Edge::ghost : Edge::pinned;
  const TileEdges edges{columns, columns, ghostsAbove() ? Edge::ghost : Edge::pinned,
                        ghostsBelow() ? Edge::ghost : Edge::pinned};
  TileGeometry geometry = options_.geometry;
  geometry.passesPerBlock = depths_.passesPerBlock;
  const TilePlan plan = anyInterior ? makeGhostedTilePlan(interiorWidth, interiorHeight, interval,
                                                          options_.threads, geometry, edges)
                                    : TilePlan{};
  const PassKernel kernel = passKernel(options_.kernel);
  const std::int32_t refreshes = (iterations + interval - 1) / interval;
  float* base[2] = {grids_[0].get(), grids_[1].get()};
  StageProgress progress("solving", iterations);
  for (std::int32_t r = 0; r < refreshes; ++r) {
    const std::int64_t firstPass = std::int64_t{r} * interval;
    const auto passes = static_cast<std::int32_t>(std::min<std::int64_t>(interval, iterations - firstPass));
    if ((ghostsAbove() || ghostsBelow()) && !refreshRows(*this)) return false;
    refreshColumns();
    if (anyInterior) {
      const std::int32_t blocks = (passes + plan.passesPerBlock - 1) / plan.passesPerBlock;
      const auto runTile = [&](const TileTask& t) {
        const std::int32_t first = t.block * plan.passesPerBlock;
        const std::int32_t last = std::min(passes, first + plan.passesPerBlock);
        for (std::int32_t q = first; q < last; ++q) {
          const std::int32_t p = q - first;
          const int k = static_cast<int>((firstPass + q) & 1);
          kernel(base[k], base[1 - k], static_cast<std::int32_t>(stride_), plan.row(t.ty, p, q),
                 plan.row(t.ty + 1, p, q), plan.column(t.tx, p, q), plan.column(t.tx + 1, p, q),
                 weights);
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
    }
    progress.add(passes);
  }
  return true;
}

HeightGrid GhostedBand::takeFinal(std::int32_t iterations) {
  const int final = iterations > 0 ? iterations % 2 : 0;
  float* to = grids_[1 - final].get();
  const std::size_t w = static_cast<std::size_t>(shape_.width);
  const std::int32_t rows = shape_.endRow - shape_.firstRow;
  parallelFor(static_cast<std::size_t>(rows), 64, options_.threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      std::memcpy(to + y * w, row(final, shape_.firstRow + static_cast<std::int32_t>(y)), w * sizeof(float));
    }
  });
  grids_[final].reset();
  return HeightGrid(shape_.width, rows, std::move(grids_[1 - final]));
}

// The ghost columns of every stored row from the columns they stand for
// (after the ghost rows, which fills the corners). Any depth works, also
// one beyond the map's side, which wraps several times.
void GhostedBand::refreshColumns() {
  if (!shape_.wrap) return;
  const std::size_t w = static_cast<std::size_t>(shape_.width);
  const std::size_t g = columnGhost_;
  for (const auto& grid : grids_) {
    float* data = grid.get();
    parallelFor(storedRows_, 64, options_.threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) {
        float* stored = data + r * stride_;
        if (w >= g) {
          // The usual case: each ghost strip is one run of the row.
          std::memcpy(stored, stored + w, g * sizeof(float));
          std::memcpy(stored + g + w, stored + g, g * sizeof(float));
          continue;
        }
        for (std::size_t c = 0; c < g; ++c) {
          stored[c] = stored[g + wrapIndex(static_cast<std::int64_t>(c) - static_cast<std::int64_t>(g), shape_.width)];
          stored[g + w + c] = stored[g + wrapIndex(static_cast<std::int64_t>(w + c), shape_.width)];
        }
      }
    });
  }
}

bool refreshWrappedRows(GhostedBand& band) {
  const BandShape& shape = band.shape();
  const std::int32_t g = band.ghost();
  const std::size_t bytes = static_cast<std::size_t>(shape.width) * sizeof(float);
  parallelFor(2 * static_cast<std::size_t>(g), 16, band.threads(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Ghost rows above the band, then below it.
      const std::int32_t y = i < static_cast<std::size_t>(g)
                                 ? shape.firstRow - g + static_cast<std::int32_t>(i)
                                 : shape.endRow + static_cast<std::int32_t>(i) - g;
      const auto from = static_cast<std::int32_t>(wrapIndex(y, shape.height));
      for (int k = 0; k < 2; ++k) std::memcpy(band.row(k, y), band.row(k, from), bytes);
    }
  });
  return true;
}

}  // namespace morvane
