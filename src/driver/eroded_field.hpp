#pragma once
// The erosion stage of a run: the final heights spread over the relief in
// metres, eroded (<morvane/erosion.hpp>), and the flow map of the result.

#include <morvane/erosion.hpp>
#include <morvane/heightmap_format.hpp>
#include <morvane/height_grid.hpp>

#include <optional>
#include <vector>

#include "driver/planned_outputs.hpp"

namespace morvane {

// Spreads `heights` (lowest to highest) over `relief`, erodes them by
// `parameters` and leaves them in metres; a wrapped map's sea is the nodes
// at or below `sea` of the relief, or without it the lowest third of the
// nodes, by rank. A flat map or one with nodes that are not finite is left
// as it is. `spread`, if given, gets the heights in metres before the
// erosion (left empty when nothing is eroded). Returns the sea's level in
// metres, where the erosion drained at a sea.
std::optional<double> erodeOverRelief(HeightGrid& heights, ErosionParameters parameters, HeightScale relief, int threads,
                     std::optional<double> sea = std::nullopt, HeightGrid* spread = nullptr);

// The drainage area of `heights` as the erosion routes them, log-scaled:
// log(area) / log(largest area), 0 where only the node itself drains (and
// everywhere on a map of one cell's drainage), 1 at the largest river. A
// wrapped map's sea: `sea` of the heights' range, or their lowest third.
HeightGrid flowMapOf(const HeightGrid& heights, const ErosionParameters& parameters, int threads,
                     std::optional<double> sea = std::nullopt);

// The run's erosion (if any) of `heights`, and its masks: the flow map of
// the result; where it raised the land and where it wore it down, each
// the height gained or lost over the erosion divided by the most any node
// gained or lost (0 everywhere when none did); and where its sea ends.
MaskGrids erodeWithMasks(HeightGrid& heights, const ErosionParameters& parameters, HeightScale relief,
                         const std::vector<MaskKind>& masks, int threads, std::optional<double> sea);

}  // namespace morvane
