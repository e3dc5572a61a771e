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
//   RowExchange, from the neighbouring processes, while the passes go on:
//   one schedule runs through every refresh, and only the tiles next to a
//   side wait for its exchange (gates in tile_schedule.hpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <morvane/height_grid.hpp>

#include "team/team.hpp"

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

enum class BandSide { above, below };

// One refresh after another of each side's ghost rows. start(band, side)
// sends the band's own rows nearest that side, band.outgoing(k, side) for
// both grids (ghost() whole stored rows each, which stay unchanged until the
// refresh has ended), and receives the rows the ghosts stand for into
// band.ghostRows(k, side) (their padding columns need not be current);
// poll(side) tells whether it has ended. A side's refreshes are started in
// order, each after the last has ended; both are called only on the thread
// that called solve(). start is false on failure.
class RowExchange {
 public:
  virtual ~RowExchange() = default;
  virtual bool start(GhostedBand& band, BandSide side) = 0;
  virtual StartedTransfers::State poll(BandSide side) = 0;
};

// The exchange with the bands of processes `above` and `below` of `team`
// (either this one, or -1 for none), both grids, a whole stored row per row.
std::unique_ptr<RowExchange> teamRowExchange(const Team& team, int above, int below);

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

  // The ghost rows of one side, and the copy of the band's own rows nearest
  // it that goes out to that side's neighbour: ghost() stored rows each.
  float* ghostRows(int k, BandSide side) {
    return storedRow(k, side == BandSide::above ? shape_.firstRow - depths_.ghost : shape_.endRow);
  }
  float* outgoing(int k, BandSide side) {
    return outgoing_[k].get() + (side == BandSide::above ? 0 : static_cast<std::size_t>(depths_.ghost) * stride_);
  }

  // The band's part of the start field (as fillInitialRows), `start` being
  // the generator before the map's first draw.
  void fill(float minInitialHeight, float maxInitialHeight, const RandomSource& start);

  // Runs `iterations` passes of the whole map on the band, its ghosts
  // refreshed through `exchange` (none needed without ghost rows); false
  // when a refresh failed. Reports its progress as the stage "solving", by
  // tiles and blocks. A stop asked for ends the passes, and the refreshes
  // still go on, as the neighbours' do.
  bool solve(std::int32_t iterations, const WaveCoefficients& weights, RowExchange* exchange);

  // The band's rows after `iterations` passes, width x (endRow - firstRow),
  // in the buffer of the other grid; the band is spent.
  HeightGrid takeFinal(std::int32_t iterations);

 private:
  void padColumns(int k, std::int32_t firstRow, std::int32_t endRow);
  void padAfterPass(float* to, std::int32_t y0, std::int32_t y1, std::int32_t x0, std::int32_t x1,
                    const TilePlan& plan) const;
  void padRows(int k);
  void copyOutgoing(BandSide side);

  BandShape shape_;
  GhostDepths depths_;
  SolverOptions options_;
  std::int32_t firstStoredRow_;
  std::size_t columnPad_;
  std::size_t stride_;
  std::size_t storedRows_;
  SampleArray grids_[2];
  SampleArray outgoing_[2];  // both sides' rows, above first
};

}  // namespace morvane
