// The erosion stage (<morvane/erosion.hpp>): its routing's steps.

#include <morvane/erosion.hpp>

#include <algorithm>
#include <cmath>

#include "erosion/d8_routing.hpp"
#include "erosion/flow_graph.hpp"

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

void erodeField(HeightGrid& heights, const ErosionParameters& parameters, int threads) {
  if (parameters.routing == FlowRouting::d8) {
    erodeD8(heights, parameters, threads);
  } else {
    erodeMfd(heights, parameters, threads);
  }
}

void erodeFieldReference(HeightGrid& heights, const ErosionParameters& parameters) {
  if (parameters.routing == FlowRouting::d8) {
    erodeD8Reference(heights, parameters);
  } else {
    erodeMfdReference(heights, parameters);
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
