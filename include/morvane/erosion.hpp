#pragma once
// Erosion: a landscape-evolution stage on heights in world units (metres,
// cells `cellSize` apart). Each step, in this order:
// 1. uplift: every node but the outlets rises by uplift x timestep;
// 2. routing: each node drains to the neighbour of the eight with the
//    steepest descent (the first in the order E, S, W, N, SE, SW, NW, NE on
//    a tie), diagonals sqrt(2) cells away; a node with no lower neighbour
//    is a pit. Outlets drain nowhere: the border of a map that does not
//    wrap; on a wrapped map (whose neighbours cross the seams) the sea,
//    every node at or below the sea level;
// 3. depressions: the pits' basins are joined to the outlets through their
//    lowest passes (a minimum spanning tree of the basins, passes by height,
//    ties by the pair of nodes), and each basin's drainage is turned along
//    the path from its pit to its pass, so that every node drains to an
//    outlet and water in a closed basin leaves over its lowest rim;
// 4. drainage area: the cells that drain through each node, counted as
//    integers (so their sum has no order);
// 5. fluvial incision by the stream-power law dh/dt = -K A^m S^n, solved
//    implicitly from the outlets upstream, each node after its receiver, so
//    that any time step is stable: in closed form for n = 1, by eight
//    Newton steps otherwise; a node not above its receiver is left as is;
// 6. hillslope diffusion dh/dt = D lap(h) (the four neighbours), explicit,
//    in as many equal sub-steps as keep it stable (D dt / dx^2 <= 1/4 each).
// Every expression is in double precision in a fixed order and each height
// is rounded to single precision when stored, so the result is the same,
// bit for bit, on every thread count.

#include <cstdint>
#include <vector>

#include <morvane/height_grid.hpp>

namespace morvane {

struct ErosionParameters {
  std::int32_t steps = 0;
  double timestep = 1000.0;      // years per step
  double erodibility = 2e-5;     // K, in 1/yr x m^(1-2m) for n = 1
  double areaExponent = 0.5;     // m
  double slopeExponent = 1.0;    // n
  double diffusivity = 0.01;     // D, m^2/yr
  double uplift = 0.0;           // U, m/yr
  double cellSize = 10.0;        // metres between nodes
  bool wrap = false;             // neighbours across the seams; the sea drains
  double seaLevel = 0.0;         // wrap: nodes at or below it are the sea
};

// Erodes `heights` (metres) by `parameters.steps` steps on `threads`
// threads. Maps narrower than 3 nodes either way are left as they are.
void erodeField(HeightGrid& heights, const ErosionParameters& parameters, int threads = 1);

// The drainage area of every node of `heights` routed as a step routes them
// (steps 2 to 4), in cells, row by row: what a flow map shows.
std::vector<std::uint32_t> drainageArea(const HeightGrid& heights, const ErosionParameters& parameters,
                                        int threads = 1);

}  // namespace morvane
