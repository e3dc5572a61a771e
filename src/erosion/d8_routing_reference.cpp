// The straightforward reference of the steepest-descent routing and the
// sink resolver (d8_routing.hpp): one thread, plain loops over the nodes in
// index order. The fast path (d8_routing.cpp) must give its bits.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <tuple>
#include <vector>

#include "erosion/d8_routing.hpp"

namespace morvane {
namespace {

struct Neighbours {
  std::int64_t width;
  std::int64_t height;
  bool wrap;

  // Node index of (x, y) + direction k, or -1 beyond a border.
  std::int64_t at(std::int64_t i, int k) const {
    std::int64_t x = i % width + kNeighbourDx[k];
    std::int64_t y = i / width + kNeighbourDy[k];
    if (wrap) {
      x = (x + width) % width;
      y = (y + height) % height;
    } else if (x < 0 || y < 0 || x >= width || y >= height) {
      return -1;
    }
    return y * width + x;
  }
};

bool outletAt(const HeightGrid& h, const ErosionParameters& p, std::int64_t i, std::size_t lowest) {
  const std::int64_t w = h.width();
  return isOutlet(h, p, static_cast<std::int32_t>(i % w), static_cast<std::int32_t>(i / w), lowest);
}

}  // namespace

namespace {

using Rec = std::vector<std::uint32_t>;
// A pass between two basins: its height, the basins (lower number first)
// and its nodes (lower index first); tuples sort as passBefore orders.
using Pass = std::tuple<float, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

// The router: each node's steepest lower neighbour, the first of equal
// slopes in the neighbours' order; an outlet and a pit are their own.
void steepestDescent(Rec& rec, const HeightGrid& h, const ErosionParameters& p, std::size_t lowest) {
  const auto n = static_cast<std::int64_t>(h.size());
  const Neighbours next{h.width(), h.height(), p.wrap};
  rec.resize(h.size());
  for (std::int64_t i = 0; i < n; ++i) {
    rec[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
    if (outletAt(h, p, i, lowest)) continue;
    double steepest = 0.0;
    for (int k = 0; k < 8; ++k) {
      const std::int64_t j = next.at(i, k);
      if (j < 0) continue;
      const double drop = static_cast<double>(h[static_cast<std::size_t>(i)]) - h[static_cast<std::size_t>(j)];
      const double slope = drop * (k < 4 ? 1.0 : 1.0 / kDiagonal);
      if (slope > steepest) {
        steepest = slope;
        rec[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(j);
      }
    }
  }
}

// Basins: the outlets' (0), then one per pit in index order; each node's
// is its root's. Returns the pits by basin (-1 for the outlets').
std::vector<std::int64_t> labelBasins(std::vector<std::int64_t>& basin, const Rec& rec, const HeightGrid& h,
                                      const ErosionParameters& p, std::size_t lowest) {
  const auto n = static_cast<std::int64_t>(h.size());
  std::vector<std::int64_t> pit{-1};
  basin.assign(h.size(), -1);
  for (std::int64_t i = 0; i < n; ++i) {
    if (rec[static_cast<std::size_t>(i)] != i) continue;
    if (outletAt(h, p, i, lowest)) {
      basin[static_cast<std::size_t>(i)] = 0;
    } else {
      basin[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(pit.size());
      pit.push_back(i);
    }
  }
  for (std::int64_t i = 0; i < n; ++i) {
    std::int64_t j = i;
    while (rec[static_cast<std::size_t>(j)] != j) j = rec[static_cast<std::size_t>(j)];
    basin[static_cast<std::size_t>(i)] = basin[static_cast<std::size_t>(j)];
  }
  return pit;
}

// Every pass between two basins, lowest first.
std::vector<Pass> lowestPasses(const std::vector<std::int64_t>& basin, const HeightGrid& h, const ErosionParameters& p) {
  const auto n = static_cast<std::int64_t>(h.size());
  const Neighbours next{h.width(), h.height(), p.wrap};
  std::vector<Pass> passes;
  for (std::int64_t i = 0; i < n; ++i) {
    for (const int k : {0, 1, 4, 5}) {
      const std::int64_t j = next.at(i, k);
      if (j < 0) continue;
      const std::int64_t a = basin[static_cast<std::size_t>(i)];
      const std::int64_t b = basin[static_cast<std::size_t>(j)];
      if (a == b) continue;
      passes.emplace_back(std::max(h[static_cast<std::size_t>(i)], h[static_cast<std::size_t>(j)]),
                          std::min(a, b), std::max(a, b), std::min(i, j), std::max(i, j));
    }
  }
  std::sort(passes.begin(), passes.end());
  return passes;
}

// The spanning tree of the lowest passes (Kruskal's, by a union-find that
// keeps the lower number at the root): each basin's passes in the tree.
std::vector<std::vector<std::size_t>> joinBasins(const std::vector<Pass>& passes, std::size_t basins,
                                                 SinkResolution* parts) {
  std::vector<std::int64_t> set(basins);
  std::iota(set.begin(), set.end(), 0);
  const auto root = [&](std::int64_t b) {
    while (set[static_cast<std::size_t>(b)] != b) b = set[static_cast<std::size_t>(b)];
    return b;
  };
  std::vector<std::vector<std::size_t>> tree(basins);
  for (std::size_t e = 0; e < passes.size(); ++e) {
    const std::int64_t a = std::get<1>(passes[e]);
    const std::int64_t b = std::get<2>(passes[e]);
    const std::int64_t ra = root(a);
    const std::int64_t rb = root(b);
    if (ra == rb) continue;
    set[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
    if (parts != nullptr) {
      parts->joints.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                               static_cast<std::uint32_t>(std::get<3>(passes[e])),
                               static_cast<std::uint32_t>(std::get<4>(passes[e]))});
    }
    tree[static_cast<std::size_t>(a)].push_back(e);
    tree[static_cast<std::size_t>(b)].push_back(e);
  }
  return tree;
}

// From the outlets outwards along the tree, each basin's path from its
// pass to its pit turned round.
void drainOverPasses(Rec& rec, const std::vector<Pass>& passes, const std::vector<std::vector<std::size_t>>& tree,
                     const std::vector<std::int64_t>& basin, const std::vector<std::int64_t>& pit) {
  std::vector<bool> seen(pit.size(), false);
  std::vector<std::int64_t> queue{0};
  seen[0] = true;
  for (std::size_t q = 0; q < queue.size(); ++q) {
    for (const std::size_t e : tree[static_cast<std::size_t>(queue[q])]) {
      const auto [height, a, b, first, second] = passes[e];
      const std::int64_t other = a == queue[q] ? b : a;
      if (seen[static_cast<std::size_t>(other)]) continue;
      seen[static_cast<std::size_t>(other)] = true;
      queue.push_back(other);
      std::int64_t from = basin[static_cast<std::size_t>(first)] == other ? second : first;
      std::int64_t node = basin[static_cast<std::size_t>(first)] == other ? first : second;
      while (true) {
        const std::int64_t down = rec[static_cast<std::size_t>(node)];
        rec[static_cast<std::size_t>(node)] = static_cast<std::uint32_t>(from);
        if (node == pit[static_cast<std::size_t>(other)]) break;
        from = node;
        node = down;
      }
    }
  }
}

// The order (the outlets in index order, then breadth first each node's
// donors in index order) and the areas, from the receivers.
void orderAndAreas(Routing& out) {
  const Rec& rec = out.receiver;
  const std::size_t n = rec.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (rec[i] == i) out.order.push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::vector<std::uint32_t>> donors(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (rec[i] != i) donors[rec[i]].push_back(static_cast<std::uint32_t>(i));
  }
  for (std::size_t k = 0; k < out.order.size(); ++k) {
    for (const std::uint32_t d : donors[out.order[k]]) out.order.push_back(d);
  }
  out.area.assign(n, 1);
  for (std::size_t k = out.order.size(); k-- > 0;) {
    const std::uint32_t i = out.order[k];
    if (rec[i] != i) out.area[rec[i]] += out.area[i];
  }
}

// The routing with a wrapped map's one outlet, if it has no sea, at `lowest`,
// the sink resolver's parts one after the other. `parts`, if given, records
// the basins and the tree's joints.
Routing routeWithLowest(const HeightGrid& h, const ErosionParameters& p, std::size_t lowest,
                        SinkResolution* parts = nullptr) {
  Routing out;
  steepestDescent(out.receiver, h, p, lowest);
  std::vector<std::int64_t> basin;
  const std::vector<std::int64_t> pit = labelBasins(basin, out.receiver, h, p, lowest);
  if (parts != nullptr) {
    for (const std::int64_t b : basin) parts->basin.push_back(static_cast<std::uint32_t>(b));
  }
  if (pit.size() > 1) {
    const std::vector<Pass> passes = lowestPasses(basin, h, p);
    drainOverPasses(out.receiver, passes, joinBasins(passes, pit.size(), parts), basin, pit);
  }
  orderAndAreas(out);
  return out;
}

}  // namespace

SinkResolution resolveSinksReference(const HeightGrid& h, const ErosionParameters& p) {
  SinkResolution parts;
  if (h.width() < 3 || h.height() < 3) return parts;
  parts.receiver = routeWithLowest(h, p, p.wrap ? lowestNode(h) : 0, &parts).receiver;
  return parts;
}

Routing routeHeightsReference(const HeightGrid& h, const ErosionParameters& p) {
  return routeWithLowest(h, p, p.wrap ? lowestNode(h) : 0);
}

Routing routeHeightsReference(const HeightGrid& h, const ErosionParameters& p, std::size_t lowest) {
  return routeWithLowest(h, p, lowest);
}

}  // namespace morvane
