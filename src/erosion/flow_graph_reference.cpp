// The straightforward references of the flow graph's routers and the
// operators that read it (flow_graph.hpp): one thread, plain loops over
// the nodes in index order, d8's reference routing, and an order by level
// (multiple flow) or d8's own, not the fast path's, so that the walks are
// checked to give the same bits in any order that keeps every node after
// those it gives to.

#include <algorithm>
#include <cstring>
#include <vector>

#include "erosion/d8_routing.hpp"
#include "erosion/diffusion_steps.hpp"
#include "erosion/flow_graph.hpp"
#include "erosion/hillslope_rules.hpp"

namespace morvane {

namespace {

// A graph of the map's shape with its outlets, ground and d8's reference
// receivers, which both routers start from; `d8` the routing they came from.
FlowGraph resolvedGraph(const HeightGrid& h, const ErosionParameters& p, std::size_t lowest, const Routing& d8) {
  FlowGraph g;
  g.setShape(h.width(), h.height(), p.wrap, p.cellSize);
  g.outlet.resize(h.size());
  findOutlets(g.outlet, h, p, lowest, 1);
  g.receiver.assign(d8.receiver.begin(), d8.receiver.end());
  g.ground = std::span<const float>(h.data(), h.size());
  return g;
}

}  // namespace

FlowGraph routeFlowReference(const HeightGrid& h, const ErosionParameters& p, std::size_t lowest) {
  const Routing d8 = routeHeightsReference(h, p, lowest);
  FlowGraph g = resolvedGraph(h, p, lowest, d8);
  g.level.assign(h.size(), 0.0f);
  g.way.assign(h.size(), 0.0f);
  for (const std::uint32_t i : d8.order) setLevel(g, h, i);
  g.lower.resize(h.size());
  g.scale.resize(h.size());
  g.direction.resize(h.size());
  g.givers.resize(h.size());
  for (std::size_t i = 0; i < h.size(); ++i) buildShares(g, i);
  for (std::size_t i = 0; i < h.size(); ++i) findGivers(g, i);
  // The order: d8's (each node after its receiver), sorted by level and
  // then by the way's length, the equal kept in it. A share goes to a
  // lower level, or under water to the same level and a shorter way; a
  // node without shares gives to its receiver, at its own level or below,
  // a step shorter.
  g.order = d8.order;
  std::stable_sort(g.order.begin(), g.order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return g.level[a] < g.level[b] || (g.level[a] == g.level[b] && g.way[a] < g.way[b]);
  });
  return g;
}

FlowGraph routeSteepestReference(const HeightGrid& h, const ErosionParameters& p, std::size_t lowest) {
  const Routing d8 = routeHeightsReference(h, p, lowest);
  FlowGraph g = resolvedGraph(h, p, lowest, d8);
  g.shares = false;
  g.lower.assign(h.size(), 0);
  g.direction.assign(h.size(), 0);
  for (std::size_t i = 0; i < h.size(); ++i) {
    for (int k = 0; k < 8; ++k) {
      if (g.neighbour(i, k) == g.receiver[i]) g.direction[i] = static_cast<std::uint8_t>(k);
    }
  }
  g.givers.resize(h.size());
  for (std::size_t i = 0; i < h.size(); ++i) findGivers(g, i);
  g.order = d8.order;  // each node after its receiver
  return g;
}

std::vector<double> accumulateAreaReference(const FlowGraph& g) {
  std::vector<double> area(g.outlet.size(), 0.0);
  for (std::size_t n = g.order.size(); n-- > 0;) area[g.order[n]] = areaAt(g, area, g.order[n]);
  return area;
}

void inciseReference(HeightGrid& h, const FlowGraph& g, std::span<const double> area, const ErosionParameters& p,
                     NewtonStop stop) {
  for (const std::uint32_t i : g.order) h[i] = incisedAt(h, g, area, i, p, stop);
}

double depositReference(HeightGrid& h, const HeightGrid& before, const FlowGraph& g, std::span<const double> area,
                        const ErosionParameters& p) {
  std::vector<double> out(h.size(), 0.0);
  for (std::size_t n = g.order.size(); n-- > 0;) h[g.order[n]] = depositedAt(h, before, g, area, out, g.order[n], p);
  double taken = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (g.outlet[i] != 0) taken += out[i];
  }
  return taken;
}

namespace {

HeightGrid copyOf(const HeightGrid& h) {
  HeightGrid copy(h.width(), h.height());
  std::memcpy(copy.data(), h.data(), h.size() * sizeof(float));
  return copy;
}

}  // namespace

void relaxTalusReference(HeightGrid& h, const FlowGraph& g, const ErosionParameters& p) {
  if (!(p.talusAngle > 0.0)) return;
  std::vector<float> gradient(h.size());
  for (int pass = 0; pass < kTalusPasses; ++pass) {
    const HeightGrid before = copyOf(h);
    for (std::size_t i = 0; i < h.size(); ++i) gradient[i] = talusGradient(before, g, i);
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = talusAt(before, gradient, g, i, talusDrop(p));
  }
}

void diffuseReference(HeightGrid& h, const FlowGraph& g, const ErosionParameters& p, bool nine) {
  // Named, not a structured binding: the loops' lambdas capture them.
  const DiffusionSteps diffusion = diffusionSteps(p);
  const std::int64_t substeps = diffusion.count;
  const double c = diffusion.coefficient;
  for (std::int64_t s = 0; s < substeps; ++s) {
    const HeightGrid before = copyOf(h);
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = diffusedAt(before, g, i, c, nine);
  }
}

void followLandReference(HeightGrid& h, const FlowGraph& g) {
  if (g.wrap) return;
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (onMapBorder(g, i)) h[i] = borderAt(h, g, i);
  }
}

}  // namespace morvane
