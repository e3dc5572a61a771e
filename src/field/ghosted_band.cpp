#include "field/ghosted_band.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/progress.hpp"
#include "base/worker_pool.hpp"
#include "field/grid_memory.hpp"
#include "field/initial_field.hpp"
#include "field/tile_plan.hpp"
#include "field/tile_schedule.hpp"

namespace morvane {
namespace {

constexpr std::int32_t kPassesPerBlock = 8;
// Ghosts as deep as this many blocks on several threads: the schedule of
// tiles starts afresh from one corner after every refresh, which costs about
// the time its wavefront takes to cross the map, so the copies are kept
// rare. Deeper ghosts cost about depth /
// rows of extra nodes, so they are kept to a sixteenth of the band's rows.
// One thread has no wavefront to wait for and takes ghosts one block deep.
constexpr std::int32_t kMaxBlocksPerRefresh = 8;
constexpr std::int32_t kRowsPerGhostRow = 16;

// Nodes [from, to) of an axis: one piece, or on a ring of n nodes, where
// only the seam tile crosses the wrap, the two pieces either side of it.
struct Span {
  std::pair<std::int32_t, std::int32_t> piece[2];
  int count = 0;
};

Span ringSpan(std::int32_t from, std::int32_t to, bool ring, std::int32_t n) {
  Span s;
  const auto add = [&](std::int32_t a, std::int32_t b) {
    if (a < b) s.piece[s.count++] = {a, b};
  };
  if (ring && from < 0) {
    add(from + n, n);
    add(0, to);
  } else if (ring && to > n) {
    add(from, n);
    add(0, to - n);
  } else {
    add(from, to);
  }
  return s;
}

}  // namespace

GhostDepths chooseGhostDepths(std::int32_t rows, std::int32_t iterations, int threads,
                              const TileGeometry& geometry) {
  const std::int32_t budget = std::max(1, rows / kRowsPerGhostRow);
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
      firstStoredRow_(shape.firstRow - (ghostsAbove() ? depths.ghost : ringRows() ? 1 : 0)),
      columnPad_(shape.wrap ? 1 : 0),
      stride_(static_cast<std::size_t>(shape.width) + 2 * columnPad_),
      storedRows_(static_cast<std::size_t>(shape.endRow + (ghostsBelow() ? depths.ghost : ringRows() ? 1 : 0) -
                                           firstStoredRow_)) {
  for (auto& g : grids_) {
    g = allocateSamples(stride_ * storedRows_);
  }
}

void GhostedBand::fill(float minInitialHeight, float maxInitialHeight, const RandomSource& start) {
  const StartField field{shape_.width, shape_.height, minInitialHeight, maxInitialHeight, shape_.wrap};
  fillInitialRows(field, shape_.firstRow, shape_.endRow, start, options_.threads,
                  [&](std::int32_t y) { return std::pair{row(0, y), row(1, y)}; });
}

bool GhostedBand::solve(std::int32_t iterations, const WaveCoefficients& weights,
                        const RowRefresh& refreshRows) {
  if (iterations <= 0) return true;
  const bool ghostRows = ghostsAbove() || ghostsBelow();
  const std::int32_t interval = ghostRows ? depths_.ghost : iterations;
  // The nodes the passes change: all of a ring, all but the pinned border
  // row or column of the others.
  const std::int32_t interiorWidth = shape_.wrap ? shape_.width : shape_.width - 2;
  const std::int32_t interiorHeight = ringRows() ? shape_.height
                                                 : (shape_.endRow - (ghostsBelow() ? 0 : 1)) -
                                                       (shape_.firstRow + (ghostsAbove() ? 0 : 1));
  const bool anyInterior = interiorWidth > 0 && interiorHeight > 0;
  const Edge columns = shape_.wrap ? Edge::ring : Edge::pinned;
  const Edge top = ringRows() ? Edge::ring : ghostsAbove() ? Edge::ghost : Edge::pinned;
  const Edge bottom = ringRows() ? Edge::ring : ghostsBelow() ? Edge::ghost : Edge::pinned;
  TileGeometry geometry = options_.geometry;
  if (ghostRows) geometry.passesPerBlock = depths_.passesPerBlock;
  const TilePlan plan = anyInterior ? makeGhostedTilePlan(interiorWidth, interiorHeight, interval,
                                                          options_.threads, geometry, {columns, columns, top, bottom})
                                    : TilePlan{};
  const PassKernel kernel = passKernel(options_.kernel);
  const std::int32_t refreshes = (iterations + interval - 1) / interval;
  const auto passesOf = [&](std::int32_t r) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(interval, iterations - std::int64_t{r} * interval));
  };
  // Plan coordinates: map column 0, and map row 0 on a ring of rows, the
  // first stored row otherwise.
  const std::int32_t originRow = ringRows() ? 0 : firstStoredRow_;
  float* origin[2] = {row(0, originRow), row(1, originRow)};
  const auto stride = static_cast<std::int32_t>(stride_);
  std::int64_t tasks = 0;
  if (anyInterior) {
    for (std::int32_t r = 0; r < refreshes; ++r) {
      tasks += std::int64_t{plan.tilesX()} * plan.tilesY() * ((passesOf(r) + plan.passesPerBlock - 1) / plan.passesPerBlock);
    }
  }
  StageProgress progress("solving", tasks);
  for (int k = 0; k < 2; ++k) {
    padColumns(k, firstStoredRow_, firstStoredRow_ + static_cast<std::int32_t>(storedRows_));
    padRows(k);
  }
  for (std::int32_t r = 0; r < refreshes; ++r) {
    const std::int64_t firstPass = std::int64_t{r} * interval;
    const std::int32_t passes = passesOf(r);
    if (ghostRows) {
      if (!refreshRows(*this)) return false;
      for (int k = 0; k < 2; ++k) {
        if (ghostsAbove()) padColumns(k, shape_.firstRow - depths_.ghost, shape_.firstRow);
        if (ghostsBelow()) padColumns(k, shape_.endRow, shape_.endRow + depths_.ghost);
      }
    }
    if (!anyInterior) continue;
    const auto runTile = [&](const TileTask& t) {
      const std::int32_t first = t.block * plan.passesPerBlock;
      const std::int32_t last = std::min(passes, first + plan.passesPerBlock);
      for (std::int32_t q = first; q < last; ++q) {
        const std::int32_t p = q - first;
        const int k = static_cast<int>((firstPass + q) & 1);
        const Span rows = ringSpan(plan.row(t.ty, p, q), plan.row(t.ty + 1, p, q), plan.ringY(), shape_.height);
        const Span cols = ringSpan(plan.column(t.tx, p, q), plan.column(t.tx + 1, p, q), plan.ringX(), shape_.width);
        for (int i = 0; i < rows.count; ++i) {
          for (int j = 0; j < cols.count; ++j) {
            const auto [y0, y1] = rows.piece[i];
            const auto [x0, x1] = cols.piece[j];
            kernel(origin[k], origin[1 - k], stride, y0, y1, x0, x1, weights);
            padAfterPass(origin[1 - k], y0, y1, x0, x1, plan);
          }
        }
      }
      progress.add(1);
    };
    // A stop asked for ends the passes here, the field of no use; the
    // refreshes go on as the other processes' do.
    runTileSchedule({plan.tilesX(), plan.ringX()}, {plan.tilesY(), plan.ringY()},
                    (passes + plan.passesPerBlock - 1) / plan.passesPerBlock, plan.threads, runTile,
                    [&progress] { return progress.stopped(); });
  }
  return true;
}

// The padding a pass has just made stale, rows [y0, y1) and columns
// [x0, x1) of `to` having been computed: copies of the first and last
// column and row of a ring, in the same grid.
void GhostedBand::padAfterPass(float* to, std::int32_t y0, std::int32_t y1, std::int32_t x0, std::int32_t x1,
                               const TilePlan& plan) const {
  const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(stride_);
  const std::int32_t w = shape_.width;
  if (plan.ringX() && (x0 == 0 || x1 == w)) {
    for (std::int32_t y = y0; y < y1; ++y) {
      float* r = to + y * s;
      if (x0 == 0) r[w] = r[0];
      if (x1 == w) r[-1] = r[w - 1];
    }
  }
  if (plan.ringY()) {
    const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * sizeof(float);
    const std::int32_t h = shape_.height;
    if (y0 == 0) std::memcpy(to + h * s + x0, to + x0, bytes);
    if (y1 == h) std::memcpy(to - s + x0, to + (h - 1) * s + x0, bytes);
  }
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

// The padding columns of map rows [firstRow, endRow) of grid k from the
// columns they stand for.
void GhostedBand::padColumns(int k, std::int32_t firstRow, std::int32_t endRow) {
  if (columnPad_ == 0) return;
  const std::int32_t w = shape_.width;
  parallelFor(static_cast<std::size_t>(endRow - firstRow), 256, options_.threads,
              [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                  float* r = row(k, firstRow + static_cast<std::int32_t>(i));
                  r[w] = r[0];
                  r[-1] = r[w - 1];
                }
              });
}

// The padding rows of a ring of rows, from the rows they stand for.
void GhostedBand::padRows(int k) {
  if (!ringRows()) return;
  const std::size_t bytes = static_cast<std::size_t>(shape_.width) * sizeof(float);
  std::memcpy(row(k, shape_.height), row(k, 0), bytes);
  std::memcpy(row(k, -1), row(k, shape_.height - 1), bytes);
}

RowRefresh teamRowRefresh(const Team& team, int above, int below) {
  return [&team, above, below](GhostedBand& band) {
    const BandShape& shape = band.shape();
    const auto g = static_cast<std::size_t>(band.ghost());
    const std::size_t stride = band.stride();
    // Tags tell the two directions apart when the band above is also the
    // band below (two bands of a wrapped map).
    constexpr int kUpward = 10;
    constexpr int kDownward = 20;
    bool ok = true;
    for (int k = 0; k < 2; ++k) {
      std::vector<RowTransfer> sends;
      std::vector<RowTransfer> receives;
      if (band.ghostsAbove()) {
        receives.push_back({above, kDownward + k, band.storedRow(k, shape.firstRow - band.ghost()), g, stride});
        sends.push_back({above, kUpward + k, band.storedRow(k, shape.firstRow), g, stride});
      }
      if (band.ghostsBelow()) {
        receives.push_back({below, kUpward + k, band.storedRow(k, shape.endRow), g, stride});
        sends.push_back({below, kDownward + k, band.storedRow(k, shape.endRow - band.ghost()), g, stride});
      }
      ok = ok && team.exchange(sends, receives);
    }
    return ok;
  };
}

}  // namespace morvane
