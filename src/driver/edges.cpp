/*
 * Translates edge modes to and from their names through one table, and produces a map's final
 * heights. For the free edge the solve covers a larger map, from which the wanted size is cut; the
 * other modes keep the solved grid, which the island mode then shapes. A failed solve passes on
 * its status and message without heights.
 */
#include "driver/edges.hpp"

#include <array>
#include <utility>

#include "driver/free_edge.hpp"
#include "driver/generation.hpp"
#include "export/height_range.hpp"
#include "field/crop.hpp"
#include "field/island.hpp"

namespace morvane {
namespace {

constexpr std::array<std::pair<EdgeMode, const char*>, 4> kEdgeNames = {{
    {EdgeMode::pinned, "pinned"},
    {EdgeMode::wrap, "wrap"},
    {EdgeMode::island, "island"},
    {EdgeMode::free, "free"},
}};

}  // namespace

const char* edgeName(EdgeMode edge) {
  for (const auto& [e, name] : kEdgeNames) {
    if (e == edge) return name;
  }
  // Reached only by a value outside the table, so callers never get null.
  return "pinned";
}

std::optional<EdgeMode> edgeFromName(std::string_view name) {
  for (const auto& [e, n] : kEdgeNames) {
    if (name == n) return e;
  }
  return std::nullopt;
}

EdgedField generateEdgedField(const GenerationParameters& p, EdgeMode edge, std::int32_t margin,
                              const ExecutionOptions& execution) {
  EdgedField out;
  const int threads = execution.solver.threads;
  GeneratedField field = generateCheckedField(withMargin(p, edge == EdgeMode::free ? margin : 0), execution);
  if (!field.ok()) {
    out.status = field.status;
    out.message = std::move(field.message);
    return out;
  }
  if (edge == EdgeMode::free && margin > 0) {
    field.releaseSpareGrid();
    out.heights = cropGrid(field.finalGrid(), margin, margin, p.width, p.height, threads);
  } else {
    // Also taken by a free edge with margin 0, which leaves nothing to crop.
    out.heights = std::move(field.finalGrid());
  }
  // The island, by the map's lowest height.
  if (edge == EdgeMode::island && out.heights.size() > 0) {
    // The lowest height is found before the shaping starts, as an argument of the call.
    shapeIsland(out.heights, 0, p.height, findHeightRange(out.heights.samples(), threads).lo, threads);
  }
  return out;
}

}  // namespace morvane
