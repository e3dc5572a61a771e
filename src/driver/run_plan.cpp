/*
 * Turns the options of a run into the list of files to write and the settings the later stages
 * read. Shared settings come first, since the outputs copy the place and cell size from them. Each
 * map or tile is then listed with its sidecars right behind it, followed by the preview and the
 * flow map. That order is a contract: openPlannedOutputs opens one file per entry and
 * writePlannedOutputs pairs them by index.
 */
#include "driver/run_plan.hpp"

#include <morvane/envi_header.hpp>

#include <utility>

#include "driver/free_edge.hpp"
#include "driver/metadata.hpp"
#include "driver/run_messages.hpp"
#include "export/formats.hpp"
#include "export/georeference.hpp"

namespace morvane {

RunPlan resolveRunPlan(const RunOptions& o) {
  RunPlan plan;
  const GenerationParameters& p = o.parameters;
  plan.parameters = p;
  plan.format = o.format;
  plan.threads = o.threads;
  plan.quiet = o.quiet;
  plan.sync = o.sync;
  plan.allowUnstable = o.allowUnstable;
  plan.edge = o.edge;
  if (o.edge == MapEdge::free) {
    const auto margin = freeEdgeMargin(p);
    // If no margin comes back as a number, the plan keeps its default one.
    if (const auto* m = std::get_if<std::int32_t>(&margin)) plan.margin = *m;
  }
  plan.strict = o.strict;
  plan.repeatEdges = o.repeatEdges;
  plan.tiles = o.tiles;
  plan.heightScale = o.heightScale;
  plan.place.heights = o.heightScale;
  // This resolved cell size also feeds the tile origins, the erosion and the engine note, so they
  // agree.
  plan.place.cellSize = o.cellSize.value_or(p.nodeDistance);
  plan.place.originX = o.originX;
  plan.place.originY = o.originY;
  plan.place.epsg = o.epsg;
  plan.placed = o.placed;
  const std::string_view worldFile = formatRow(o.format).worldFile;

  // The samples of the file, or of each tile: the map's, one more each way
  // with --repeat-edges; tiles share their edge samples.
  const std::int64_t fileWidth = std::int64_t{p.width} + (o.repeatEdges ? 1 : 0);
  // Widened to 64 bits before the extra sample is added, so that a size at the 32-bit limit cannot
  // overflow.
  const std::int64_t fileHeight = std::int64_t{p.height} + (o.repeatEdges ? 1 : 0);
  const TileGrid grid = o.tiles.value_or(TileGrid{});
  // Neighbours share a sample, so the intervals are divided, not the samples: 1025 samples in 2
  // columns give 1024 / 2 + 1 = 513, covering 0 to 512 and 512 to 1024. The tiles reach the last
  // sample only if the division leaves no remainder.
  const auto width = static_cast<std::int32_t>((fileWidth - 1) / grid.columns + 1);
  const auto height = static_cast<std::int32_t>((fileHeight - 1) / grid.rows + 1);

  for (std::int32_t row = 0; row < grid.rows; ++row) {
    for (std::int32_t column = 0; column < grid.columns; ++column) {
      PlannedOutput map;
      // '-': the map goes to standard output.
      map.path = o.tiles ? tilePath(p.outputFile, column, row) : p.outputFile == "-" ? "/dev/stdout" : p.outputFile;
      map.role = o.tiles ? "a tile" : "OUTPUT";
      map.kind = OutputKind::map;
      map.column = column;
      map.row = row;
      map.width = width;
      map.height = height;
      map.place = plan.place;
      // Each tile is placed by its own first sample, with the same step of width - 1 that cropGrid
      // is given: at 2 m cells and 513 samples, column 1 starts 1024 m east. Starting each product
      // from the double keeps it out of integer arithmetic.
      if (o.tiles) {
        // Rows go south.
        map.place.originX += plan.place.cellSize * column * (width - 1);
        map.place.originY -= plan.place.cellSize * row * (height - 1);
      }
      // Pushed as a copy, because the sidecars below are still made from `map`.
      plan.outputs.push_back(map);
      // A sidecar describes its map: the map's size and place, its own path.
      const auto sidecar = [&](std::string path, std::string role, OutputKind kind) {
        PlannedOutput out = map;
        out.path = std::move(path);
        out.role = std::move(role);
        out.kind = kind;
        plan.outputs.push_back(std::move(out));
      };
      if (o.enviHeader) sidecar(enviHeaderPath(map.path), "the ENVI header", OutputKind::header);
      if (o.metadata) sidecar(metadataPath(map.path), "the metadata", OutputKind::metadata);
      // An empty suffix means the format has no world file. The .aux.xml carries only the
      // reference system, so it is written beside a world file and only with a code.
      if (o.placed && !worldFile.empty()) {
        sidecar(worldFilePath(map.path, worldFile), "the world file", OutputKind::worldFile);
        if (o.epsg) sidecar(auxXmlPath(map.path), "the .aux.xml", OutputKind::auxXml);
      }
    }
  }
  if (o.preview) {
    PlannedOutput preview;
    preview.path = *o.preview;
    preview.role = "--preview";
    preview.kind = OutputKind::preview;
    plan.outputs.push_back(preview);
  }
  plan.erosion = o.erosion;
  // These replace what the options' erosion held, so they must follow the copy above.
  plan.erosion.cellSize = plan.place.cellSize;
  plan.erosion.wrap = p.wrap;
  // The 0 to 1000 span is used for the relief alone; plan.heightScale stays empty, so the outputs
  // claim no heights that were not given.
  plan.relief = o.heightScale.value_or(HeightScale{0.0, 1000.0});
  if (o.flowMap) {
    PlannedOutput flow;
    flow.path = *o.flowMap;
    flow.role = "--flow-map";
    flow.kind = OutputKind::flowMap;
    // The flow map keeps the generated size, without tiles or the repeated edge.
    flow.width = p.width;
    flow.height = p.height;
    flow.place = plan.place;
    // Its values are drainage areas, so the height range of the map must not describe them.
    flow.place.heights.reset();
    plan.outputs.push_back(flow);
    // If this is left empty, writePlannedOutputs fails the flow map without calling a writer.
    plan.flowMapFormat = formatFromExtension(*o.flowMap);
  }

  // Collects, by the name the user knows, each choice that needs the whole map at once; a format
  // without a band writer counts too.
  if (o.preview) plan.wholeMapSteps.emplace_back("--preview");
  if (o.tiles) plan.wholeMapSteps.emplace_back("--tiles");
  if (o.repeatEdges) plan.wholeMapSteps.emplace_back("--repeat-edges");
  if (o.erosion.steps > 0) plan.wholeMapSteps.emplace_back("--erode");
  if (o.flowMap) plan.wholeMapSteps.emplace_back("--flow-map");
  if (formatRow(o.format).writeBand == nullptr) {
    plan.wholeMapSteps.push_back("the format " + std::string(formatName(o.format)));
  }
  // `width` is that of one file, so with tiles the note describes a single tile.
  if (o.target && o.heightScale) plan.engineNote = engineSettings(*o.target, *o.heightScale, plan.place.cellSize, width);
  return plan;
}

}  // namespace morvane
