#pragma once
// Where the bands of a distributed run put their edges while they solve.
// Each process's band starts in proportion to its threads, yet the CPUs
// under them differ in speed, and a band that is slower holds up its
// neighbours at every refresh of their ghosts. A band's pace holds from
// one stretch of passes to the next, so between stretches the edges move
// to share the rows by the pace each band just had.

#include <cstdint>
#include <vector>

#include "base/team.hpp"
#include "field/ghosted_band.hpp"
#include "field/wave_coefficients.hpp"

namespace morvane {

// Passes from one move of the edges to the next, whole refreshes of
// ghosts `ghost` deep.
std::int32_t passesPerStretch(std::int32_t ghost);

// Moves `band`'s edges to rows [firstRow, endRow) between two solves,
// passing the rows that change hands (both grids) to and from the bands of
// processes `above` and `below` of `team`, which move their edges to the
// same rows at once. Collective among those neighbours. False when an edge
// would leave the band's room (nothing moves then) or a transfer failed.
bool moveBandEdges(const Team& team, GhostedBand& band, std::int32_t firstRow, std::int32_t endRow, int above,
                   int below);

// Runs `iterations` passes on `band`, this process's of the team's bands
// with boundaries `cuts`, its ghosts refreshed through `exchange` with the
// bands `above` and `below`. With `room` (which every band has, and every
// process passes alike) the passes go in stretches, the edges moved by
// balancedEdge between them and back to `cuts` after the last, so that
// the band ends holding the rows it began with; this is collective then.
// False when a refresh or a move failed, on any process with room.
bool solveBalanced(const Team& team, GhostedBand& band, const std::vector<std::int32_t>& cuts, std::int32_t room,
                   std::int32_t iterations, const WaveCoefficients& weights, RowExchange& exchange, int above,
                   int below);

// A band's rows and the time its threads were busy with them over the last
// stretch of passes, divided by their number.
struct BandPace {
  double rows = 0;
  double seconds = 0;
};

// The edge between two bands, at row `edge` now, for the next stretch:
// their rows shared in proportion to their paces, within `room` rows of
// where the edge was at the start (`start`). Where it is, unchanged, when a
// pace is not known.
std::int32_t balancedEdge(std::int32_t edge, const BandPace& above, const BandPace& below, std::int32_t start,
                          std::int32_t room);

}  // namespace morvane
