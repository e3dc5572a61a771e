#pragma once
// The flow graph an erosion step routes its water on, and the operators of
// the step that read it (<morvane/erosion.hpp>, its steps 2 to 8; their
// order is erodeSteps', erosion/pipeline.hpp), each with its fast path and
// its straightforward reference, which give the same bits:
// - the routers, which fill the graph: steepest descent (routeSteepest, one
//   receiver of weight 1 a node) and multiple flow (routeFlow: the flood
//   levels and each node's shares of its water); both drain lakes and flats
//   through d8's sink resolver (d8_routing.hpp), whose receivers carry their
//   water to their passes;
// - the accumulation: every node's drainage area (accumulateArea);
// - the incision with the deposition (incisedAt, depositedAt), walked
//   with the accumulation as one walk (accumulateInciseDeposit);
// - the hillslope: talus and diffusion (relaxTalus, diffuse);
// - the border that follows the land (followLand).
// The walks along the drainage (area, incision, deposition) compute each
// node from nodes already final, their sums in the neighbour order, so any
// order in which every node comes after each node it waits for gives the
// same bits: the fast path's (whatever its threads' counting makes) and the
// reference's (by level).

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <morvane/erosion.hpp>
#include <morvane/height_grid.hpp>

#include "base/node_array.hpp"
#include "erosion/d8_routing.hpp"
#include "erosion/grid_topology.hpp"
#include "erosion/incision.hpp"

namespace morvane {

// The shares go as the slope to the power 1.5 (a product and a square
// root, which every machine rounds alike): of the powers 1, 1.25, 1.5 and
// 2, the one that left the least of the grid's eight and four directions
// in eroded maps of every edge; the power 1 spreads the water widely
// enough that the slopes turn from the grid's directions, the power 2
// draws them back to d8's.
inline constexpr double kSharePower = 1.5;
inline double sharePower(double slope) { return slope * std::sqrt(slope); }
// Under standing water (a lake's bed, FlowGraph::flooded) the shares go as
// the square of the ground's slope: the power 1.5 spread a bed's water so
// that its channels' slopes hardly fell with their area; the square draws
// them together as rivers are, and leaves no more of the grid's directions.
inline double bedSharePower(double slope) { return slope * slope; }

// The graph on the map's topology (its shape, steps and neighbours). A node
// with shares (`lower` not 0) gives to each neighbour of its bits by its
// share; one without gives all its water to its `receiver`, in `direction`.
// The steepest-descent router leaves every node without shares, and the
// levels and scales, which only shares read, empty.
struct FlowGraph : GridTopology {
  double cell = 1.0;                    // metres between nodes across
  NodeArray<std::uint8_t> outlet;     // 1: takes water off the map
  NodeArray<std::uint32_t> receiver;  // d8's, for a node without shares
  NodeArray<float> level;             // F: where the node's water stands
  std::span<const float> ground;      // the heights the graph was routed on, which outlive its use
  NodeArray<float> way;               // the length of d8's way from the node to its outlet, in cells
                                      // (the reference's; the fast router frees it when done)
  NodeArray<std::uint8_t> lower;      // bit k: neighbour k takes a share
  NodeArray<std::uint8_t> direction;  // where the d8 receiver lies, for a node without shares
  NodeArray<std::uint8_t> givers;     // bit k: neighbour k gives this node water
  NodeArray<double> scale;            // one over the sum of the shares' slopes, each to kSharePower
  std::vector<std::uint32_t> order;     // every node after each it gives to (the reference's)
  bool shares = true;                   // false: the steepest-descent router's, no node with shares

  // Node i's column and row, by a 32-bit division (the maps hold fewer than
  // 2^32 nodes, and the 64-bit one is the slower), once for every visit.
  struct Place {
    std::size_t x;
    std::size_t y;
  };
  Place placeOf(std::size_t i) const {
    const auto n = static_cast<std::uint32_t>(i);
    const auto w = static_cast<std::uint32_t>(width);
    const std::uint32_t y = n / w;
    return {n - y * w, y};
  }
  // The neighbour of node i in direction k (the tie order), or kNoNode
  // beyond a border that does not wrap; and the topology's others.
  using GridTopology::neighbour;
  std::uint32_t neighbour(std::size_t i, int k) const {
    const Place at = placeOf(i);
    return GridTopology::neighbour(at.x, at.y, k);
  }
  // Whether node j gives water to its neighbour in direction k.
  bool gives(std::size_t j, int k) const {
    if (outlet[j] != 0) return false;
    return lower[j] == 0 ? direction[j] == k : (lower[j] >> k & 1) != 0;
  }
  // Whether node i lies under standing water: its level above its ground.
  // Such a node shares its water by the ground among the neighbours below
  // it, at its level or lower, whose way to the outlet is shorter (so that
  // every share goes down in level, or at one level to a shorter way, and
  // the water cannot come back through a lake's turned path to its pass);
  // without such a neighbour it gives to its d8 receiver. A lake's bed is
  // so drained as a slope is, not along d8's straight lines to its pit.
  bool flooded(std::size_t i) const { return level[i] > ground[i]; }
  // Whether node i lies in a lake, whose still water neither incises its
  // bed nor carries sediment on below its level (Yuan et al. 2019;
  // Cordonnier, Bovy & Braun 2019): a flooded node of a graph with shares
  // (steepest descent keeps Morvane 0.4's lakes, which its bytes hold).
  bool inLake(std::size_t i) const { return shares && flooded(i); }
  // The share for a neighbour j gives to, `to` in direction k of it.
  double shareTo(std::size_t j, std::uint32_t to, int k) const {
    if (lower[j] == 0) return 1.0;
    if (flooded(j)) {
      return bedSharePower((static_cast<double>(ground[j]) - static_cast<double>(ground[to])) / distance(k)) * scale[j];
    }
    return sharePower((static_cast<double>(level[j]) - static_cast<double>(level[to])) / distance(k)) * scale[j];
  }
  // The length of the step from node i to its neighbour r, in cells: a
  // diagonal's when both the column and the row change (across a wrapped
  // border too).
  float stepLength(std::size_t i, std::uint32_t r) const {
    const Place a = placeOf(i);
    const Place b = placeOf(r);
    return a.x != b.x && a.y != b.y ? kDiagonalStep : 1.0f;
  }
  // The distance to the neighbour in direction k.
  double distance(int k) const { return distances[static_cast<std::size_t>(k)]; }

  // The map's shape, which every router sets first, and with it each
  // direction's step of the index and distance, which every walk looks up
  // at every neighbour (computed there, they were a twentieth of a step's
  // instructions).
  void setShape(std::int32_t mapWidth, std::int32_t mapHeight, bool wraps, double cellSize) {
    GridTopology::setShape(mapWidth, mapHeight, wraps);
    cell = cellSize;
    for (int k = 0; k < kDirections; ++k) {
      distances[static_cast<std::size_t>(k)] = isDiagonal(k) ? cell * kDiagonal : cell;
    }
  }
  std::array<double, kDirections> distances{};  // setShape's

  // to(j, weight, distance) for each node j that node i gives water to,
  // in the neighbour order.
  template <typename To>
  void forEachReceiver(std::size_t i, const To& to) const {
    if (outlet[i] != 0) return;
    if (lower[i] == 0) {
      to(receiver[i], 1.0, distance(direction[i]));
      return;
    }
    forEachSet(i, lower[i], [&](std::uint32_t j, int k) { to(j, shareTo(i, j, k), distance(k)); });
  }
  // f(j) for each node j that node i gives water to (forEachTaker), and
  // for each that gives node i water (forEachGiver), in the neighbour
  // order, without the shares.
  template <typename F>
  void forEachTaker(std::size_t i, const F& f) const {
    if (outlet[i] != 0) return;
    if (lower[i] == 0) {
      f(receiver[i]);
      return;
    }
    forEachBit(i, lower[i], f);
  }
  template <typename F>
  void forEachGiver(std::size_t i, const F& f) const {
    forEachBit(i, givers[i], f);
  }
  // f(j) for node i's neighbour j in each direction whose bit is set.
  template <typename F>
  void forEachBit(std::size_t i, std::uint8_t bits, const F& f) const {
    forEachSet(i, bits, [&](std::uint32_t j, int) { f(j); });
  }
  // donor(j, weight) for each node j that gives node i water, in the
  // neighbour order.
  template <typename Donor>
  void forEachDonor(std::size_t i, const Donor& donor) const {
    // From j, node i lies the opposite way.
    forEachSet(i, givers[i],
               [&](std::uint32_t j, int k) { donor(j, shareTo(j, static_cast<std::uint32_t>(i), opposite(k))); });
  }
  // f(j, k) for node i's neighbour j in each direction k whose bit is set,
  // in the neighbour order: from set bit to set bit, and off the border by
  // a step of the index (each bit tested, and each neighbour's place
  // checked, were a third of the walks' instructions).
  template <typename F>
  void forEachSet(std::size_t i, unsigned bits, const F& f) const {
    if (bits == 0) return;
    const auto [x, y] = placeOf(i);
    if (inner(x, y)) {
      for (; bits != 0; bits &= bits - 1) {
        const int k = std::countr_zero(bits);
        f(static_cast<std::uint32_t>(static_cast<std::int64_t>(i) + step(k)), k);
      }
      return;
    }
    for (; bits != 0; bits &= bits - 1) {
      const int k = std::countr_zero(bits);
      f(neighbour(i, k), k);
    }
  }
};

// Node i's level and way, once its receiver has its.
void setLevel(FlowGraph& graph, const HeightGrid& heights, std::size_t i);
// Node i's shares from the graph's levels (its ground if it is flooded):
// `lower`, `scale`, `direction`;
// then, once every node has its, node i's `givers`.
void buildShares(FlowGraph& graph, std::size_t i);
void findGivers(FlowGraph& graph, std::size_t i);

// Whether every node of the step is an outlet, as d8 decides it.
std::vector<std::uint8_t> outletsOf(const HeightGrid& heights, const ErosionParameters& parameters,
                                    std::size_t lowest, int threads = 1);
// The same into `outlet`, one a node, each written.
void findOutlets(std::span<std::uint8_t> outlet, const HeightGrid& heights, const ErosionParameters& parameters,
                 std::size_t lowest, int threads);

// The routers on the step's heights (`lowest` as isOutlet's), into `graph`,
// whose `outlet` holds the step's outlets (upliftLand's) and whose memory
// is kept (an erosion's steps): steepest descent, and multiple flow (also
// from the heights alone, for the flow maps); and their references.
void routeSteepest(FlowGraph& graph, const HeightGrid& heights, const ErosionParameters& parameters,
                   std::size_t lowest, int threads);
FlowGraph routeSteepestReference(const HeightGrid& heights, const ErosionParameters& parameters, std::size_t lowest);
FlowGraph routeFlow(const HeightGrid& heights, const ErosionParameters& parameters, std::size_t lowest,
                    int threads);
void routeFlow(FlowGraph& graph, const HeightGrid& heights, const ErosionParameters& parameters, std::size_t lowest,
               int threads);
FlowGraph routeFlowReference(const HeightGrid& heights, const ErosionParameters& parameters, std::size_t lowest);

// Each node's drainage area, in cells.
std::vector<double> accumulateArea(const FlowGraph& graph, int threads);
// The same into `area`, one entry a node, every one of them written.
void accumulateArea(std::span<double> area, const FlowGraph& graph, int threads);

// A step's three walks as the phases of one: each node's drainage area
// (into `area`), the incision over every lower receiver from the outlets
// upstream, and, if the parameters ask for it, the deposition from the
// ridges downstream of the rock the incision removed (`before` the heights
// before it) and the sediment that flows in, whose volume (cubic metres)
// the outlets took off the map it returns (0 without deposition). `area`
// then leaves as what flows out of each node: a node's area is read by its
// own phases alone, the last of which writes its outflow there (a step with
// deposition held an array of the outflows beside the areas, and went past
// its memory's bound). A node's incision waits for its receivers', its
// deposition for its givers', so the threads that a large basin's last
// chains leave idle take up the next phase of the basins done (the three
// walks one after the other kept one or two threads busy for the last
// third of each).
// `stop` is the incision's rule (incisedHeight's).
double accumulateInciseDeposit(HeightGrid& heights, const HeightGrid& before, const FlowGraph& graph,
                               std::span<double> area, const ErosionParameters& parameters, NewtonStop stop,
                               int threads);

// The fast paths walk no order: each thread starts from the nodes that
// wait for none (the ridges) and goes on to a node's phase when it has
// counted down the last of what that phase waits for; each node's sums read
// only those, in the neighbour order. The references walk the graph's order
// (routeFlowReference's, which the fast router leaves empty), one part
// after the other.
std::vector<double> accumulateAreaReference(const FlowGraph& graph);
void inciseReference(HeightGrid& heights, const FlowGraph& graph, std::span<const double> area,
                     const ErosionParameters& parameters, NewtonStop stop);
double depositReference(HeightGrid& heights, const HeightGrid& before, const FlowGraph& graph,
                        std::span<const double> area, const ErosionParameters& parameters);

// What each walk makes of one node, from the nodes it waits for.
double areaAt(const FlowGraph& graph, std::span<const double> area, std::size_t i);
float incisedAt(const HeightGrid& heights, const FlowGraph& graph, std::span<const double> area, std::size_t i,
                const ErosionParameters& parameters, NewtonStop stop);
// Sets out[i] (what leaves node i, or at an outlet what it takes off the
// map) and returns node i's height; it reads area[i] before it writes
// out[i], so the two may be one array.
float depositedAt(const HeightGrid& heights, const HeightGrid& before, const FlowGraph& graph,
                  std::span<const double> area, std::span<double> out, std::size_t i,
                  const ErosionParameters& parameters);

// Talus, diffusion and the border: `scratch` the size of the heights.
void relaxTalus(HeightGrid& heights, HeightGrid& scratch, const FlowGraph& graph, const ErosionParameters& parameters,
                int threads);
// Diffusion over the four neighbours, or (`nine`) the nine nearest nodes.
void diffuse(HeightGrid& heights, HeightGrid& scratch, const FlowGraph& graph, const ErosionParameters& parameters,
             bool nine, int threads);
void followLand(HeightGrid& heights, const FlowGraph& graph, int threads);

// The references of the three: one thread, plain loops over the nodes.
void relaxTalusReference(HeightGrid& heights, const FlowGraph& graph, const ErosionParameters& parameters);
void diffuseReference(HeightGrid& heights, const FlowGraph& graph, const ErosionParameters& parameters, bool nine);
void followLandReference(HeightGrid& heights, const FlowGraph& graph);

// dst = src, by bands of rows on every thread.
void copyHeights(HeightGrid& dst, const HeightGrid& src, int threads);

// The drainage area of every node as a multiple-flow step routes it, in cells.
std::vector<double> mfdDrainageArea(const HeightGrid& heights, const ErosionParameters& parameters, int threads);

}  // namespace morvane
