#pragma once
// What talus, diffusion and the border make of one node, from the heights
// before the pass: shared by the fast paths and the references
// (flow_graph.hpp), which differ in how they walk the nodes.

#include <cmath>
#include <cstddef>
#include <vector>

#include <morvane/erosion.hpp>
#include <morvane/height_grid.hpp>

#include "erosion/flow_graph.hpp"

namespace morvane {

inline constexpr int kTalusPasses = 2;

// tan(degrees) by additions and products alone (the series of sine and
// cosine, each summed from its smallest term), so that every machine's
// library gives the same drop.
inline double tangentOfDegrees(double degrees) {
  const double x = degrees * (3.14159265358979323846 / 180.0);
  double sines[16];
  double cosines[16];
  double term = x;
  for (int k = 0; k < 16; ++k) {
    sines[k] = term;
    term = -term * x * x / static_cast<double>((2 * k + 2) * (2 * k + 3));
  }
  term = 1.0;
  for (int k = 0; k < 16; ++k) {
    cosines[k] = term;
    term = -term * x * x / static_cast<double>((2 * k + 1) * (2 * k + 2));
  }
  double s = 0.0;
  double c = 0.0;
  for (int k = 15; k >= 0; --k) {
    s += sines[k];
    c += cosines[k];
  }
  return s / c;
}

// The height difference between neighbours a cell apart at the talus angle.
inline double talusDrop(const ErosionParameters& p) { return p.cellSize * tangentOfDegrees(p.talusAngle); }

// The talus works as a creep that starts at the talus angle: where the
// ground is steeper than the angle, the hill creeps as the diffusion does
// over the nine nearest nodes (the same weights), the faster the steeper,
// from nothing at the angle towards a sub-step's most (c = 1/4.8) far
// above it; below the angle it does not creep. Whether the ground is
// steeper is told by its gradient's length, whose estimate is the same in
// every direction (taken pair by pair, the eight neighbours' own slopes
// left the stars of the eight directions: A8 0.04-0.05 on the README's
// first look at 30 degrees). Pair by pair, each moves the same amount both
// ways, so the mass is kept; outlets are held.

// The length of the gradient at node i, in height a cell: the Scharr
// weights (3, 10, 3) / 32 across each axis; 0 at a node without all eight
// neighbours, and at an outlet.
template <typename At>
inline float talusGradient(const HeightGrid& h, const FlowGraph& g, std::size_t i, const At& at) {
  if (g.outlet[i] != 0) return 0.0f;
  double v[8];
  for (int k = 0; k < 8; ++k) {
    const std::uint32_t j = at(k);
    if (j == kNoNode) return 0.0f;
    v[k] = h[j];
  }
  // E, S, W, N, SE, SW, NW, NE.
  const double across = ((3.0 * (v[7] - v[6]) + 10.0 * (v[0] - v[2])) + 3.0 * (v[4] - v[5])) / 32.0;
  const double down = ((3.0 * (v[4] - v[7]) + 10.0 * (v[1] - v[3])) + 3.0 * (v[5] - v[6])) / 32.0;
  return static_cast<float>(std::sqrt(across * across + down * down));
}

// Node i after one talus pass, `gradient` the nodes' talusGradient before
// it and `drop` the talus angle's height a cell.
template <typename At>
inline float talusAt(const HeightGrid& before, const std::vector<float>& gradient, const FlowGraph& g, std::size_t i,
                     double drop, const At& at) {
  if (g.outlet[i] != 0) return before[i];
  const double here = before[i];
  const double steep = gradient[i];
  double sum = 0.0;
  for (int k = 0; k < 8; ++k) {
    const std::uint32_t j = at(k);
    if (j == kNoNode || g.outlet[j] != 0) continue;
    const double pair = (steep + static_cast<double>(gradient[j])) / 2.0;
    if (!(pair > drop)) continue;
    const double weight = k < 4 ? 0.6 : 0.2;
    sum += weight * (1.0 - drop / pair) * (static_cast<double>(before[j]) - here);
  }
  return static_cast<float>(here + sum / 4.8);
}

// Node i after one diffusion sub-step of c = D dt / dx^2, the outlets held:
// over the four neighbours, or (`nine`) over the nine nearest nodes with
// the octaves' weights (3/5 of the four neighbours' Laplacian, 1/5 of the
// diagonal one's), which damps every direction alike. Over the four alone,
// 200 steps of the README's recipes left the fine texture's power along
// the axes 1.8 times the diagonals'.
template <typename At>
inline float diffusedAt(const HeightGrid& before, const FlowGraph& g, std::size_t i, double c, bool nine,
                        const At& at) {
  if (g.outlet[i] != 0) return before[i];
  const double here = before[i];
  const double east = before[at(0)];
  const double south = before[at(1)];
  const double west = before[at(2)];
  const double north = before[at(3)];
  if (!nine) return static_cast<float>(here + c * (((east + west) + (north + south)) - 4.0 * here));
  const double southEast = before[at(4)];
  const double southWest = before[at(5)];
  const double northWest = before[at(6)];
  const double northEast = before[at(7)];
  const double laplacian = ((0.6 * ((east + west) + (north + south))) +
                            (0.2 * ((southEast + northWest) + (southWest + northEast)))) -
                           3.2 * here;
  return static_cast<float>(here + c * laplacian);
}

// The two with every neighbour through FlowGraph::neighbour (the references').
inline float talusGradient(const HeightGrid& h, const FlowGraph& g, std::size_t i) {
  return talusGradient(h, g, i, [&](int k) { return g.neighbour(i, k); });
}
inline float talusAt(const HeightGrid& before, const std::vector<float>& gradient, const FlowGraph& g, std::size_t i,
                     double drop) {
  return talusAt(before, gradient, g, i, drop, [&](int k) { return g.neighbour(i, k); });
}
inline float diffusedAt(const HeightGrid& before, const FlowGraph& g, std::size_t i, double c, bool nine) {
  return diffusedAt(before, g, i, c, nine, [&](int k) { return g.neighbour(i, k); });
}

inline bool onMapBorder(const FlowGraph& g, std::size_t i) {
  const auto [x, y] = g.placeOf(i);
  return g.onBorder(x, y);
}

// A border node of a map that does not wrap: the lowest of itself and its
// neighbours inside the border.
inline float borderAt(const HeightGrid& h, const FlowGraph& g, std::size_t i) {
  float lowest = h[i];
  for (int k = 0; k < 8; ++k) {
    const std::uint32_t j = g.neighbour(i, k);
    if (j == kNoNode || onMapBorder(g, j)) continue;
    lowest = std::fmin(lowest, h[j]);
  }
  return lowest;
}

}  // namespace morvane
