#pragma once
// What a run of the careful programs is asked for, as their command line
// gives it: the parameters of the generation and every choice about the
// files. resolveRunPlan (run_plan.hpp) turns it into the files to write.

#include <optional>
#include <string>

#include <morvane/erosion.hpp>
#include <morvane/generation.hpp>
#include <morvane/heightmap_format.hpp>

#include "driver/edges.hpp"
#include "driver/engine_targets.hpp"

namespace morvane {

struct RunOptions {
  GenerationParameters parameters;  // outputFile '-': standard output
  bool randomSeed = false;  // --seed random: the program draws parameters.seed
  MapEdge edge = MapEdge::pinned;  // --edge, --wrap
  HeightmapFormat format = HeightmapFormat::raw8;
  bool enviHeader = false;             // also write OUTPUT.hdr
  std::optional<std::string> preview;  // also write this RGB picture
  std::optional<int> threads;          // absent: every CPU the process may use
  bool quiet = false;                  // no progress bar
  bool sync = false;                   // --fsync
  bool allowUnstable = false;          // --allow-unstable
  bool strict = false;                 // --strict
  bool repeatEdges = false;            // with parameters.wrap: W + 1 x H + 1 samples
  std::optional<HeightScale> heightScale;  // --height-range LOW,HIGH
  bool metadata = false;                   // also write OUTPUT.json
  std::optional<TileGrid> tiles;           // --tiles C,R: STEM_x{i}_y{j}.EXT instead of OUTPUT
  std::optional<EngineTarget> target;      // --target: sizes checked for this engine
  std::optional<double> cellSize;          // --cell-size; absent: NODE_DISTANCE
  double originX = 0.0;                    // --origin X,Y: the centre of node (0, 0)
  double originY = 0.0;
  std::optional<int> epsg;                 // --epsg CODE: a geographic or projected CRS
  // --epsg, --origin or --cell-size given: the outputs carry the place
  // (GeoTIFF always does, the others then by their sidecars).
  bool placed = false;
  // --erode STEPS and the erosion's parameters; steps 0: no erosion. Its
  // cell size and edges are the run's.
  ErosionParameters erosion;
  std::optional<std::string> flowMap;  // --flow-map FILE: the drainage area, in FILE's format
};

}  // namespace morvane
