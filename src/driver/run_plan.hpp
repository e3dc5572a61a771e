#pragma once
// A run resolved once from its options: every file it writes, with its
// path, its role in the messages and what it holds; the sizes; the place
// on the ground; the tiles; the lines it ends with. resolveRunPlan is the
// one validator of every front end (the command line, --config, Python):
// every limit, default and rule between options is applied there, and
// nothing after it reads the options again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <morvane/generation.hpp>
#include <morvane/heightmap_format.hpp>

#include "driver/edges.hpp"
#include "driver/engine_targets.hpp"
#include "driver/octaves.hpp"
#include "driver/option_schema.hpp"
#include "driver/run_options.hpp"

namespace morvane {

// stale: a sidecar an earlier run left beside the map that this run's map
// must not keep (a world file or .aux.xml that would place it wrongly),
// removed with the set.
enum class OutputKind { map, header, metadata, worldFile, auxXml, preview, mask, stale };

struct PlannedOutput {
  std::string path;
  // For messages: "OUTPUT", "a tile", "the ENVI header", "the metadata",
  // "the world file", "the .aux.xml", "--preview", a mask's option.
  std::string role;
  OutputKind kind = OutputKind::map;
  // The map, header or metadata of tile (column, row) with --tiles, of the
  // whole map otherwise.
  std::int32_t column = 0;
  std::int32_t row = 0;
  // The samples of the file (or of the file the sidecar describes).
  std::int32_t width = 0;
  std::int32_t height = 0;
  HeightmapOptions place;  // a tile's node (0, 0) lies where it is in the whole map
  // A mask: which, and its format.
  MaskKind mask = MaskKind::flow;
  HeightmapFormat maskFormat = HeightmapFormat::raw8;
};

// How the progress is shown: a bar on a terminal, or a JSON object a line.
enum class ProgressForm { bar, json };

struct RunPlan {
  GenerationParameters parameters;
  bool randomSeed = false;  // the program draws parameters.seed before the run
  Octaves octaves;          // one: the plain map
  HeightmapFormat format = HeightmapFormat::raw8;
  std::optional<int> threads;  // absent: the machine's share of this process
  bool quiet = false;
  ProgressForm progress = ProgressForm::bar;
  bool sync = false;  // --fsync: each output synced before its rename, the directories after
  EdgeMode edge = EdgeMode::pinned;  // island: the final heights shaped (field/island.hpp)
  // With the free edge, the rows and columns solved on every side of the
  // map and left out of it (free_edge.hpp); 0 otherwise.
  std::int32_t margin = 0;
  bool allowUnstable = false;  // a map with nodes that are not finite is written (as today's 0s)
  bool strict = false;         // every warning ends the run
  bool repeatEdges = false;
  std::optional<TileGrid> tiles;
  std::optional<HeightScale> heightScale;
  HeightmapOptions place;  // the whole map's
  bool placed = false;     // the header and the sidecars carry the place
  // The erosion (steps 0: none), in metres over `relief` (the height range,
  // or 0 to 1000 m), at the place's cell size.
  ErosionParameters erosion;
  HeightScale relief;
  // A wrapped map's sea: the nodes at or below this fraction of the
  // relief; nothing for the lowest third of the nodes.
  std::optional<double> seaLevel;
  std::vector<MaskKind> masks;  // the masks the run writes, in the table's order
  // Every file, in the order the run writes them: per tile (or for the one
  // map) the map, its header and its metadata, then the preview.
  std::vector<PlannedOutput> outputs;
  // What needs the whole map in one place, in the words of the messages
  // ("--preview", "--tiles", "--repeat-edges", "the format exr").
  std::vector<std::string> wholeMapSteps;
  // The line that tells an engine's import settings, with --target and
  // --height-range.
  std::optional<std::string> engineNote;
};

// The heights in metres the erosion works over without a height range.
inline constexpr HeightScale kDefaultRelief{0.0, 1000.0};

// What is wrong with a run's options, as one line that names the option as
// its front end spells it, without the program's name.
struct UsageError {
  std::string message;
};

// The plan of `options`, or the first thing wrong with them.
std::variant<RunPlan, UsageError> resolveRunPlan(const RunOptions& options);

// What is wrong with the options' own values, each alone (the first of
// resolveRunPlan's checks): for a front end that cannot make a run of what
// it was given, and whose mistake may be one of them ("--preview m.r16 ...",
// where the preview took OUTPUT's name).
std::optional<UsageError> checkOptionValues(const RunOptions& options);

// The format names, "raw8, r16, ... or exr", and the extensions the table
// knows, ".raw (raw8), .r8 (raw8), ...", as the messages list them.
std::string formatNameList();
std::string knownExtensionList();

}  // namespace morvane
