#pragma once
// The routing of an erosion step (<morvane/erosion.hpp>, steps 2 to 4),
// for the step itself, the flow map and the tests: every node's receiver,
// an order in which each node comes after its receiver, and the drainage
// areas. The fast path (d8_routing.cpp) and the straightforward reference
// (d8_routing_reference.cpp) give the same routing, entry for entry.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <morvane/erosion.hpp>
#include <morvane/height_grid.hpp>

#include "erosion/grid_topology.hpp"

namespace morvane {

struct Routing {
  std::vector<std::uint32_t> receiver;  // the node itself for an outlet
  std::vector<std::uint32_t> order;     // every node, each after its receiver (not one order: the
                                        // fast path and the reference may differ)
  std::vector<std::uint32_t> area;      // cells draining through each node, itself included
};

// Whether node (x, y) of `heights` is an outlet: on a map that does not
// wrap its border, and with `sea` each node at or below the sea level; on a
// wrapped map the nodes at or below the sea level, or if there are none the
// lowest node (the first of them), whose index is `lowest` (otherwise
// unused).
bool isOutlet(const HeightGrid& heights, const ErosionParameters& parameters, std::int32_t x, std::int32_t y,
              std::size_t lowest);
// Whether isOutlet may hold for a node off the border (a sea's, a wrapped
// map's), so that a pass over those nodes asks it at all.
inline bool outletsOffBorder(const ErosionParameters& parameters) { return parameters.wrap || parameters.sea; }

// Step 1 of either routing: the step's outlets, into `outlets` (one a
// node; left alone when empty), and every other node raised by the uplift
// over a step, uplift x timestep (nothing rises without uplift).
void upliftLand(HeightGrid& heights, const ErosionParameters& parameters, std::size_t lowest,
                std::span<std::uint8_t> outlets, int threads);

// The index of the wrapped map's lowest node, or of the sea's first one.
std::size_t lowestNode(const HeightGrid& heights);

Routing routeHeights(const HeightGrid& heights, const ErosionParameters& parameters, int threads);
Routing routeHeightsReference(const HeightGrid& heights, const ErosionParameters& parameters);
// The same with a wrapped map's one outlet, if it has no sea, at `lowest`
// (found before the step's uplift, as the step's outlets are).
Routing routeHeights(const HeightGrid& heights, const ErosionParameters& parameters, int threads,
                     std::size_t lowest);
Routing routeHeightsReference(const HeightGrid& heights, const ErosionParameters& parameters, std::size_t lowest);
// The receivers alone (steps 2 and 3), as routeHeights gives them, into
// `receiver` (one a node, each written).
void resolveReceivers(std::span<std::uint32_t> receiver, const HeightGrid& heights, const ErosionParameters& parameters,
                      int threads, std::size_t lowest);

// What the sink resolver (step 3) makes of a map's steepest-descent
// receivers, part by part, for the tests to hold each to the reference's:
// every node's basin (0 the outlets', then one per pit in the order of the
// pits' indices), the joints of the tree of lowest passes in the order
// they joined (the lower basin, the higher, and the pass's two nodes,
// lower index first), and the receivers it leaves.
struct SinkResolution {
  std::vector<std::uint32_t> basin;
  std::vector<std::array<std::uint32_t, 4>> joints;
  std::vector<std::uint32_t> receiver;
};
SinkResolution resolveSinks(const HeightGrid& heights, const ErosionParameters& parameters, int threads);
SinkResolution resolveSinksReference(const HeightGrid& heights, const ErosionParameters& parameters);

// Each node's d8 donors (the neighbours whose receiver it is) as a mask,
// bit k for the neighbour in direction k, and, unless `direction` is empty,
// the direction of its receiver (0 for an outlet's, itself); on every
// thread.
void findDonorMasks(std::span<const std::uint32_t> receiver, std::int32_t width, std::int32_t height, bool wrap,
                    std::span<std::uint8_t> mask, std::span<std::uint8_t> direction, int threads);

// The drainage area of every node routed by steepest descent, in cells
// (drainageArea's with FlowRouting::d8).
std::vector<std::uint32_t> drainageAreaD8(const HeightGrid& heights, const ErosionParameters& parameters,
                                          int threads);

}  // namespace morvane
