#pragma once
// The stream-power incision of one node, dh/dt = -K A^m sum(w S^n) over
// its receivers, solved implicitly from its receivers' new heights (Braun
// and Willett 2013, "A very efficient O(n), implicit and parallel method to
// solve the stream power equation governing fluvial incision and landscape
// evolution"): in closed form for n = 1, by eight Newton steps otherwise.
// Both routings' fast paths and references read it; d8 is the case of one
// receiver of weight 1.

#include <algorithm>
#include <cmath>

#include <morvane/erosion.hpp>

namespace morvane {

// K dt (A cell^2)^m for a node that `cells` cells drain through.
inline double incisionScale(double cells, const ErosionParameters& p) {
  const double a = cells * p.cellSize * p.cellSize;
  const double power = p.areaExponent == 0.5 ? std::sqrt(a) : std::pow(a, p.areaExponent);
  return p.erodibility * p.timestep * power;
}

// A receiver's factor in the implicit step: scale x weight / distance^n.
inline double incisionFactor(double scale, double weight, double distance, double n) {
  return n == 1.0 ? scale * weight / distance : scale * weight / std::pow(distance, n);
}

// How the Newton steps end: at the lowest receiver's height, which the
// step never goes below (d8's rule, Morvane 0.4's, kept for its bytes), or
// once a step changes nothing (multiple flow, whose steps may come to rest
// above the lowest receiver while another still pulls).
enum class NewtonStop { atLowest, settled };

// The node's new height from `here`: `receivers(f)` calls f(base, factor)
// for each receiver lower than the node, in the neighbour order (the sums
// follow it). A node without one keeps its height.
template <typename Receivers>
double incisedHeight(double here, const Receivers& receivers, double n, NewtonStop stop) {
  if (n == 1.0) {
    double weights = 0.0;
    double pulled = 0.0;
    receivers([&](double base, double factor) {
      weights += factor;
      pulled += factor * base;
    });
    return weights > 0.0 ? (here + pulled) / (1.0 + weights) : here;
  }
  double bases[8];
  double factors[8];
  int count = 0;
  double lowest = here;
  receivers([&](double base, double factor) {
    bases[count] = base;
    factors[count] = factor;
    lowest = std::min(lowest, base);
    ++count;
  });
  if (count == 0) return here;
  double x = here;
  for (int iteration = 0; iteration < 8; ++iteration) {
    double g = x - here;
    double slope = 1.0;
    for (int r = 0; r < count; ++r) {
      const double drop = x - bases[r];
      if (!(drop > 0.0)) continue;
      g += factors[r] * std::pow(drop, n);
      slope += factors[r] * n * std::pow(drop, n - 1.0);
    }
    const double next = std::max(x - g / slope, lowest);
    if (stop == NewtonStop::settled && next == x) break;
    x = next;
    if (stop == NewtonStop::atLowest && x == lowest) break;
  }
  return x;
}

}  // namespace morvane
