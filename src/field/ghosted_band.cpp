#include "field/ghosted_band.hpp"

#include <algorithm>
#include <limits>
#include <cstring>
#include <memory>
#include <thread>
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

// Blocks as deep as the plain solver's on large grids (whose tiles the
// plan then shapes as it shapes theirs, tile_plan.cpp), where the ghosts
// allow: shallower blocks left the ranks further behind morvane-gen
// (docs/performance.md, "Choices in the code, as measured").
constexpr std::int32_t kPassesPerBlock = 16;
// Ghosts up to this many blocks deep on several threads. A refresh no
// longer stops the passes (only the tiles next to a side wait for its
// exchange), so the blocks keep their depth even on thin bands, and the
// ghosts are kept a few blocks deep so that a neighbour a little behind
// does not hold a band up. Deeper ghosts cost about depth / rows of extra
// nodes, so they are kept to a sixteenth of the band's rows. One thread
// has no wavefront to wait for and takes ghosts one block deep. Thin bands
// keep deep blocks too: shallow blocks, many to a refresh, were slower
// (docs/performance.md).
constexpr std::int32_t kMaxBlocksPerRefresh = 4;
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
  const std::int32_t block = geometry.passesPerBlock > 0
                                ? geometry.passesPerBlock
                                : std::clamp(std::min(iterations, budget), 1, kPassesPerBlock);
  const std::int32_t blocksWanted = threads > 1 ? kMaxBlocksPerRefresh : 1;
  const std::int32_t blocks =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(
          std::min<std::int64_t>(budget / block, (std::int64_t{iterations} + block - 1) / block), 1, blocksWanted));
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
  if (ghostsAbove() || ghostsBelow()) {
    for (auto& o : outgoing_) o = allocateSamples(2 * static_cast<std::size_t>(depths.ghost) * stride_);
  }
}

void GhostedBand::fill(float minInitialHeight, float maxInitialHeight, const RandomSource& start) {
  const StartField field{shape_.width, shape_.height, minInitialHeight, maxInitialHeight, shape_.wrap};
  fillInitialRows(field, shape_.firstRow, shape_.endRow, start, options_.threads,
                  [&](std::int32_t y) { return std::pair{row(0, y), row(1, y)}; }, options_.kernel);
}

bool GhostedBand::solve(std::int32_t iterations, const WaveCoefficients& weights, RowExchange* exchange) {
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
  const Beyond columns = shape_.wrap ? Beyond::ring : Beyond::pinned;
  const Beyond top = ringRows() ? Beyond::ring : ghostsAbove() ? Beyond::ghost : Beyond::pinned;
  const Beyond bottom = ringRows() ? Beyond::ring : ghostsBelow() ? Beyond::ghost : Beyond::pinned;
  TileGeometry geometry = options_.geometry;
  if (ghostRows) geometry.passesPerBlock = depths_.passesPerBlock;
  const TilePlan plan = anyInterior ? makeGhostedTilePlan(interiorWidth, interiorHeight, interval,
                                                          options_.threads, geometry, {columns, columns, top, bottom})
                                    : TilePlan{};
  const PassKernel kernel = passKernel(options_.kernel);
  // Counted in 64 bits: passes near 2^31 would overflow the sums.
  const auto refreshes = static_cast<std::int32_t>((std::int64_t{iterations} + interval - 1) / interval);
  const std::int32_t P = plan.passesPerBlock;
  // One schedule for every refresh: refresh r is blocks [r * perRefresh,
  // (r + 1) * perRefresh), the last of them short (or empty) where the
  // interval is not a whole number of blocks, or the last refresh short.
  const auto perRefresh = static_cast<std::int32_t>((std::int64_t{interval} + P - 1) / P);
  const auto blocks = static_cast<std::int32_t>(
      std::min<std::int64_t>(std::int64_t{refreshes} * perRefresh, std::numeric_limits<std::int32_t>::max()));
  const auto passesOf = [&](std::int32_t r) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(interval, iterations - std::int64_t{r} * interval));
  };
  // Plan coordinates: map column 0, and map row 0 on a ring of rows, the
  // first stored row otherwise.
  const std::int32_t originRow = ringRows() ? 0 : firstStoredRow_;
  float* origin[2] = {row(0, originRow), row(1, originRow)};
  const auto stride = static_cast<std::int32_t>(stride_);
  StageProgress progress("solving", anyInterior ? std::int64_t{plan.tilesX()} * plan.tilesY() * blocks : 0);
  for (int k = 0; k < 2; ++k) {
    padColumns(k, firstStoredRow_, firstStoredRow_ + static_cast<std::int32_t>(storedRows_));
    padRows(k);
  }

  // The gates, one per side and refresh after the first: a side's tile
  // rows are those that read or write its ghosts or the rows sent from
  // there (stored rows within 2 * ghost of that end, a node more for the
  // reads), over every pass of a block.
  struct SideGate {
    BandSide side;
    std::int32_t refresh;
    bool started = false;
    bool open = false;
  };
  // Refresh r's sides.
  const auto bothSides = [&](std::int32_t r) {
    std::vector<SideGate> list;
    if (ghostsAbove()) list.push_back({BandSide::above, r});
    if (ghostsBelow()) list.push_back({BandSide::below, r});
    return list;
  };
  std::vector<SideGate> sides;  // every refresh's after the first, in order
  ScheduleGates gates;
  for (std::int32_t r = 1; r < refreshes; ++r) {
    for (const SideGate& side : bothSides(r)) sides.push_back(side);
  }
  if (anyInterior && !sides.empty()) {
    const std::int32_t g = depths_.ghost;
    const auto stored = static_cast<std::int32_t>(storedRows_);
    std::int32_t lastTop = 0;
    while (lastTop < plan.tilesY() && plan.yCuts[static_cast<std::size_t>(lastTop)] - P - 1 <= 2 * g + 1) ++lastTop;
    std::int32_t firstBottom = plan.tilesY();
    while (firstBottom > 0 && plan.yCuts[static_cast<std::size_t>(firstBottom)] + P + 1 >= stored - 2 * g - 1) {
      --firstBottom;
    }
    for (const SideGate& side : sides) {
      const std::int32_t block = side.refresh * perRefresh;
      gates.gates.push_back(side.side == BandSide::above ? ScheduleGate{0, lastTop, block}
                                                         : ScheduleGate{firstBottom, plan.tilesY(), block});
    }
  }
  // Starts a side's refresh (its rows sent are done, its ghosts no longer
  // read), then polls it; once it has ended the ghosts' padding columns
  // are made and the gate opens.
  const auto refreshSide = [&](SideGate& gate) {
    if (!gate.started) {
      copyOutgoing(gate.side);
      gate.started = true;
      if (!exchange->start(*this, gate.side)) return GateState::failed;
    }
    switch (exchange->poll(gate.side)) {
      case StartedTransfers::State::running:
        return GateState::waiting;
      case StartedTransfers::State::failed:
        return GateState::failed;
      case StartedTransfers::State::done:
        break;
    }
    const std::int32_t from = gate.side == BandSide::above ? shape_.firstRow - depths_.ghost : shape_.endRow;
    for (int k = 0; k < 2; ++k) padColumns(k, from, from + depths_.ghost);
    gate.open = true;
    return GateState::open;
  };
  // Runs every gate of `list` not yet open to its end, a side's in order,
  // all sides in turn (on a wrapped map a band's first side may wait for
  // its neighbour's second).
  const auto finishGates = [&](std::vector<SideGate>& list) {
    for (bool any = true; any;) {
      any = false;
      for (const BandSide side : {BandSide::above, BandSide::below}) {
        const auto next = std::find_if(list.begin(), list.end(),
                                       [&](const SideGate& gate) { return gate.side == side && !gate.open; });
        if (next == list.end()) continue;
        if (refreshSide(*next) == GateState::failed) return false;
        any = true;
      }
      if (any) std::this_thread::yield();
    }
    return true;
  };

  // The first refresh, before any pass; with nothing to compute, the
  // neighbours still refresh from this band.
  std::vector<SideGate> initial = bothSides(0);
  if (!finishGates(initial)) return false;
  if (!anyInterior) return finishGates(sides);
  bool failed = false;
  gates.advance = [&](std::size_t i) {
    const GateState state = refreshSide(sides[i]);
    failed = failed || state == GateState::failed;
    return state;
  };
  const auto runTile = [&](const TileTask& t) {
    const std::int32_t r = t.block / perRefresh;
    const std::int64_t firstPass = std::int64_t{r} * interval;
    const std::int32_t passes = passesOf(r);
    const std::int32_t first = (t.block % perRefresh) * P;
    const std::int32_t last = std::min(passes, first + P);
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
  const bool complete =
      runTileSchedule({plan.tilesX(), plan.ringX()}, {plan.tilesY(), plan.ringY(), plan.meetingRow()}, blocks,
                      plan.threads, runTile,
                      [&progress] { return progress.stopped(); }, sides.empty() ? nullptr : &gates);
  if (failed) return false;
  // A stop ended the passes here, the field of no use; the refreshes go on
  // as the other processes' do.
  return complete || finishGates(sides);
}

// The band's own rows nearest `side`, both grids, into what goes out there.
void GhostedBand::copyOutgoing(BandSide side) {
  const std::int32_t from = side == BandSide::above ? shape_.firstRow : shape_.endRow - depths_.ghost;
  const std::size_t floats = static_cast<std::size_t>(depths_.ghost) * stride_;
  for (int k = 0; k < 2; ++k) std::memcpy(outgoing(k, side), storedRow(k, from), floats * sizeof(float));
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
    // The corners of a torus, which the nine-neighbour stencil's diagonals read:
    // copies of the column padding just made in the same rows.
    if (plan.ringX()) {
      if (y0 == 0 && x0 == 0) to[h * s + w] = to[w];
      if (y0 == 0 && x1 == w) to[h * s - 1] = to[-1];
      if (y1 == h && x0 == 0) to[-s + w] = to[(h - 1) * s + w];
      if (y1 == h && x1 == w) to[-s - 1] = to[(h - 1) * s - 1];
    }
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

// The padding rows of a ring of rows, from the rows they stand for, their
// padding columns (the torus's corners) too.
void GhostedBand::padRows(int k) {
  if (!ringRows()) return;
  const std::size_t bytes = stride_ * sizeof(float);
  std::memcpy(storedRow(k, shape_.height), storedRow(k, 0), bytes);
  std::memcpy(storedRow(k, -1), storedRow(k, shape_.height - 1), bytes);
}

namespace {

class TeamRowExchange final : public RowExchange {
 public:
  TeamRowExchange(const Team& team, int above, int below) : team_(team), above_(above), below_(below) {}

  bool start(GhostedBand& band, BandSide side) override {
    // Tags tell the two directions apart when the band above is also the
    // band below (two bands of a wrapped map); a side's refreshes go in
    // order, as MPI keeps the messages between two processes of one tag.
    constexpr int kUpward = 10;
    constexpr int kDownward = 20;
    const auto g = static_cast<std::size_t>(band.ghost());
    const std::size_t stride = band.stride();
    const bool up = side == BandSide::above;
    std::vector<RowTransfer> sends;
    std::vector<RowTransfer> receives;
    for (int k = 0; k < 2; ++k) {
      receives.push_back({up ? above_ : below_, (up ? kDownward : kUpward) + k, band.ghostRows(k, side), g, stride});
      sends.push_back({up ? above_ : below_, (up ? kUpward : kDownward) + k, band.outgoing(k, side), g, stride});
    }
    pending(side) = team_.startExchange(sends, receives);
    return true;
  }

  StartedTransfers::State poll(BandSide side) override {
    auto& p = pending(side);
    if (!p) return StartedTransfers::State::failed;
    const StartedTransfers::State state = p->poll();
    if (state != StartedTransfers::State::running) p.reset();
    return state;
  }

 private:
  std::unique_ptr<StartedTransfers>& pending(BandSide side) { return pending_[side == BandSide::above ? 0 : 1]; }

  const Team& team_;
  int above_;
  int below_;
  std::unique_ptr<StartedTransfers> pending_[2];
};

}  // namespace

std::unique_ptr<RowExchange> teamRowExchange(const Team& team, int above, int below) {
  return std::make_unique<TeamRowExchange>(team, above, below);
}

}  // namespace morvane
