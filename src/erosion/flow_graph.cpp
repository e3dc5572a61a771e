// The parts of an erosion step with multiple-flow routing, fast paths
// (flow_graph.hpp): the row-wise parts by bands of rows, the walks along
// the order on one thread, in an order found by counting each node's
// receivers.

#include "erosion/flow_graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/progress.hpp"
#include "base/worker_pool.hpp"
#include "erosion/d8_routing.hpp"
#include "erosion/diffusion_steps.hpp"
#include "erosion/hillslope_rules.hpp"

namespace morvane {
namespace {

constexpr std::size_t kRowsPerPiece = 16;

}  // namespace

std::uint32_t FlowGraph::neighbour(std::size_t i, int k) const {
  const auto w = static_cast<std::size_t>(width);
  std::int64_t x = static_cast<std::int64_t>(i % w) + kNeighbourDx[k];
  std::int64_t y = static_cast<std::int64_t>(i / w) + kNeighbourDy[k];
  if (wrap) {
    x = x < 0 ? width - 1 : x == width ? 0 : x;
    y = y < 0 ? height - 1 : y == height ? 0 : y;
  } else if (x < 0 || y < 0 || x >= width || y >= height) {
    return kNoNode;
  }
  return static_cast<std::uint32_t>(y * width + x);
}

double FlowGraph::distance(int k) const { return k < 4 ? cell : cell * std::sqrt(2.0); }

double FlowGraph::share(std::size_t j, int k) const {
  if (outlet[j] != 0) return 0.0;
  if (lower[j] == 0) return direction[j] == k ? 1.0 : 0.0;
  if ((lower[j] >> k & 1) == 0) return 0.0;
  const double slope = (static_cast<double>(level[j]) - static_cast<double>(level[neighbour(j, k)])) / distance(k);
  return slope / spread[j];
}

std::vector<std::uint8_t> outletsOf(const HeightGrid& h, const ErosionParameters& p, std::size_t lowest) {
  std::vector<std::uint8_t> outlet(h.size());
  for (std::int32_t y = 0; y < h.height(); ++y) {
    for (std::int32_t x = 0; x < h.width(); ++x) {
      outlet[static_cast<std::size_t>(y) * static_cast<std::size_t>(h.width()) + static_cast<std::size_t>(x)] =
          isOutlet(h, p, x, y, lowest) ? 1 : 0;
    }
  }
  return outlet;
}

void buildShares(FlowGraph& g, std::size_t i) {
  g.lower[i] = 0;
  g.spread[i] = 0.0;
  g.direction[i] = 0;
  if (g.outlet[i] != 0) return;
  const double here = g.level[i];
  std::uint8_t bits = 0;
  double spread = 0.0;
  for (int k = 0; k < 8; ++k) {
    const std::uint32_t j = g.neighbour(i, k);
    if (j == kNoNode || !(g.level[j] < g.level[i])) continue;
    bits = static_cast<std::uint8_t>(bits | (1u << k));
    spread += (here - static_cast<double>(g.level[j])) / g.distance(k);
  }
  g.lower[i] = bits;
  g.spread[i] = spread;
  if (bits == 0) {
    for (int k = 0; k < 8; ++k) {
      if (g.neighbour(i, k) == g.receiver[i]) g.direction[i] = static_cast<std::uint8_t>(k);
    }
  }
}

namespace {

// The graph's nodes and levels from d8's routing of the step.
FlowGraph graphOf(const HeightGrid& h, const ErosionParameters& p, Routing&& d8, std::vector<std::uint8_t>&& outlet) {
  FlowGraph g;
  g.width = h.width();
  g.height = h.height();
  g.wrap = p.wrap;
  g.cell = p.cellSize;
  g.outlet = std::move(outlet);
  g.receiver = std::move(d8.receiver);
  // Each node after its receiver: its receiver's level is known.
  g.level.resize(h.size());
  for (const std::uint32_t i : d8.order) {
    g.level[i] = g.outlet[i] != 0 ? h[i] : std::max(h[i], g.level[g.receiver[i]]);
  }
  std::vector<std::uint32_t>().swap(d8.order);
  std::vector<std::uint32_t>().swap(d8.area);
  g.lower.resize(h.size());
  g.spread.resize(h.size());
  g.direction.resize(h.size());
  return g;
}

}  // namespace

FlowGraph routeFlow(const HeightGrid& h, const ErosionParameters& p, std::size_t lowest, int threads) {
  std::vector<std::uint8_t> outlet(h.size());
  parallelFor(static_cast<std::size_t>(h.height()), kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
    for (auto y = static_cast<std::int32_t>(begin); y < static_cast<std::int32_t>(end); ++y) {
      for (std::int32_t x = 0; x < h.width(); ++x) {
        outlet[static_cast<std::size_t>(y) * static_cast<std::size_t>(h.width()) + static_cast<std::size_t>(x)] =
            isOutlet(h, p, x, y, lowest) ? 1 : 0;
      }
    }
  });
  FlowGraph g = graphOf(h, p, routeHeights(h, p, threads, lowest), std::move(outlet));
  const auto width = static_cast<std::size_t>(g.width);
  parallelFor(static_cast<std::size_t>(g.height), kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin * width; i < end * width; ++i) buildShares(g, i);
  });
  // The order: the outlets in index order, then each node once every node
  // it gives to is in (counting down its receivers as they come in).
  std::vector<std::uint8_t> waiting(h.size());
  parallelFor(static_cast<std::size_t>(g.height), kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin * width; i < end * width; ++i) {
      waiting[i] = g.outlet[i] != 0 ? 0 : g.lower[i] == 0 ? 1 : static_cast<std::uint8_t>(__builtin_popcount(g.lower[i]));
    }
  });
  g.order.reserve(h.size());
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (g.outlet[i] != 0) g.order.push_back(static_cast<std::uint32_t>(i));
  }
  for (std::size_t n = 0; n < g.order.size(); ++n) {
    g.forEachDonor(g.order[n], [&](std::uint32_t j, double) {
      if (--waiting[j] == 0) g.order.push_back(j);
    });
  }
  return g;
}

std::vector<double> accumulateArea(const FlowGraph& g) {
  std::vector<double> area(g.outlet.size(), 0.0);
  for (std::size_t n = g.order.size(); n-- > 0;) {
    const std::uint32_t i = g.order[n];
    double a = 1.0;
    g.forEachDonor(i, [&](std::uint32_t j, double w) { a += area[j] * w; });
    area[i] = a;
  }
  return area;
}

void incise(HeightGrid& h, const FlowGraph& g, const std::vector<double>& area, const ErosionParameters& p) {
  const double n = p.slopeExponent;
  for (const std::uint32_t i : g.order) {
    if (g.outlet[i] != 0) continue;
    const double here = h[i];
    const double a = area[i] * p.cellSize * p.cellSize;
    const double power = p.areaExponent == 0.5 ? std::sqrt(a) : std::pow(a, p.areaExponent);
    const double k = p.erodibility * p.timestep * power;
    if (n == 1.0) {
      double weights = 0.0;
      double pulled = 0.0;
      g.forEachReceiver(i, [&](std::uint32_t j, double w, double d) {
        const double base = h[j];
        if (!(base < here)) return;
        const double f = k * w / d;
        weights += f;
        pulled += f * base;
      });
      if (weights > 0.0) h[i] = static_cast<float>((here + pulled) / (1.0 + weights));
      continue;
    }
    double bases[8];
    double factors[8];
    int count = 0;
    double lowest = here;
    g.forEachReceiver(i, [&](std::uint32_t j, double w, double d) {
      const double base = h[j];
      if (!(base < here)) return;
      bases[count] = base;
      factors[count] = k * w / std::pow(d, n);
      lowest = std::min(lowest, base);
      ++count;
    });
    if (count == 0) continue;
    double x = here;
    for (int iteration = 0; iteration < 8; ++iteration) {
      double g0 = x - here;
      double slope = 1.0;
      for (int r = 0; r < count; ++r) {
        const double drop = x - bases[r];
        if (!(drop > 0.0)) continue;
        g0 += factors[r] * std::pow(drop, n);
        slope += factors[r] * n * std::pow(drop, n - 1.0);
      }
      const double next = std::max(x - g0 / slope, lowest);
      if (next == x) break;
      x = next;
    }
    h[i] = static_cast<float>(x);
  }
}

double deposit(HeightGrid& h, const HeightGrid& before, const FlowGraph& g, const std::vector<double>& area,
               const ErosionParameters& p) {
  const double cell2 = p.cellSize * p.cellSize;
  // What leaves each node (at an outlet: what the outlet takes off).
  std::vector<double> out(h.size(), 0.0);
  for (std::size_t n = g.order.size(); n-- > 0;) {
    const std::uint32_t i = g.order[n];
    const double now = h[i];
    double incoming = 0.0;
    double ceiling = before[i];
    bool fed = false;
    g.forEachDonor(i, [&](std::uint32_t j, double w) {
      incoming += out[j] * w;
      ceiling = fed ? std::min(ceiling, static_cast<double>(h[j])) : static_cast<double>(h[j]);
      fed = true;
    });
    const double removed = g.outlet[i] != 0 ? 0.0 : std::max(static_cast<double>(before[i]) - now, 0.0) * cell2;
    const double carried = incoming + removed;
    if (g.outlet[i] != 0) {
      out[i] = carried;
      continue;
    }
    const double settles = std::min(p.deposition * carried / area[i], carried) / cell2;
    const double raise = std::min(settles, std::max(ceiling - now, 0.0));
    const auto raised = static_cast<float>(now + raise);
    out[i] = carried - (static_cast<double>(raised) - now) * cell2;
    h[i] = raised;
  }
  double taken = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (g.outlet[i] != 0) taken += out[i];
  }
  return taken;
}

void relaxTalus(HeightGrid& h, HeightGrid& scratch, const FlowGraph& g, const ErosionParameters& p, int threads) {
  if (!(p.talusAngle > 0.0)) return;
  const double drop = talusDrop(p);
  const auto width = static_cast<std::size_t>(g.width);
  for (int pass = 0; pass < kTalusPasses; ++pass) {
    std::memcpy(scratch.data(), h.data(), h.size() * sizeof(float));
    parallelFor(static_cast<std::size_t>(g.height), kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin * width; i < end * width; ++i) h[i] = talusAt(scratch, g, i, drop);
    });
  }
}

void diffuse(HeightGrid& h, HeightGrid& scratch, const FlowGraph& g, const ErosionParameters& p, int threads) {
  const std::int64_t substeps = std::min(std::max(diffusionSubsteps(p), std::int64_t{0}), kMostDiffusionSubsteps);
  if (substeps <= 0) return;
  const double c = p.diffusivity * (p.timestep / static_cast<double>(substeps)) / (p.cellSize * p.cellSize);
  const auto width = static_cast<std::size_t>(g.width);
  for (std::int64_t s = 0; s < substeps; ++s) {
    std::memcpy(scratch.data(), h.data(), h.size() * sizeof(float));
    parallelFor(static_cast<std::size_t>(g.height), kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin * width; i < end * width; ++i) h[i] = diffusedAt(scratch, g, i, c);
    });
  }
}

void followLand(HeightGrid& h, const FlowGraph& g, int threads) {
  if (g.wrap) return;
  const auto width = static_cast<std::size_t>(g.width);
  parallelFor(static_cast<std::size_t>(g.height), kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
    // Only the border is written; it reads only the nodes inside it.
    for (std::size_t i = begin * width; i < end * width; ++i) {
      if (onMapBorder(g, i)) h[i] = borderAt(h, g, i);
    }
  });
}

void erodeMfd(HeightGrid& h, const ErosionParameters& p, int threads, double* sedimentOut) {
  if (h.width() < 3 || h.height() < 3 || p.steps <= 0) return;
  HeightGrid scratch(h.width(), h.height());
  HeightGrid before(p.deposition > 0.0 ? h.width() : 0, p.deposition > 0.0 ? h.height() : 0);
  const double rise = p.uplift * p.timestep;
  StageProgress progress("eroding", p.steps);
  for (std::int32_t step = 0; step < p.steps; ++step) {
    const std::size_t lowest = p.wrap ? lowestNode(h) : 0;
    // Uplift, every node but the outlets; then the routing of the raised
    // heights, whose outlets are the same.
    if (rise != 0.0) {
      parallelFor(static_cast<std::size_t>(h.height()), kRowsPerPiece, threads,
                  [&](std::size_t begin, std::size_t end) {
                    for (auto y = static_cast<std::int32_t>(begin); y < static_cast<std::int32_t>(end); ++y) {
                      for (std::int32_t x = 0; x < h.width(); ++x) {
                        const std::size_t i =
                            static_cast<std::size_t>(y) * static_cast<std::size_t>(h.width()) + static_cast<std::size_t>(x);
                        if (!isOutlet(h, p, x, y, lowest)) h[i] = static_cast<float>(static_cast<double>(h[i]) + rise);
                      }
                    }
                  });
    }
    const FlowGraph graph = routeFlow(h, p, lowest, threads);
    const std::vector<double> area = accumulateArea(graph);
    if (p.deposition > 0.0) std::memcpy(before.data(), h.data(), h.size() * sizeof(float));
    incise(h, graph, area, p);
    if (p.deposition > 0.0) {
      const double taken = deposit(h, before, graph, area, p);
      if (sedimentOut != nullptr) *sedimentOut += taken;
    }
    relaxTalus(h, scratch, graph, p, threads);
    diffuse(h, scratch, graph, p, threads);
    followLand(h, graph, threads);
    progress.add(1);
    // A listener that asks to stop (Ctrl-C in Python) ends the erosion
    // between two steps; the caller then throws the heights away.
    if (progress.stopped()) return;
  }
}

std::vector<double> mfdDrainageArea(const HeightGrid& h, const ErosionParameters& p, int threads) {
  if (h.width() < 3 || h.height() < 3) return std::vector<double>(h.size(), 1.0);
  return accumulateArea(routeFlow(h, p, p.wrap ? lowestNode(h) : 0, threads));
}

}  // namespace morvane
