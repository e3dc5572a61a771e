#pragma once
// A band of a map's rows, solved with ghosts: the one halo mechanism of
// wrapped maps and of maps shared among processes.
//
// The band (rows [firstRow, endRow) of a width x height map, pinned or
// wrapped) is held in two grids together with what lies beyond each side:
// - where the map ends, its pinned border row or column, part of the band;
// - where it wraps onto the band itself (the columns of a wrapped map, and
//   its rows when the band is the whole map), one padding row or column,
//   a copy of the opposite one, kept current pass by pass by the tiles that
//   compute it, so the band is solved as a ring with no refresh at all;
// - where it goes on into another band, ghost rows `ghost` deep, copies of
//   the rows they stand for. After each refresh of the ghosts the tiles
//   advance up to `ghost` passes in the pinned solver's schedule, the ghost
//   edges shrinking inward a node per pass (ghost edges in tile_plan.hpp),
//   so that the band's own rows come out exact. Ghost rows come from a
//   RowRefresh, from the neighbouring processes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <morvane/height_grid.hpp>

#include "base/team.hpp"

#include "field/random_source.hpp"
#include "field/tile_plan.hpp"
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
  std::int32_t ghost = 1;  // rows of ghosts, and the passes between refreshes
};

// Depths for ghosts taken from bands of `rows` rows (the band's own, or its
// neighbours' when fewer): several blocks of passes per refresh on several
// threads, no deeper than a sixteenth of the rows.
GhostDepths chooseGhostDepths(std::int32_t rows, std::int32_t iterations, int threads,
                              const TileGeometry& geometry);

class GhostedBand;

// Fills the band's ghost rows (rows firstRow - ghost .. firstRow - 1 and
// endRow .. endRow + ghost - 1 of the map, where the band has them) in both
// grids, from the rows they stand for (their padding columns need not be
// current); false on failure.
using RowRefresh = std::function<bool(GhostedBand& band)>;

// The refresh from the bands of processes `above` and `below` of `team`
// (either this one, or -1 for none), both grids, a whole stored row per row.
RowRefresh teamRowRefresh(const Team& team, int above, int below);

class GhostedBand {
 public:
  // Allocates both grids; throws std::bad_alloc.
  GhostedBand(const BandShape& shape, const GhostDepths& depths, const SolverOptions& options);

  const BandShape& shape() const { return shape_; }
  std::int32_t ghost() const { return depths_.ghost; }
  // A wrapped map held whole: its rows are a ring, padded, never refreshed.
  bool ringRows() const { return shape_.wrap && shape_.firstRow == 0 && shape_.endRow == shape_.height; }
  bool ghostsAbove() const { return !ringRows() && (shape_.wrap || shape_.firstRow > 0); }
  bool ghostsBelow() const { return !ringRows() && (shape_.wrap || shape_.endRow < shape_.height); }
  std::size_t stride() const { return stride_; }  // floats from one stored row to the next
  int threads() const { return options_.threads; }

  // Map row y, column 0, of grid k: any row of the band or its ghosts.
  float* row(int k, std::int32_t y) {
    return grids_[k].get() + static_cast<std::size_t>(y - firstStoredRow_) * stride_ + columnPad_;
  }

  // The same row from its padding column on: a whole stored row, stride()
  // floats, as ghost rows are sent.
  float* storedRow(int k, std::int32_t y) { return row(k, y) - columnPad_; }

  // The band's part of the start field (as fillInitialRows), `start` being
  // the generator before the map's first draw.
  void fill(float minInitialHeight, float maxInitialHeight, const RandomSource& start);

  // Runs `iterations` passes of the whole map on the band; false when a
  // refresh failed. Reports its progress as the stage "solving", by tiles
  // and blocks.
  bool solve(std::int32_t iterations, const WaveCoefficients& weights, const RowRefresh& refreshRows);

  // The band's rows after `iterations` passes, width x (endRow - firstRow),
  // in the buffer of the other grid; the band is spent.
  HeightGrid takeFinal(std::int32_t iterations);

 private:
  void padColumns(int k, std::int32_t firstRow, std::int32_t endRow);
  void padAfterPass(float* to, std::int32_t y0, std::int32_t y1, std::int32_t x0, std::int32_t x1,
                    const TilePlan& plan) const;
  void padRows(int k);

  BandShape shape_;
  GhostDepths depths_;
  SolverOptions options_;
  std::int32_t firstStoredRow_;
  std::size_t columnPad_;
  std::size_t stride_;
  std::size_t storedRows_;
  SampleArray grids_[2];
};

}  // namespace morvane
