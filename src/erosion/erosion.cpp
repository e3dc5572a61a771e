// The erosion stage (<morvane/erosion.hpp>): its defaults, and its step as
// one pipeline of operators (erosion/pipeline.hpp).

#include <morvane/erosion.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/node_array.hpp"
#include "base/progress.hpp"
#include "erosion/d8_routing.hpp"
#include "erosion/diffusion_steps.hpp"
#include "erosion/flow_graph.hpp"
#include "erosion/pipeline.hpp"

namespace morvane {

ErosionParameters erosionDefaults(FlowRouting routing) {
  ErosionParameters p;
  p.routing = routing;
  p.erodibility = routing == FlowRouting::d8 ? kSteepestDescentErodibility : kMultipleFlowErodibility;
  return p;
}

std::optional<double> defaultSeaFraction(const ErosionParameters& p) {
  if (p.routing == FlowRouting::mfd && p.wrap) return kWrappedSeaFraction;
  return std::nullopt;
}

double lowestThirdLevel(const HeightGrid& heights) {
  std::vector<float> copy(heights.data(), heights.data() + heights.size());
  const auto third = copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 3);
  std::nth_element(copy.begin(), third, copy.end());
  return *third;
}

StepRules stepRules(const ErosionParameters& given) {
  StepRules rules;
  rules.parameters = given;
  rules.nineNodeDiffusion = diffusesOverNineNodes(given);
  if (given.routing == FlowRouting::d8) {
    rules.parameters.deposition = 0.0;
    rules.parameters.talusAngle = 0.0;
    rules.parameters.channelHead = 0.0;
    rules.stop = NewtonStop::atLowest;
    rules.followsLand = false;
    rules.route = routeSteepest;
    rules.routeReference = routeSteepestReference;
  } else {
    rules.route = routeFlow;
    rules.routeReference = routeFlowReference;
  }
  return rules;
}

void erodeSteps(HeightGrid& heights, const ErosionParameters& given, int threads, double* sedimentOut) {
  if (heights.width() < 3 || heights.height() < 3 || given.steps <= 0) return;
  const StepRules rules = stepRules(given);
  const ErosionParameters& p = rules.parameters;
  // The graph keeps its memory from step to step: a fresh graph's pages,
  // filled or first touched, cost a large part of a step. The areas are
  // made anew (unfilled) each step, so that they are not held while the
  // next step routes, when a step holds the most.
  FlowGraph graph;
  HeightGrid before(heights.width(), heights.height());
  StageProgress progress("eroding", p.steps, "step");
  for (std::int32_t step = 0; step < p.steps; ++step) {
    // The step's outlets into the graph, and uplift, every node but the
    // outlets: so the outlets are the same on the raised heights, and a
    // wrapped map's lowest node is the one found before it.
    const std::size_t lowest = p.wrap ? lowestNode(heights) : 0;
    graph.outlet.resize(heights.size());
    upliftLand(heights, p, lowest, graph.outlet, threads);
    // The heights before the incision: the graph is routed on them and
    // reads them (a lake's shares) while the walk changes the heights, and
    // the deposition reads them; the hillslope takes the grid over after.
    copyHeights(before, heights, threads);
    rules.route(graph, before, p, lowest, threads);
    NodeArray<double> area(heights.size());
    const double taken = accumulateInciseDeposit(heights, before, graph, area, p, rules.stop, threads);
    if (sedimentOut != nullptr) *sedimentOut += taken;
    relaxTalus(heights, before, graph, p, threads);
    diffuse(heights, before, graph, p, rules.nineNodeDiffusion, threads);
    if (rules.followsLand) followLand(heights, graph, threads);
    progress.add(1);
    // A listener that asks to stop (Ctrl-C in Python) ends the erosion
    // between two steps; the caller then throws the heights away.
    if (progress.stopped()) return;
  }
}

void erodeField(HeightGrid& heights, const ErosionParameters& parameters, int threads) {
  erodeSteps(heights, parameters, threads);
}

void erodeFieldReference(HeightGrid& heights, const ErosionParameters& given, double* sedimentOut) {
  if (heights.width() < 3 || heights.height() < 3) return;
  const StepRules rules = stepRules(given);
  const ErosionParameters& p = rules.parameters;
  for (std::int32_t step = 0; step < p.steps; ++step) {
    const std::size_t lowest = p.wrap ? lowestNode(heights) : 0;
    const std::vector<std::uint8_t> outlet = outletsOf(heights, p, lowest);
    for (std::size_t i = 0; i < heights.size(); ++i) {
      if (outlet[i] == 0 && p.uplift * p.timestep != 0.0) {
        heights[i] = static_cast<float>(static_cast<double>(heights[i]) + p.uplift * p.timestep);
      }
    }
    HeightGrid before(heights.width(), heights.height());
    std::memcpy(before.data(), heights.data(), heights.size() * sizeof(float));
    const FlowGraph graph = rules.routeReference(before, p, lowest);
    const std::vector<double> area = accumulateAreaReference(graph);
    inciseReference(heights, graph, area, p, rules.stop);
    if (p.deposition > 0.0 || graph.shares) {
      const double taken = depositReference(heights, before, graph, area, p);
      if (sedimentOut != nullptr) *sedimentOut += taken;
    }
    relaxTalusReference(heights, graph, p);
    diffuseReference(heights, graph, p, rules.nineNodeDiffusion);
    if (rules.followsLand) followLandReference(heights, graph);
  }
}

std::vector<std::uint32_t> drainageArea(const HeightGrid& heights, const ErosionParameters& parameters, int threads) {
  if (parameters.routing == FlowRouting::d8) return drainageAreaD8(heights, parameters, threads);
  const std::vector<double> cells = mfdDrainageArea(heights, parameters, threads);
  std::vector<std::uint32_t> whole(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    whole[i] = static_cast<std::uint32_t>(std::min(std::floor(cells[i]), 4294967295.0));
  }
  return whole;
}

}  // namespace morvane
