#pragma once
// The map's edges, and the final heights of a whole map with its edge: the
// solve (of the larger map, for the free edge), the crop, the island's
// shaping. A team of processes does the same band by band
// (heightmap_run.cpp), to the same bits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <morvane/generation.hpp>

#include "driver/execution.hpp"

namespace morvane {

// wrap is also parameters.wrap, which the solver reads.
enum class EdgeMode { pinned, wrap, island, free };

// "pinned", "wrap", "island" or "free".
const char* edgeName(EdgeMode edge);

// The edge of a name edgeName gives; nothing for any other.
std::optional<EdgeMode> edgeFromName(std::string_view name);

struct EdgedField {
  GenerationStatus status = GenerationStatus::success;
  std::string message;  // why it failed, worded as generateField's
  HeightGrid heights;   // the final heights, WIDTH x HEIGHT

  bool ok() const { return status == GenerationStatus::success; }
};

// The final heights of `parameters` with `edge` (parameters.wrap must be
// edge == wrap), for a size checkGridSize has accepted (for the free edge,
// that of the larger map); `margin` is freeEdgeMargin's for the free edge.
EdgedField generateEdgedField(const GenerationParameters& parameters, EdgeMode edge, std::int32_t margin,
                              const ExecutionOptions& execution);

}  // namespace morvane
