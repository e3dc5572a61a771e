#pragma once
// A band of a map's rows, solved with ghosts: the one halo mechanism of
// wrapped maps and of maps shared among processes.
//
// The band (rows [firstRow, endRow) of a width x height map, pinned or
// wrapped) is held in two grids together with what lies beyond each side:
// where the map ends, its pinned border row or column, part of the band;
// where it goes on (a wrapped map's opposite edge, a neighbouring band),
// ghost rows or columns `ghost` deep, copies of the nodes they stand for.
// After each refresh of the ghosts the tiles advance up to `ghost` passes
// in the pinned solver's schedule, the ghost edges shrinking inward a node
// per pass (ghost edges in tile_plan.hpp), so that the band's own nodes come
// out exact. Ghost columns are always copied within the band (a band spans
// the whole width); ghost rows come from a RowRefresh: the band itself for
// a wrapped map held whole, the neighbouring processes otherwise.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <morvane/height_grid.hpp>

#include "field/random_source.hpp"
#include "field/tiled_solver.hpp"
#include "field/wave_coefficients.hpp"

namespace morvane {

struct BandShape {
  std::int32_t width = 0;  // of the whole map
  std::int32_t height = 0;
  std::int32_t firstRow = 0;
  std::int32_t endRow = 0;
  bool wrap = false;
};

struct GhostDepths {
  std::int32_t passesPerBlock = 1;
  std::int32_t ghost = 1;  // rows and columns of ghosts, and the passes between refreshes
};

// Depths for ghosts of width x height nodes (the band's rows, or its
// neighbours' when fewer; the map's width on a wrapped map), as measured
// fastest on one machine: several blocks of passes per refresh on several
// threads, no deeper than a sixteenth of the shorter side.
GhostDepths chooseGhostDepths(std::int32_t width, std::int32_t height, std::int32_t iterations,
                              int threads, const TileGeometry& geometry);

class GhostedBand;

// Fills the band's ghost rows (rows firstRow - ghost .. firstRow - 1 and
// endRow .. endRow + ghost - 1 of the map, where the band has them) in both
// grids, from the rows they stand for; false on failure.
using RowRefresh = std::function<bool(GhostedBand& band)>;

class GhostedBand {
 public:
  // Allocates both grids; throws std::bad_alloc.
  GhostedBand(const BandShape& shape, const GhostDepths& depths, const SolverOptions& options);

  const BandShape& shape() const { return shape_; }
  std::int32_t ghost() const { return depths_.ghost; }
  bool ghostsAbove() const { return shape_.wrap || shape_.firstRow > 0; }
  bool ghostsBelow() const { return shape_.wrap || shape_.endRow < shape_.height; }
  std::size_t stride() const { return stride_; }  // floats from one stored row to the next
  int threads() const { return options_.threads; }

  // Map row y, column 0, of grid k: any row of the band or its ghosts.
  float* row(int k, std::int32_t y) {
    return grids_[k].get() + static_cast<std::size_t>(y - firstStoredRow_) * stride_ + columnGhost_;
  }

  // The same row from its first ghost column on: a whole stored row,
  // stride() floats, as ghost rows are sent.
  float* storedRow(int k, std::int32_t y) { return row(k, y) - columnGhost_; }

  // The band's part of the start field (as fillInitialRows), `start` being
  // the generator before the map's first draw.
  void fill(float minInitialHeight, float maxInitialHeight, const RandomSource& start);

  // Runs `iterations` passes of the whole map on the band; false when a
  // refresh failed.
  bool solve(std::int32_t iterations, const WaveCoefficients& weights, const RowRefresh& refreshRows);

  // The band's rows after `iterations` passes, width x (endRow - firstRow),
  // in the buffer of the other grid; the band is spent.
  HeightGrid takeFinal(std::int32_t iterations);

 private:
  void refreshColumns();

  BandShape shape_;
  GhostDepths depths_;
  SolverOptions options_;
  std::int32_t firstStoredRow_;
  std::size_t columnGhost_;
  std::size_t stride_;
  std::size_t storedRows_;
  std::unique_ptr<float[]> grids_[2];
};

// A wrapped map held whole as one band: its ghost rows from its own rows,
// modulo the height (any depth, also beyond the map's side).
bool refreshWrappedRows(GhostedBand& band);

}  // namespace morvane
