#pragma once
// The erosion step as one pipeline of operators on one flow graph
// (flow_graph.hpp), in this order, for either routing:
//   uplift -> route (router + sink resolver) -> the drainage walk (area,
//   incision, deposition) -> hillslope (talus, diffusion) -> border.
// The routing chooses the router and the few rules below; every operator
// reads the graph, not the routing. erodeSteps is the fast path (every
// thread), erodeFieldReference its straightforward reference (one thread,
// plain loops), which gives the same bits.

#include <morvane/erosion.hpp>
#include <morvane/height_grid.hpp>

#include "erosion/flow_graph.hpp"
#include "erosion/incision.hpp"

namespace morvane {

// What a step's routing decides besides its router.
struct StepRules {
  // The parameters the operators read: d8 leaves out the deposition, the
  // talus and the channel heads (the run's checks refuse them with d8; the
  // library ignores them, as 0.4 did).
  ErosionParameters parameters;
  // d8 keeps 0.4's step for its bytes: its Newton steps end at the lowest
  // receiver, its border is diffused and held, not lowered to the land, and
  // its hills are diffused over the four neighbours.
  NewtonStop stop = NewtonStop::settled;
  bool followsLand = true;
  bool nineNodeDiffusion = true;
  // The router that fills the graph, and its reference.
  void (*route)(FlowGraph&, const HeightGrid&, const ErosionParameters&, std::size_t, int) = nullptr;
  FlowGraph (*routeReference)(const HeightGrid&, const ErosionParameters&, std::size_t) = nullptr;
};
StepRules stepRules(const ErosionParameters& parameters);

// erodeField's steps; `sedimentOut` (if given) adds the volume (cubic
// metres) the outlets took off the map.
void erodeSteps(HeightGrid& heights, const ErosionParameters& parameters, int threads,
                double* sedimentOut = nullptr);
// The straightforward reference of erodeField, for either routing.
void erodeFieldReference(HeightGrid& heights, const ErosionParameters& parameters, double* sedimentOut = nullptr);

}  // namespace morvane
