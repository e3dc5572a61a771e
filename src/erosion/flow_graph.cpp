// The parts of an erosion step with multiple-flow routing, fast paths
// (flow_graph.hpp): the row-wise parts by bands of rows, and the walks
// along the drainage (the levels' on d8's tree included) by counting each
// node's donors or receivers down, on every thread.

#include "erosion/flow_graph.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/worker_pool.hpp"
#include "erosion/d8_routing.hpp"
#include "base/counting_walk.hpp"
#include "erosion/incision.hpp"
#include "erosion/diffusion_steps.hpp"
#include "erosion/hillslope_rules.hpp"

namespace morvane {
namespace {

constexpr std::size_t kRowsPerPiece = 16;
// The walk of the areas alone (the flow maps') hands work to an idle
// thread from this many ready nodes (walkByCounting's handOverToIdle).
constexpr std::size_t kSharedHandOver = 32;
// The same for the phases of one walk: from 32, a large basin's last
// chains stayed on one thread with the others idle; from 2, the
// hand-overs' lock cost more than they gave.
constexpr std::size_t kPhasedHandOver = 4;
// The levels' walk from the outlets up d8's tree: from 128 ready nodes
// (d8's own walks'), its threads were busy half the time.
constexpr std::size_t kLevelsHandOver = 32;

// The set bits of a byte (std::popcount is a library call where the
// processor's instruction is not assumed, once per node of every walk).
std::uint8_t bitsSet(std::uint8_t b) {
  const unsigned pairs = b - ((b >> 1) & 0x55u);
  const unsigned quads = (pairs & 0x33u) + ((pairs >> 2) & 0x33u);
  return static_cast<std::uint8_t>((quads + (quads >> 4)) & 0x0Fu);
}

// findGivers for the nodes [first, last) of a row off the border: the
// neighbours one step of the index away, a loop the compiler widens (node
// by node through neighbour() is a division and a call a neighbour; the
// figures are in docs/performance.md).
void innerGivers(FlowGraph& g, std::size_t first, std::size_t last) {
  const auto w = static_cast<std::int64_t>(g.width);
  const std::uint8_t* outlet = g.outlet.data();
  const std::uint8_t* lower = g.lower.data();
  const std::uint8_t* direction = g.direction.data();
  // Whether node j gives to its neighbour in direction k (FlowGraph::gives).
  const auto gives = [&](std::int64_t j, unsigned k) -> unsigned {
    const unsigned shared = lower[j] == 0 ? (direction[j] == k ? 1u : 0u) : (lower[j] >> k) & 1u;
    return outlet[j] == 0 ? shared : 0u;
  };
  for (auto i = static_cast<std::int64_t>(first); i < static_cast<std::int64_t>(last); ++i) {
    // The neighbour in direction k gives the opposite way.
    unsigned bits = 0;
    forEachDirection([&](auto k) { bits |= gives(i + stepOf(k, w), static_cast<unsigned>(opposite(k))) << k; });
    g.givers[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits);
  }
}

// f(i, at) for every node i of the rows [begin, end), `at(k)` giving its
// neighbour in direction k: off the border one step of the index, in a
// loop the compiler can follow (FlowGraph::neighbour is a call and a
// division for every neighbour).
template <typename F>
void forRows(const FlowGraph& g, std::size_t begin, std::size_t end, const F& f) {
  forRowParts(
      static_cast<std::size_t>(g.width), static_cast<std::size_t>(g.height), begin, end,
      [&](std::size_t i) { f(i, [&](int k) { return g.neighbour(i, k); }); },
      [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
          f(i, [&](int k) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(i) + g.step(k)); });
        }
      });
}

}  // namespace

void copyHeights(HeightGrid& dst, const HeightGrid& src, int threads) {
  const auto width = static_cast<std::size_t>(src.width());
  parallelFor(static_cast<std::size_t>(src.height()), kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
    std::memcpy(dst.data() + begin * width, src.data() + begin * width, (end - begin) * width * sizeof(float));
  });
}

std::vector<std::uint8_t> outletsOf(const HeightGrid& h, const ErosionParameters& p, std::size_t lowest,
                                    int threads) {
  std::vector<std::uint8_t> outlet(h.size());
  findOutlets(outlet, h, p, lowest, threads);
  return outlet;
}

void findOutlets(std::span<std::uint8_t> outlet, const HeightGrid& h, const ErosionParameters& p, std::size_t lowest,
                 int threads) {
  const auto width = static_cast<std::size_t>(h.width());
  parallelFor(static_cast<std::size_t>(h.height()), kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
    for (auto y = static_cast<std::int32_t>(begin); y < static_cast<std::int32_t>(end); ++y) {
      for (std::int32_t x = 0; x < h.width(); ++x) {
        outlet[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = isOutlet(h, p, x, y, lowest) ? 1 : 0;
      }
    }
  });
}

void setLevel(FlowGraph& g, const HeightGrid& h, std::size_t i) {
  const bool root = g.outlet[i] != 0 || g.receiver[i] == i;
  g.level[i] = g.outlet[i] != 0 ? h[i] : std::max(h[i], g.level[g.receiver[i]]);
  g.way[i] = root ? 0.0f : g.way[g.receiver[i]] + g.stepLength(i, g.receiver[i]);
}

namespace {

// The direction in which neighbour r lies, `at(k)` giving the neighbour in
// direction k (0 for the node itself, an outlet's receiver).
template <typename At>
std::uint8_t directionTo(std::uint32_t r, const At& at) {
  std::uint8_t direction = 0;
  for (int k = 0; k < 8; ++k) {
    if (at(k) == r) direction = static_cast<std::uint8_t>(k);
  }
  return direction;
}

// buildShares, `at(k)` giving node i's neighbour in direction k: the fast
// router's by forRows, off the border a step of the index (through
// neighbour(), the shares took two and a half times the instructions).
template <typename At>
void sharesAt(FlowGraph& g, std::size_t i, const At& at) {
  g.lower[i] = 0;
  g.scale[i] = 0.0;
  g.direction[i] = 0;
  if (g.outlet[i] != 0) return;
  const double here = g.level[i];
  std::uint8_t bits = 0;
  double spread = 0.0;
  if (g.flooded(i)) {
    const double ground = g.ground[i];
    for (int k = 0; k < 8; ++k) {
      const std::uint32_t j = at(k);
      if (j == kNoNode || !(g.ground[j] < g.ground[i]) || !(g.way[j] < g.way[i]) || g.level[j] > g.level[i]) continue;
      bits = static_cast<std::uint8_t>(bits | (1u << k));
      spread += bedSharePower((ground - static_cast<double>(g.ground[j])) / g.distance(k));
    }
  } else {
    for (int k = 0; k < 8; ++k) {
      const std::uint32_t j = at(k);
      if (j == kNoNode || !(g.level[j] < g.level[i])) continue;
      bits = static_cast<std::uint8_t>(bits | (1u << k));
      spread += sharePower((here - static_cast<double>(g.level[j])) / g.distance(k));
    }
  }
  g.lower[i] = bits;
  g.scale[i] = bits != 0 ? 1.0 / spread : 0.0;
  if (bits == 0) g.direction[i] = directionTo(g.receiver[i], at);
}

}  // namespace

void buildShares(FlowGraph& g, std::size_t i) {
  sharesAt(g, i, [&](int k) { return g.neighbour(i, k); });
}

void findGivers(FlowGraph& g, std::size_t i) {
  std::uint8_t bits = 0;
  const FlowGraph::Place at = g.placeOf(i);
  for (int k = 0; k < 8; ++k) {
    const std::uint32_t j = g.neighbour(i, at.x, at.y, k);
    if (j != kNoNode && g.gives(j, opposite(k))) bits = static_cast<std::uint8_t>(bits | (1u << k));
  }
  g.givers[i] = bits;
}

namespace {

// The receivers of steepest descent with the sink resolver's, into the
// graph's array, which is not filled first (a vector made anew each step
// is filled on one thread). The resolver's own memory is let go when it is
// done: held through the step's walk, it raised the peak by 9 bytes a node.
void resolveInto(FlowGraph& g, const HeightGrid& h, const ErosionParameters& p, std::size_t lowest, int threads) {
  // The last step's receivers are let go first: the resolver, which makes
  // the new ones, holds the step's most memory.
  NodeArray<std::uint32_t>().swap(g.receiver);
  g.receiver.resize(h.size());
  resolveReceivers(g.receiver, h, p, threads, lowest);
}

}  // namespace

void routeFlow(FlowGraph& g, const HeightGrid& h, const ErosionParameters& p, std::size_t lowest, int threads) {
  g.setShape(h.width(), h.height(), p.wrap, p.cellSize);
  g.order.clear();
  const std::size_t nodes = h.size();
  const auto width = static_cast<std::size_t>(g.width);
  const auto rows = static_cast<std::size_t>(g.height);
  resolveInto(g, h, p, lowest, threads);
  // The levels: the highest height on the way to the outlet along the
  // receivers (and the way's length), from the outlets upstream, each node
  // after its receiver (a maximum has no order, and a length is its
  // receiver's plus a step, so any walk gives the same bits). A node's d8
  // donors are the neighbours whose receiver it is: receivers are
  // neighbours, lakes' and flats' turned paths too.
  g.level.resize(nodes);
  g.ground = std::span<const float>(h.data(), nodes);
  g.way.resize(nodes);
  g.givers.resize(nodes);
  {
    // The donors' masks in the givers' array, which findGivers fills
    // after: a byte a node the walk reads instead of eight receivers.
    NodeArray<std::uint8_t> waiting(nodes);
    findDonorMasks(g.receiver, g.width, g.height, g.wrap, g.givers, {}, threads);
    parallelFor(nodes, std::size_t{1} << 15, threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) waiting[i] = g.outlet[i] != 0 || g.receiver[i] == i ? 0 : 1;
    });
    walkByCounting(
        static_cast<std::size_t>(g.width), static_cast<std::size_t>(g.height), waiting, threads,
        [&](std::size_t i) { return g.outlet[i] != 0 || g.receiver[i] == i; },
        [&](std::uint32_t i) { setLevel(g, h, i); },
        [&](std::uint32_t i, const auto& f) {
          g.forEachBit(i, g.givers[i], [&](std::uint32_t j) {
            if (g.outlet[j] == 0) f(j);
          });
        },
        kLevelsHandOver);
  }
  g.shares = true;
  g.lower.resize(nodes);
  g.scale.resize(nodes);
  g.direction.resize(nodes);
  parallelFor(rows, kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
    forRows(g, begin, end, [&](std::size_t i, const auto& at) { sharesAt(g, i, at); });
  });
  parallelFor(rows, kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
    forRowParts(
        width, rows, begin, end, [&](std::size_t i) { findGivers(g, i); },
        [&](std::size_t first, std::size_t last) { innerGivers(g, first, last); });
  });
  NodeArray<float>().swap(g.way);
}

FlowGraph routeFlow(const HeightGrid& h, const ErosionParameters& p, std::size_t lowest, int threads) {
  FlowGraph g;
  g.outlet.resize(h.size());
  findOutlets(g.outlet, h, p, lowest, threads);
  routeFlow(g, h, p, lowest, threads);
  return g;
}

void routeSteepest(FlowGraph& g, const HeightGrid& h, const ErosionParameters& p, std::size_t lowest, int threads) {
  g.setShape(h.width(), h.height(), p.wrap, p.cellSize);
  g.order.clear();
  const std::size_t nodes = h.size();
  resolveInto(g, h, p, lowest, threads);
  g.ground = std::span<const float>(h.data(), nodes);
  // No shares: each node gives all its water to its receiver, in the
  // direction found with its givers, which are its d8 donors (an outlet
  // is its own receiver).
  g.shares = false;
  g.lower.resize(nodes);
  parallelFor(nodes, std::size_t{1} << 15, threads, [&](std::size_t begin, std::size_t end) {
    std::memset(g.lower.data() + begin, 0, end - begin);
  });
  g.direction.resize(nodes);
  g.givers.resize(nodes);
  findDonorMasks(g.receiver, g.width, g.height, g.wrap, g.givers, g.direction, threads);
}

double areaAt(const FlowGraph& g, std::span<const double> area, std::size_t i) {
  double a = 1.0;
  g.forEachDonor(i, [&](std::uint32_t j, double w) { a += area[j] * w; });
  return a;
}

float incisedAt(const HeightGrid& h, const FlowGraph& g, std::span<const double> area, std::size_t i,
                const ErosionParameters& p, NewtonStop stop) {
  if (g.outlet[i] != 0 || g.inLake(i)) return h[i];
  // Above its channel head a node is hillslope, which the water does not
  // cut (the area in square metres, as the parameter).
  if (area[i] * (p.cellSize * p.cellSize) < p.channelHead) return h[i];
  const double here = h[i];
  const double n = p.slopeExponent;
  const double k = incisionScale(area[i], p);
  const auto receivers = [&](const auto& receiver) {
    g.forEachReceiver(i, [&](std::uint32_t j, double w, double d) {
      const double base = h[j];
      if (base < here) receiver(base, incisionFactor(k, w, d, n));
    });
  };
  return static_cast<float>(incisedHeight(here, receivers, n, stop));
}

float depositedAt(const HeightGrid& h, const HeightGrid& before, const FlowGraph& g, std::span<const double> area,
                  std::span<double> out, std::size_t i, const ErosionParameters& p) {
  const double cell2 = p.cellSize * p.cellSize;
  const double now = h[i];
  double incoming = 0.0;
  double ceiling = before[i];
  bool fed = false;
  g.forEachDonor(i, [&](std::uint32_t j, double w) {
    incoming += out[j] * w;
    ceiling = fed ? std::min(ceiling, static_cast<double>(h[j])) : static_cast<double>(h[j]);
    fed = true;
  });
  if (g.outlet[i] != 0) {
    out[i] = incoming;
    return h[i];
  }
  const double carried = incoming + std::max(static_cast<double>(before[i]) - now, 0.0) * cell2;
  if (g.inLake(i)) {
    // Still water: all that comes settles, up to the lake's level (its
    // spill), the first of its nodes the rivers reach filling first.
    const float level = g.level[i];
    const double room = static_cast<double>(level) - now;
    const auto raised = std::min(static_cast<float>(now + std::clamp(carried / cell2, 0.0, std::max(room, 0.0))), level);
    out[i] = carried - (static_cast<double>(raised) - now) * cell2;
    return raised;
  }
  // What flows on may round below 0 (a node that took all it was given,
  // in float): nothing settles from it, and no node is worn by it.
  const double settles = std::max(std::min(p.deposition * carried / area[i], carried) / cell2, 0.0);
  const double raise = std::min(settles, std::max(ceiling - now, 0.0));
  const auto raised = static_cast<float>(now + raise);
  out[i] = carried - (static_cast<double>(raised) - now) * cell2;
  return raised;
}

namespace {

// Each node's count of the nodes that give to it (the area waits for them).
NodeArray<std::uint8_t> giverCounts(const FlowGraph& g, int threads) {
  NodeArray<std::uint8_t> count(g.outlet.size());
  parallelFor(count.size(), std::size_t{1} << 15, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) count[i] = bitsSet(g.givers[i]);
  });
  return count;
}

}  // namespace

std::vector<double> accumulateArea(const FlowGraph& g, int threads) {
  std::vector<double> area(g.outlet.size());
  accumulateArea(area, g, threads);
  return area;
}

void accumulateArea(std::span<double> area, const FlowGraph& g, int threads) {
  NodeArray<std::uint8_t> waiting = giverCounts(g, threads);
  walkByCounting(
      static_cast<std::size_t>(g.width), static_cast<std::size_t>(g.height), waiting, threads,
      [&](std::size_t i) { return g.givers[i] == 0; },
      [&](std::uint32_t i) { area[i] = areaAt(g, area, i); },
      [&](std::uint32_t i, const auto& f) { g.forEachTaker(i, f); }, kSharedHandOver);
}

namespace {

// The area and the incision of a tree (one receiver a node) without
// sediment, one walk after the other: a tree makes many nodes ready at once
// and keeps the threads busy, and on pit-dense noise the phases of one walk
// cost a d8 step a tenth more.
void accumulateThenIncise(HeightGrid& h, const FlowGraph& g, std::span<double> area, const ErosionParameters& p,
                          NewtonStop stop, int threads) {
  accumulateArea(area, g, threads);
  NodeArray<std::uint8_t> waiting(area.size());
  parallelFor(area.size(), std::size_t{1} << 15, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) waiting[i] = g.outlet[i] != 0 ? 0 : 1;
  });
  walkByCounting(
      static_cast<std::size_t>(g.width), static_cast<std::size_t>(g.height), waiting, threads,
      [&](std::size_t i) { return g.outlet[i] != 0; },
      [&](std::uint32_t i) { h[i] = incisedAt(h, g, area, i, p, stop); },
      [&](std::uint32_t i, const auto& f) { g.forEachGiver(i, f); });
}

}  // namespace

double accumulateInciseDeposit(HeightGrid& h, const HeightGrid& before, const FlowGraph& g, std::span<double> area,
                               const ErosionParameters& p, NewtonStop stop, int threads) {
  // Sediment is carried where it settles: by the deposition, or in a lake
  // (a graph with shares).
  if (!(p.deposition > 0.0 || g.shares)) {
    accumulateThenIncise(h, g, area, p, stop, threads);
    return 0.0;
  }
  // A task is a node and its phase, in the two low bits.
  constexpr std::size_t kArea = 0;
  constexpr std::size_t kIncision = 1;
  constexpr std::size_t kDeposition = 2;
  const std::span<double> out = area;
  // A node's incision waits for its receivers' (which wait for its area
  // after their own), an outlet's for its area alone; its deposition waits
  // for its givers' (which wait for their incision after its own), a
  // ridge's for its incision alone. So each waits for one count.
  const std::size_t nodes = g.outlet.size();
  NodeArray<std::uint8_t> areaWaits(nodes);
  NodeArray<std::uint8_t> incisionWaits(nodes);
  NodeArray<std::uint8_t> depositionWaits(nodes);
  parallelFor(nodes, std::size_t{1} << 15, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint8_t givers = bitsSet(g.givers[i]);
      areaWaits[i] = givers;
      incisionWaits[i] = g.outlet[i] != 0 || g.lower[i] == 0 ? 1 : bitsSet(g.lower[i]);
      depositionWaits[i] = givers == 0 ? 1 : givers;
    }
  });
  walkTasksByCounting<std::uint64_t>(
      static_cast<std::size_t>(g.width), static_cast<std::size_t>(g.height), nodes, nodes * 3, threads,
      [&](std::size_t i) { return g.givers[i] == 0 ? std::optional(std::uint64_t{i} << 2 | kArea) : std::nullopt; },
      [&](std::uint64_t t) {
        const std::size_t i = t >> 2;
        switch (t & 3) {
          case kArea: area[i] = areaAt(g, area, i); break;
          case kIncision: h[i] = incisedAt(h, g, area, i, p, stop); break;
          default: h[i] = depositedAt(h, before, g, area, out, i, p); break;
        }
      },
      [&](std::uint64_t t, const auto& f) {
        const std::size_t i = t >> 2;
        const auto task = [](std::size_t j, std::size_t phase) { return std::uint64_t{j} << 2 | phase; };
        switch (t & 3) {
          case kArea:
            g.forEachTaker(i, [&](std::uint32_t j) { f(task(j, kArea)); });
            if (g.outlet[i] != 0) f(task(i, kIncision));
            break;
          case kIncision:
            g.forEachGiver(i, [&](std::uint32_t j) { f(task(j, kIncision)); });
            if (g.givers[i] == 0) f(task(i, kDeposition));
            break;
          default: g.forEachTaker(i, [&](std::uint32_t j) { f(task(j, kDeposition)); }); break;
        }
      },
      [&](std::uint64_t t) -> std::uint8_t& {
        const std::size_t i = t >> 2;
        switch (t & 3) {
          case kArea: return areaWaits[i];
          case kIncision: return incisionWaits[i];
          default: return depositionWaits[i];
        }
      },
      kPhasedHandOver);
  double taken = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (g.outlet[i] != 0) taken += out[i];
  }
  return taken;
}

void relaxTalus(HeightGrid& h, HeightGrid& scratch, const FlowGraph& g, const ErosionParameters& p, int threads) {
  if (!(p.talusAngle > 0.0)) return;
  const double drop = talusDrop(p);
  std::vector<float> gradient(h.size());
  for (int pass = 0; pass < kTalusPasses; ++pass) {
    copyHeights(scratch, h, threads);
    parallelFor(static_cast<std::size_t>(g.height), kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
      forRows(g, begin, end, [&](std::size_t i, const auto& at) { gradient[i] = talusGradient(scratch, g, i, at); });
    });
    parallelFor(static_cast<std::size_t>(g.height), kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
      forRows(g, begin, end, [&](std::size_t i, const auto& at) { h[i] = talusAt(scratch, gradient, g, i, drop, at); });
    });
  }
}

void diffuse(HeightGrid& h, HeightGrid& scratch, const FlowGraph& g, const ErosionParameters& p, bool nine,
             int threads) {
  // Named, not a structured binding: the loops' lambdas capture them.
  const DiffusionSteps diffusion = diffusionSteps(p);
  const std::int64_t substeps = diffusion.count;
  const double c = diffusion.coefficient;
  for (std::int64_t s = 0; s < substeps; ++s) {
    copyHeights(scratch, h, threads);
    parallelFor(static_cast<std::size_t>(g.height), kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
      forRows(g, begin, end, [&](std::size_t i, const auto& at) { h[i] = diffusedAt(scratch, g, i, c, nine, at); });
    });
  }
}

void followLand(HeightGrid& h, const FlowGraph& g, int threads) {
  if (g.wrap) return;
  const auto rows = static_cast<std::size_t>(g.height);
  parallelFor(rows, kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
    // Only the border is written; it reads only the nodes inside it.
    forRowParts(
        static_cast<std::size_t>(g.width), rows, begin, end, [&](std::size_t i) { h[i] = borderAt(h, g, i); },
        [](std::size_t, std::size_t) {});
  });
}

std::vector<double> mfdDrainageArea(const HeightGrid& h, const ErosionParameters& p, int threads) {
  if (h.width() < 3 || h.height() < 3) return std::vector<double>(h.size(), 1.0);
  return accumulateArea(routeFlow(h, p, p.wrap ? lowestNode(h) : 0, threads), threads);
}

}  // namespace morvane
