// The erosion stage (<morvane/erosion.hpp>): its routing's steps.

#include <morvane/erosion.hpp>

#include <cmath>

#include "erosion/d8_routing.hpp"
#include "erosion/flow_graph.hpp"

namespace morvane {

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
