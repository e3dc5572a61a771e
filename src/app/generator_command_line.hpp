#pragma once
// The command line of morvane-gen: GNU-style options anywhere, and morvane's
// positional arguments read strictly (a word that is not a number, or a
// number out of range, is an error naming it), with morvane's defaults.
// Pure: it returns what was asked for or what is wrong, and the program
// decides what to print and which exit status follows.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <morvane/generation.hpp>
#include <morvane/heightmap_format.hpp>

#include "app/engine_targets.hpp"

namespace morvane {

struct GeneratorOptions {
  GenerationParameters parameters;
  HeightmapFormat format = HeightmapFormat::raw8;
  bool enviHeader = false;             // also write OUTPUT.hdr
  std::optional<std::string> preview;  // also write this RGB picture
  std::optional<int> threads;          // absent: every CPU the process may use
  bool quiet = false;                  // no progress bar
  bool repeatEdges = false;            // with parameters.wrap: W + 1 x H + 1 samples
  std::optional<HeightScale> heightScale;  // --height-range LOW,HIGH
  bool metadata = false;                   // also write OUTPUT.json
  std::optional<TileGrid> tiles;           // --tiles C,R: STEM_x{i}_y{j}.EXT instead of OUTPUT
  std::optional<EngineTarget> target;      // --target: sizes checked for this engine
  std::optional<double> cellSize;          // --cell-size; absent: NODE_DISTANCE
  double originX = 0.0;                    // --origin X,Y: the centre of node (0, 0)
  double originY = 0.0;
  std::optional<int> epsg;                 // --epsg CODE: a projected CRS
};

// What the writers are told: the height range and the place, the cell
// size being NODE_DISTANCE unless --cell-size gives one.
HeightmapOptions heightmapOptions(const GeneratorOptions& options);

// The samples of the file (or of the whole set of tiles) the options write:
// the map's, one more each way with --repeat-edges.
std::int64_t fileWidth(const GeneratorOptions& options);
std::int64_t fileHeight(const GeneratorOptions& options);

enum class GeneratorRequest { generate, help, version };

struct GeneratorCommand {
  GeneratorRequest request = GeneratorRequest::generate;
  GeneratorOptions options;  // meaningful for `generate`
};

// What is wrong with the command line, as one line without the program name.
struct UsageError {
  std::string message;
};

inline constexpr int kMaxThreads = 4096;

// `arguments` are those after the program name. Options may stand anywhere
// ("--name value" or "--name=value", and -q, -h, -V); "--" ends them. A word
// that is a number ("-500", "-.5", "-1d3") is positional; any other word
// beginning with "-" must be a known option. "--help" and "--version" win
// over everything else on the line.
std::variant<GeneratorCommand, UsageError> parseGeneratorCommandLine(
    std::span<const std::string_view> arguments);

// The format an output's extension names (in any case): .raw, .r8 and .bin
// raw8, .r16 r16, .png png16, .pgm pgm16; nothing for any other.
std::optional<HeightmapFormat> formatFromExtension(std::string_view path);

extern const std::string_view kGeneratorHelpText;

// A word as the messages show it: 'word'.
std::string quoted(std::string_view text);

}  // namespace morvane
