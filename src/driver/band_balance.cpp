#include "driver/band_balance.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <thread>

namespace morvane {
namespace {

// Whether transfers started have ended well, once they have ended.
bool waitFor(const std::unique_ptr<StartedTransfers>& transfers) {
  for (;;) {
    switch (transfers->poll()) {
      case StartedTransfers::State::running:
        std::this_thread::yield();
        continue;
      case StartedTransfers::State::failed:
        return false;
      case StartedTransfers::State::done:
        return true;
    }
  }
}

}  // namespace


std::int32_t balancedEdge(std::int32_t edge, const BandPace& above, const BandPace& below, std::int32_t start,
                          std::int32_t room) {
  if (!(above.seconds > 0) || !(below.seconds > 0) || !std::isfinite(above.seconds) ||
      !std::isfinite(below.seconds) || above.rows <= 0 || below.rows <= 0) {
    return edge;
  }
  const double paceAbove = above.rows / above.seconds;
  const double paceBelow = below.rows / below.seconds;
  const double share = (above.rows + below.rows) * paceAbove / (paceAbove + paceBelow);
  const auto moved = static_cast<std::int32_t>(edge + std::llround(share - above.rows));
  return std::clamp(moved, start - room, start + room);
}

bool moveBandEdges(const Team& team, GhostedBand& band, std::int32_t firstRow, std::int32_t endRow, int above,
                   int below) {
  const BandShape was = band.shape();
  if (!band.moveEdges(firstRow, endRow)) return false;
  // Tags apart from the ghosts' (10 to 21), one per direction and grid.
  constexpr int kUpward = 30;
  constexpr int kDownward = 40;
  std::vector<RowTransfer> sends;
  std::vector<RowTransfer> receives;
  // Rows [from, to) of both grids, to or from `peer`, going `tag`'s way.
  const auto add = [&](std::vector<RowTransfer>& list, int peer, int tag, std::int32_t from, std::int32_t to) {
    for (int k = 0; k < 2; ++k) {
      list.push_back({peer, tag + k, band.storedRow(k, from), static_cast<std::size_t>(to - from), band.stride()});
    }
  };
  if (firstRow > was.firstRow) add(sends, above, kUpward, was.firstRow, firstRow);
  if (firstRow < was.firstRow) add(receives, above, kDownward, firstRow, was.firstRow);
  if (endRow < was.endRow) add(sends, below, kDownward, endRow, was.endRow);
  if (endRow > was.endRow) add(receives, below, kUpward, was.endRow, endRow);
  if (sends.empty() && receives.empty()) return true;
  return waitFor(team.startExchange(sends, receives));
}

std::int32_t passesPerStretch(std::int32_t ghost) {
  // Four refreshes: about 190 ms at 4096-node rows on 4 ranks of 15 CPUs.
  constexpr std::int32_t kRefreshesPerStretch = 4;
  return kRefreshesPerStretch * ghost;
}

bool solveBalanced(const Team& team, GhostedBand& band, const std::vector<std::int32_t>& cuts, std::int32_t room,
                   std::int32_t iterations, const WaveCoefficients& weights, RowExchange& exchange, int above,
                   int below) {
  if (room <= 0) return band.solve(iterations, weights, &exchange);
  const auto me = static_cast<std::size_t>(team.rank());
  // The edges that move: all but the map's first and last row, each agreed
  // by the two bands either side of it from their paces alone, so that no
  // band waits for more than its neighbours.
  const int paceAbove = me > 0 ? above : -1;
  const int paceBelow = me + 2 < cuts.size() ? below : -1;
  StageProgress progress("solving", std::int64_t{iterations} * GhostedBand::kProgressPerPass);
  const std::int32_t stretch = passesPerStretch(band.ghost());
  bool ok = true;
  for (std::int32_t done = 0; done < iterations;) {
    const std::int32_t passes = std::min(stretch, iterations - done);
    // A band that failed still takes part in every refresh and move, so
    // that no neighbour waits for it; the run reports the failure after.
    ok = band.solve(passes, weights, &exchange, &progress) && ok;
    done += passes;
    const BandShape shape = band.shape();
    std::int32_t firstRow = cuts[me];
    std::int32_t endRow = cuts[me + 1];
    if (done < iterations) {
      // Rows and seconds as floats, both sides computing from the very
      // values the other receives.
      float mine[2] = {static_cast<float>(shape.endRow - shape.firstRow),
                       static_cast<float>(band.busySeconds() / std::max(1, band.threads()))};
      float theirs[2][2] = {{0, 0}, {0, 0}};
      std::vector<RowTransfer> sends;
      std::vector<RowTransfer> receives;
      constexpr int kPaceTag = 50;
      for (const int peer : {paceAbove, paceBelow}) {
        if (peer < 0) continue;
        sends.push_back({peer, kPaceTag + (peer == paceAbove ? 0 : 1), mine, 1, 2});
        receives.push_back({peer, kPaceTag + (peer == paceAbove ? 1 : 0), theirs[peer == paceAbove ? 0 : 1], 1, 2});
      }
      ok = waitFor(team.startExchange(sends, receives)) && ok;
      const BandPace own{mine[0], mine[1]};
      firstRow = paceAbove < 0 ? shape.firstRow
                               : balancedEdge(shape.firstRow, {theirs[0][0], theirs[0][1]}, own, cuts[me], room);
      endRow = paceBelow < 0 ? shape.endRow
                             : balancedEdge(shape.endRow, own, {theirs[1][0], theirs[1][1]}, cuts[me + 1], room);
    }
    ok = moveBandEdges(team, band, firstRow, endRow, above, below) && ok;
  }
  return ok;
}

}  // namespace morvane
