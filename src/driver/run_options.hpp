#pragma once
// What a run of morvane-gen, morvane-mpi or the Python module is asked for,
// as its front end read it: values of the right type, not yet checked.
// resolveRunPlan (run_plan.hpp) is the one place that checks them, applies
// the rules between them and the defaults, and says what is wrong.
//
// A front end only turns its input into these options: the command line
// its words, --config a run's metadata, Python its arguments. Each records
// how it named every option it was given (`given`), so that a message of
// resolveRunPlan names the option and the value as the user wrote them.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <morvane/erosion.hpp>
#include <morvane/generation.hpp>
#include <morvane/heightmap_format.hpp>

namespace morvane {

// The most threads a run takes, tiles a side and steps of erosion.
inline constexpr int kMaxThreads = 4096;
inline constexpr std::int64_t kMaxTilesPerSide = 64;
inline constexpr std::int64_t kMaxErosionSteps = 1000000;

// The erosion's numbers, one row each: the option, the metadata's key
// under "erosion", the field, and its limits (a finite number above
// `lowest`, or at it when `lowestTaken`; below `highest`) as the messages
// word them; `mfdOnly` for the parts of multiple-flow routing alone.
struct ErosionNumber {
  std::string_view option;
  std::string_view key;
  double ErosionParameters::*field;
  double lowest;
  bool lowestTaken;
  std::string_view what;
  double highest = std::numeric_limits<double>::infinity();
  bool mfdOnly = false;
};
inline constexpr ErosionNumber kErosionNumbers[] = {
    {"--erosion-timestep", "timestep", &ErosionParameters::timestep, 0.0, false, "a number of years above 0"},
    {"--erodibility", "erodibility", &ErosionParameters::erodibility, 0.0, true, "a number of 0 or more"},
    {"--area-exponent", "areaExponent", &ErosionParameters::areaExponent, 0.0, true, "a number of 0 or more"},
    {"--slope-exponent", "slopeExponent", &ErosionParameters::slopeExponent, 0.0, false, "a number above 0"},
    {"--diffusivity", "diffusivity", &ErosionParameters::diffusivity, 0.0, true,
     "a number of square metres a year, 0 or more"},
    {"--uplift", "uplift", &ErosionParameters::uplift, -std::numeric_limits<double>::max(), true,
     "a number of metres a year"},
    {"--deposition", "deposition", &ErosionParameters::deposition, 0.0, true, "a number of 0 or more",
     std::numeric_limits<double>::infinity(), true},
    {"--talus", "talusAngle", &ErosionParameters::talusAngle, 0.0, true,
     "an angle of 0 (none) to below 90 degrees", 90.0, true},
    {"--channel-head", "channelHead", &ErosionParameters::channelHead, 0.0, true,
     "an area of 0 or more square metres", std::numeric_limits<double>::infinity(), true},
};

// The masks a run can write beside the map for texturing, one row each:
// the option, what the mask shows (for messages), and whether it needs the
// erosion (a flow map is of any map's drainage). Each is normalised to 0..1
// and written in the format its file's extension names.
enum class MaskKind { flow, deposition, wear };
struct MaskRow {
  MaskKind kind;
  std::string_view option;
  std::string_view what;
  bool needsErosion;
};
inline constexpr MaskRow kMasks[] = {
    {MaskKind::flow, "--flow-map", "the drainage area", false},
    {MaskKind::deposition, "--deposition-map", "where the erosion raised the land (sediment settled)", true},
    {MaskKind::wear, "--wear-map", "where the erosion wore the land down", true},
};
inline const MaskRow& maskRow(MaskKind kind) {
  for (const MaskRow& row : kMasks) {
    if (row.kind == kind) return row;
  }
  return kMasks[0];
}

// The routings by name.
inline constexpr std::pair<std::string_view, FlowRouting> kRoutingNames[] = {{"mfd", FlowRouting::mfd},
                                                                             {"d8", FlowRouting::d8}};
inline std::string_view routingName(FlowRouting routing) {
  for (const auto& [name, value] : kRoutingNames) {
    if (value == routing) return name;
  }
  return "mfd";
}

// How an option was given: its name as the front end spells it
// ("--cell-size", "WIDTH", "cell_size", "--config 'run.json': cellSize")
// and the value as it was written ("1e3"). An option read from --config
// is not one the user asked for on this line: it follows the value checks,
// not the rules that refuse an option no output carries.
struct GivenAs {
  std::string name;
  std::string word;
  bool fromConfig = false;
};

struct RunOptions {
  // The heights: the parameters' real numbers as the front end rounded
  // them to float (not yet checked to be finite); the sizes and the seed
  // below, in wider types, so that resolve can say they are out of range.
  GenerationParameters parameters;  // outputFile '-': standard output
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::int64_t> passes;      // ITERATIONS
  std::optional<double> featureSize;       // --feature-size: the passes for it
  std::optional<std::int64_t> seed;        // reduced modulo 2^32, as morvane reads a seed
  bool randomSeed = false;                 // --seed random: the program draws one
  std::optional<std::int64_t> octaves;     // --octaves N: the sum of N wave fields
  std::optional<double> roughness;         // --roughness H: octave k's amplitude 2^-kH
  std::optional<double> warp;              // --warp AMOUNT: the octaves sampled at displaced places
  std::optional<std::pair<double, double>> grain;  // --grain ANGLE,STRENGTH
  // The edges: --edge by name, or --wrap (also a config's "wrap": true).
  std::optional<std::string> edge;
  bool wrap = false;
  // Python's generate: the heights only, no file (none of the files'
  // options apply).
  bool files = true;

  // The files.
  std::optional<std::string> format;  // --format, by name
  // The format when neither --format nor OUTPUT's extension names one (a
  // config's).
  std::optional<HeightmapFormat> formatOtherwise;
  bool enviHeader = false;             // also write OUTPUT.hdr
  bool metadata = false;               // also write OUTPUT.json
  std::optional<std::string> preview;  // also write this RGB picture
  std::map<MaskKind, std::string> masks;  // also write these masks, each in its file's format
  std::optional<std::pair<std::int64_t, std::int64_t>> tiles;  // --tiles C,R
  std::optional<std::string> target;   // --target, by name
  bool repeatEdges = false;            // with the wrap: W + 1 x H + 1 samples

  // The place on the ground and the heights in metres.
  std::optional<std::pair<double, double>> heightRange;  // LOW, HIGH
  std::optional<double> cellSize;                        // absent: NODE_DISTANCE
  std::optional<std::pair<double, double>> origin;       // the centre of node (0, 0)
  std::optional<std::int64_t> epsg;
  // The outputs carry the place: an option above was given, or the config
  // was of a run whose outputs did.
  bool placed = false;

  // The erosion: steps 0 for none (its steps and numbers as given; resolve
  // checks them). Its cell size and edges are the run's.
  ErosionParameters erosion;
  std::int64_t erosionSteps = 0;
  std::optional<std::string> routing;  // --routing, by name
  std::optional<double> seaLevel;      // --sea-level: a fraction of the relief

  // How the run goes.
  std::optional<std::int64_t> threads;  // absent: every CPU the process may use
  bool quiet = false;                   // no progress bar
  std::optional<std::string> progress;  // --progress bar|json
  bool sync = false;                    // --fsync
  bool allowUnstable = false;           // --allow-unstable
  bool strict = false;                  // --strict

  // The options the front end was given, by their name in the option schema
  // ("--cell-size", and "OUTPUT", "WIDTH", "HEIGHT" for the sizes).
  std::map<std::string, GivenAs, std::less<>> given;
  // The front end's names for the options, where they are not the table's
  // (Python's "cell_size" for "--cell-size").
  std::map<std::string, std::string, std::less<>> names;

  // `option` as given, or as the front end names it, or the table's name.
  std::string nameOf(std::string_view option) const;
  // The value of `option` as given, or `otherwise`.
  std::string wordOf(std::string_view option, std::string otherwise = {}) const;
  // Whether the user asked for `option` (on this line, not by --config).
  bool asked(std::string_view option) const;
};

}  // namespace morvane
