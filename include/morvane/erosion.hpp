#pragma once
// Erosion: a landscape-evolution stage on heights in world units (metres,
// cells `cellSize` apart). With FlowRouting::d8, each step, in this order:
// 1. uplift: every node but the outlets rises by uplift x timestep;
// 2. routing: each node drains to the neighbour of the eight with the
//    steepest descent (the first in the order E, S, W, N, SE, SW, NW, NE on
//    a tie), diagonals sqrt(2) cells away; a node with no lower neighbour
//    is a pit. Outlets drain nowhere: the border of a map that does not
//    wrap, and with `sea` (an island's) every node at or below `seaLevel`
//    as well; on a wrapped map (whose neighbours cross the seams) the sea,
//    every node at or below `seaLevel`, and the lowest node (the first in
//    index order of equals), so that a map above its sea drains too;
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
// With FlowRouting::mfd (the default), each step, in this order:
// 1. uplift, and the outlets, as above;
// 2. routing: the receivers of d8's steps 2 and 3, and the flood level of
//    every node, F = max(h, F of its receiver) from the outlets upstream
//    (an outlet's own height): the height its water stands at, a closed
//    basin's filled to its lowest pass; a node whose level is above its
//    ground is flooded (a lake's bed). A dry node's water is shared among
//    the neighbours whose level is below its own, each in proportion to
//    the slope of the levels to the power 1.5, ((F - F') / distance)^1.5;
//    a flooded node's among the neighbours whose ground is lower, whose way
//    to the outlet along the receivers is shorter, and whose level is not
//    above its own, each in proportion to the square of the ground's
//    slope, ((h - h') / distance)^2. A share is its part of the sum, summed
//    in the neighbour order; a node with none (on a flat, or a pit's floor)
//    gives all of it to its d8 receiver. Every share goes downhill on the
//    levels, or on the ground and nearer the outlet, or along a receiver,
//    so the nodes have an order in which each comes after every node it
//    gives to;
// 3. drainage area: 1 + the shares of the donors' areas, in double, summed
//    in the neighbour order (the donors first);
// 4. fluvial incision by the stream-power law over every receiver lower
//    than the node, E = K A^m sum(w S^n), implicit from the outlets
//    upstream: in closed form for n = 1, by eight Newton steps otherwise;
// 5. deposition (G = `deposition` > 0), from the ridges downstream: the
//    sediment a node receives (its donors' outflow, shared as their water)
//    and the rock its incision removed, of which G x that / A settles
//    there (at most all of it, and never above its lowest donor, or a
//    ridge above its height before the incision); the rest flows on as
//    the water does, and an outlet takes it off the map;
// 6. talus (`talusAngle` > 0 degrees): twice, a creep where the ground is
//    steeper than the angle (its gradient's length, the Scharr estimate,
//    above the angle's tangent): between each pair of the nine nearest
//    nodes, the diffusion's weights times (1 - tan(angle) / that length,
//    the pair's mean) / 4.8 of their difference, the outlets held, mass
//    kept; the same in every direction;
// 7. hillslope diffusion dh/dt = D lap(h) over the nine nearest nodes
//    (lap: 3/5 of the four neighbours' Laplacian and 1/5 of the diagonal
//    one's, the same damping in every direction), explicit, in as many
//    equal sub-steps as keep every wavelength decaying without a change of
//    sign (D dt / dx^2 <= 1 / 4.8 each);
// 8. the border follows the land: on a map that does not wrap, each
//    border node comes down to the lowest of its neighbours inside the
//    border, if they are lower, so that no wall stands at the border.
// Every expression is in double precision in a fixed order and each height
// is rounded to single precision when stored, so the result is the same,
// bit for bit, on every thread count.

#include <cstdint>
#include <optional>
#include <vector>

#include <morvane/height_grid.hpp>

namespace morvane {

enum class FlowRouting { mfd, d8 };

// The erodibility of each routing where a run gives none. Shared water
// cuts a valley slower than d8's one route does: at d8's erodibility (which
// keeps Morvane 0.4's maps) the multiple-flow valleys of 200 steps had not
// settled (their slopes hardly fell with their area).
inline constexpr double kMultipleFlowErodibility = 5e-5;
inline constexpr double kSteepestDescentErodibility = 2e-5;

// A wrapped map's sea with multiple-flow routing where a run gives none, as
// a fraction of its relief: it erodes about as much as a pinned map of the
// same relief (the lowest third of the nodes gave 40 % of that).
inline constexpr double kWrappedSeaFraction = 0.2;

// The defaults are the programs' (morvane-gen --erode's): multiple-flow
// routing with its erodibility; erosionDefaults gives d8's.
struct ErosionParameters {
  std::int32_t steps = 0;
  FlowRouting routing = FlowRouting::mfd;
  double timestep = 1000.0;      // years per step
  double erodibility = kMultipleFlowErodibility;  // K, in 1/yr x m^(1-2m) for n = 1
  double areaExponent = 0.5;     // m
  double slopeExponent = 1.0;    // n
  double diffusivity = 0.01;     // D, m^2/yr
  double uplift = 0.0;           // U, m/yr
  double deposition = 0.0;       // G, dimensionless (mfd)
  double talusAngle = 0.0;       // degrees; 0: none (mfd)
  double channelHead = 0.0;      // m^2: water draining less does not incise (hillslopes); 0: all (mfd)
  double cellSize = 10.0;        // metres between nodes
  bool wrap = false;             // neighbours across the seams; the sea drains
  double seaLevel = 0.0;         // wrap or sea: nodes at or below it are the sea
  bool sea = false;              // a map that does not wrap drains at its sea too (an island's), not only
                                 // at its border
};

// The parameters morvane-gen --erode takes with `routing` where a run
// gives no other: ErosionParameters{} with the routing's erodibility.
ErosionParameters erosionDefaults(FlowRouting routing);

// The sea of an erosion that drains at its sea (`wrap` or `sea`) where a
// run gives none, as morvane-gen sets it: with multiple-flow routing a
// wrapped map's at kWrappedSeaFraction of the relief (the fraction given
// here), otherwise (an island's, d8's wrapped map) none, for the lowest
// third of the nodes (lowestThirdLevel).
std::optional<double> defaultSeaFraction(const ErosionParameters& parameters);

// The height a third of the nodes of `heights` are at or below.
double lowestThirdLevel(const HeightGrid& heights);

// Erodes `heights` (metres) by `parameters.steps` steps on `threads`
// threads. Maps narrower than 3 nodes either way are left as they are.
void erodeField(HeightGrid& heights, const ErosionParameters& parameters, int threads = 1);

// The drainage area of every node of `heights` routed as a step routes them
// (steps 2 to 4), in cells, row by row: what a flow map shows.
std::vector<std::uint32_t> drainageArea(const HeightGrid& heights, const ErosionParameters& parameters,
                                        int threads = 1);

}  // namespace morvane
