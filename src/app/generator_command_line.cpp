/*
 * Turns the words of a command line into the options of a run, or into one usage error. The words
 * are walked once: an option's row in kOptions names the function that checks its value and stores
 * it, and the remaining words collect as positionals. Positionals, parameter options and the
 * numbers of a --config file then meet in one array of words, which readParameters converts.
 * Checks that weigh several options against each other follow the walk, and they depend on what
 * was settled before them: the parameters, then the passes, the edges, the format, and last what
 * the chosen outputs can carry. The help text is built from the same option table, so a new row
 * reaches both parser and help.
 */
#include "app/generator_command_line.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/conversions.hpp"
#include "base/text.hpp"
#include "driver/feature_size.hpp"
#include "driver/free_edge.hpp"
#include "export/crs.hpp"
#include "export/formats.hpp"
#include "export/number_text.hpp"

namespace morvane {

// What the walk over the command line gathers. `command` is a reference, so the take functions
// write finished options straight into the result, while the members here wait for checks that
// need the whole line. The views point into the argument words, which must outlive this struct.
struct OptionParse {
  GeneratorCommand& command;
  std::optional<HeightmapFormat> format;
  bool wrap = false;
  bool help = false;
  // In the order of the line. Values that come from --config are not entered here, so the later
  // checks over this list judge only what the user typed.
  std::vector<std::pair<const OptionRow*, std::string_view>> given;  // with their values
  // The words of the named parameters, by their place on the command line
  // (3 ITERATIONS for --passes, 4 SEED for --seed, ...).
  std::array<std::optional<std::string_view>, 11> named;
  // Kept as text because the passes it stands for can only be computed after the parameters have
  // been converted.
  std::optional<std::string_view> featureSize;  // --feature-size, resolved once the size is known
  std::optional<std::string_view> config;       // --config FILE
};

namespace {

// The index of a name here is the parameter's place. kParameterOptions, kMetadataNames,
// OptionParse::named and the takeParameter<N> rows use the same places, and readParameters has
// them written in as numbers, so a new or moved parameter must change in all of them together.
constexpr std::array<std::string_view, 11> kPositionalNames{
    "OUTPUT", "WIDTH",      "HEIGHT",   "ITERATIONS", "SEED",         "MIN",
    "MAX",    "VISCOSITY", "WAVE_SPEED", "TIMESTEP",  "NODE_DISTANCE"};
// OUTPUT, WIDTH, HEIGHT and ITERATIONS, places 0 to 3. The last of them may instead come from
// --feature-size.
constexpr std::size_t kRequired = 4;
constexpr std::int64_t kMaxTilesPerSide = 64;

// ".raw (raw8), .r8 (raw8), ...", from the table of formats.
std::string knownExtensions() {
  std::string list;
  for (const FormatRow& row : formatTable()) {
    for (const std::string_view e : row.extensions) {
      // Unused slots in a row's extension list are empty and must not show up as a bare full stop.
      if (e.empty()) continue;
      if (!list.empty()) list += ", ";
      list += '.';
      list += e;
      list += " (";
      list += row.name;
      list += ')';
    }
  }
  return list;
}

// "raw8, r16, ... or exr", from the table of formats.
std::string formatNames() {
  std::string list;
  const auto formats = formatTable();
  for (std::size_t k = 0; k < formats.size(); ++k) {
    // The separator goes before a name, so the last one gets " or ": three names a, b and c read
    // "a, b or c".
    if (k > 0) list += k + 1 == formats.size() ? " or " : ", ";
    list += formats[k].name;
  }
  return list;
}

// A whole number from 1 to kMaxThreads, digits only.
std::optional<int> parseThreadCount(std::string_view text) {
  // from_chars takes no white space and no '+', reports overflow through `error`, and leaves
  // `stop` short of the end for a word such as "4x", so these are refused rather than read in
  // part.
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || text.front() == '-' || error != std::errc() || stop != end || value < 1 ||
      value > kMaxThreads) {
    return std::nullopt;
  }
  return value;
}

// A whole number in [low, high] for the positional argument `name`.
std::variant<std::int64_t, UsageError> boundedInteger(std::string_view word, std::string_view name,
                                                      std::int64_t low, std::int64_t high) {
  std::optional<std::int64_t> value = integerWord(word);
  // integerWord gives nothing both for "ten" and for twenty nines. The second is still a real word
  // without a point or exponent, so it is clamped to the end of the 64-bit range and meets the
  // bounds below: the message then says "at most 2147483647" instead of "must be a whole number".
  if (!value && isRealWord(word) && word.find_first_of(".eEdD") == std::string_view::npos) {
    // Digits beyond 64 bits: out of range on the side of their sign.
    value = word.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                                : std::numeric_limits<std::int64_t>::max();
  }
  if (!value) return UsageError{std::string(name) + " must be a whole number, not " + quoted(word)};
  if (*value < low) {
    return UsageError{std::string(name) + " must be at least " + std::to_string(low) + ", not " +
                      quoted(word)};
  }
  if (*value > high) {
    return UsageError{std::string(name) + " must be at most " + std::to_string(high) + ", not " +
                      quoted(word)};
  }
  return *value;
}

// A parameter's word and what to call it in a message: the positional
// name ("SEED") or the option that gave it ("--seed").
struct ParameterWord {
  // Views only: the word may lie in the arguments or in the text kept from --config, and both must
  // live until readParameters has returned.
  std::string_view word;
  // More than message text: readParameters accepts the word 'random' for the seed only under the
  // label "--seed".
  std::string_view label;
};
using ParameterWords = std::array<std::optional<ParameterWord>, kPositionalNames.size()>;

// Converts the words to parameters and stops at the first one that is wrong. Places 0 to 3 are
// dereferenced without a test, so the caller must have filled them; the later places may be empty,
// and then the value already in `p` stays as the default.
std::optional<UsageError> readParameters(const ParameterWords& words, GenerationParameters& p, bool& randomSeed) {
  constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
  p.outputFile = std::string(words[0]->word);
  if (p.outputFile.empty()) return UsageError{"OUTPUT must not be empty"};
  // Places 1, 2 and 3 in order, which is why the loop reads words[k + 1].
  std::int32_t* const sizes[] = {&p.width, &p.height, &p.iterations};
  for (std::size_t k = 0; k < 3; ++k) {
    // A map needs at least one column and one row, but zero passes is a valid run that gives the
    // start field.
    const std::int64_t low = k < 2 ? 1 : 0;
    auto value = boundedInteger(words[k + 1]->word, words[k + 1]->label, low, kInt32Max);
    if (auto* error = std::get_if<UsageError>(&value)) return *error;
    *sizes[k] = static_cast<std::int32_t>(std::get<std::int64_t>(value));
  }
  if (const auto& seed = words[4]) {
    const std::optional<std::int64_t> value = integerWord(seed->word);
    // This test comes before the one for a missing value, since 'random' is no integer. A
    // positional SEED of "random" fails the label test and is reported as not a whole number.
    if (seed->label == "--seed" && seed->word == "random") {
      randomSeed = true;
    } else if (!value) {
      // The wrap in the branch below goes through unsigned types: 4294967297 becomes 1, and -1
      // stays -1 because its low 32 bits are all set.
      return UsageError{std::string(seed->label) + " must be a whole number of at most 64 bits" +
                        (seed->label == "--seed" ? " or 'random'" : "") + ", not " + quoted(seed->word)};
    } else {
      // Reduced modulo 2^32, as morvane reduces every seed it reads.
      p.seed = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value)));
    }
  }
  // The order must match places 5 to 10: k = 0 is MIN at place 5, and k = 5 is NODE_DISTANCE at
  // place 10.
  float* const reals[] = {&p.minInitialHeight, &p.maxInitialHeight, &p.viscosity,
                          &p.waveSpeed,        &p.timestep,         &p.nodeDistance};
  for (std::size_t k = 0; k < std::size(reals); ++k) {
    const auto& given = words[5 + k];
    if (!given) continue;
    if (!isRealWord(given->word)) {
      return UsageError{std::string(given->label) + " must be a number, not " + quoted(given->word)};
    }
    *reals[k] = convertReal(given->word);
    // Beyond the float range a number is an infinity, as 'inf' would be.
    if (!std::isfinite(*reals[k])) {
      return UsageError{std::string(given->label) + " must be a number that a 32-bit float holds (at most 3.4e38 "
                        "either way), not " + quoted(given->word)};
    }
  }
  return std::nullopt;
}

// "A,B": two finite numbers in morvane's notation.
std::optional<std::pair<double, double>> finitePair(std::string_view value) {
  // Splits at the first comma, so "1,2,3" leaves "2,3" as the second part, which is not a real
  // word and is refused. An empty part such as in "5," fails the same way, and so does a number
  // beyond the double range, which converts to an infinity.
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view a = value.substr(0, comma);
  const std::string_view b = value.substr(comma + 1);
  if (!isRealWord(a) || !isRealWord(b)) return std::nullopt;
  const double x = convertRealToDouble(a);
  const double y = convertRealToDouble(b);
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return std::pair{x, y};
}

}  // namespace

namespace {

using Problem = std::optional<std::string>;

// The options that name a positional parameter, by its place.
constexpr std::array<std::string_view, 11> kParameterOptions{
    "", "", "", "--passes", "--seed", "--min", "--max", "--viscosity", "--wave-speed", "--timestep",
    "--node-distance"};

// Only notes the path. The file is read after the walk, once it is known what the command line
// itself gives, so --config may stand anywhere on the line.
Problem takeConfig(OptionParse& s, std::string_view value) {
  s.config = value;
  return std::nullopt;
}

Problem takeFeatureSize(OptionParse& s, std::string_view value) {
  s.featureSize = value;
  return std::nullopt;
}

// Stores the word unconverted under its place; readParameters later checks it by the same rules as
// a positional. Only places 3 to 10 are instantiated, so OUTPUT, WIDTH and HEIGHT have no option
// form.
template <std::size_t Place>
Problem takeParameter(OptionParse& s, std::string_view value) {
  s.named[Place] = value;
  return std::nullopt;
}

Problem takeFormat(OptionParse& s, std::string_view value) {
  // An unknown name leaves the format empty, and the problem returned here ends the parse before
  // anything relies on it.
  s.format = formatFromName(value);
  if (s.format) return std::nullopt;
  return "--format does not know " + quoted(value) + " (use " + formatNames() + ")";
}

Problem takeCellSize(OptionParse& s, std::string_view value) {
  // A word that is no number becomes 0, so the single test below refuses it along with real zeros
  // and negatives. 1e400 is refused as an infinity, and 1e-400 because it rounds to 0.
  const double size = isRealWord(value) ? convertRealToDouble(value) : 0.0;
  if (!std::isfinite(size) || size <= 0) return "--cell-size needs a number of metres above 0, not " + quoted(value);
  s.command.options.cellSize = size;
  return std::nullopt;
}

Problem takeOrigin(OptionParse& s, std::string_view value) {
  const auto origin = finitePair(value);
  if (!origin) return "--origin needs X,Y, two numbers, not " + quoted(value);
  s.command.options.originX = origin->first;
  s.command.options.originY = origin->second;
  return std::nullopt;
}

// integerWord accepts a sign, so "+4326" would pass the range test; the look at the first
// character refuses it. That look is reached only with a parsed code, so the word is not empty
// there.
Problem takeEpsg(OptionParse& s, std::string_view value) {
  const std::optional<std::int64_t> code = integerWord(value);
  // GeoTIFF stores the code in a 16-bit key; PROJ tells the rest once the
  // run's other options are known.
  if (!code || *code < 1024 || *code > 32766 || value.front() == '+' || value.front() == '-') {
    return "--epsg needs the EPSG code of a geographic or projected CRS, 1024 to 32766, not " + quoted(value);
  }
  s.command.options.epsg = static_cast<int>(*code);
  return std::nullopt;
}

Problem takeHeightRange(OptionParse& s, std::string_view value) {
  const auto range = finitePair(value);
  // Written as a negated 'less than', which refuses equal ends too: "100,100" would span no
  // height.
  if (!range || !(range->first < range->second)) {
    return "--height-range needs LOW,HIGH, two numbers with LOW below HIGH, not " + quoted(value);
  }
  // r32, tiff32 and EXR store the heights as 32-bit floats.
  constexpr double kLargestFloat = std::numeric_limits<float>::max();
  // The pair was read as doubles, so 1e39 is finite up to here and would become an infinity once
  // stored as a float.
  if (std::fabs(range->first) > kLargestFloat || std::fabs(range->second) > kLargestFloat) {
    return "--height-range needs heights that a 32-bit float holds (at most 3.4e38 either way), not " +
           quoted(value);
  }
  s.command.options.heightScale = HeightScale{range->first, range->second};
  return std::nullopt;
}

Problem takeTiles(OptionParse& s, std::string_view value) {
  const std::size_t comma = value.find(',');
  // The leading '+' is refused by hand because integerWord allows it; a minus needs no such test,
  // as the number then falls below 1.
  const auto count = [](std::string_view word) -> std::optional<std::int32_t> {
    const std::optional<std::int64_t> n = integerWord(word);
    if (!n || *n < 1 || *n > kMaxTilesPerSide || word.front() == '+') return std::nullopt;
    return static_cast<std::int32_t>(*n);
  };
  // Without a comma both counts stay empty, so "4" is refused rather than taken as 4 by 4.
  const auto columns = comma == std::string_view::npos ? std::nullopt : count(value.substr(0, comma));
  const auto rows = comma == std::string_view::npos ? std::nullopt : count(value.substr(comma + 1));
  if (!columns || !rows) {
    return "--tiles needs COLUMNS,ROWS, whole numbers from 1 to " + std::to_string(kMaxTilesPerSide) + ", not " +
           quoted(value);
  }
  s.command.options.tiles = TileGrid{*columns, *rows};
  return std::nullopt;
}

Problem takeTarget(OptionParse& s, std::string_view value) {
  s.command.options.target = engineTargetFromName(value);
  if (s.command.options.target) return std::nullopt;
  return "--target does not know " + quoted(value) + " (use unreal or unity)";
}

Problem takePreview(OptionParse& s, std::string_view value) {
  // Stored before it is checked; a problem returned below stops the command from being handed out,
  // so a refused name goes no further.
  s.command.options.preview = std::string(value);
  if (value.empty()) return "--preview needs a file name";
  // A name that says another kind of file ('look.jpg', the map's 'm.r16')
  // is a mistake; a name without an extension, or a device, is taken.
  const std::string extension = fileExtension(value);
  if (!extension.empty() && extension != "png") {
    return "--preview writes a PNG picture: give it a name ending in .png, not " + quoted(value);
  }
  return std::nullopt;
}

// A switch: the option sets its flag.
template <bool RunOptions::*Flag>
Problem takeSwitch(OptionParse& s, std::string_view) {
  // Sets and never clears, so a switch has no "off" form on the command line. One template serves
  // the plain flags, with the member chosen in the option table.
  s.command.options.*Flag = true;
  return std::nullopt;
}

Problem takeEdge(OptionParse& s, std::string_view value) {
  const auto edge = edgeFromName(value);
  if (!edge) return "--edge does not know " + quoted(value) + " (use pinned, free, island or wrap)";
  // '--edge wrap' sets the same flag as --wrap. That flag, not options.edge, decides wrapping
  // after the walk.
  if (*edge == MapEdge::wrap) s.wrap = true;
  s.command.options.edge = *edge;
  return std::nullopt;
}

Problem takeWrap(OptionParse& s, std::string_view) {
  s.wrap = true;
  return std::nullopt;
}

Problem takeErode(OptionParse& s, std::string_view value) {
  // Zero is refused here, which keeps steps == 0 free to mean "no erosion" in the checks after the
  // walk.
  const std::optional<std::int64_t> steps = integerWord(value);
  if (!steps || *steps < 1 || *steps > 1000000 || value.front() == '+') {
    return "--erode needs a number of steps from 1 to 1000000, not " + quoted(value);
  }
  s.command.options.erosion.steps = static_cast<std::int32_t>(*steps);
  return std::nullopt;
}

// The erosion's numbers: each a finite number, above `lowest` (or at it,
// when `lowestTaken`), described as `what` in the message.
struct ErosionNumber {
  // Must be spelt as in kOptions: the check for erosion numbers without an erosion looks the
  // option up by this text.
  std::string_view option;
  // A pointer to member, so one function can serve all the rows and write to the right field.
  double ErosionParameters::*field;
  double lowest;
  // Tells "0 or more" from "above 0": an erodibility of 0 is taken, an erosion timestep of 0 is
  // not.
  bool lowestTaken;
  std::string_view what;
};
// The position of a row is the K of takeErosionNumber<K> in kOptions, so reordering here without
// changing those numbers would store values in the wrong fields. Uplift's lowest value is the most
// negative double, so it may be any finite number, a sinking land included.
constexpr ErosionNumber kErosionNumbers[] = {
    {"--erosion-timestep", &ErosionParameters::timestep, 0.0, false, "a number of years above 0"},
    {"--erodibility", &ErosionParameters::erodibility, 0.0, true, "a number of 0 or more"},
    {"--area-exponent", &ErosionParameters::areaExponent, 0.0, true, "a number of 0 or more"},
    {"--slope-exponent", &ErosionParameters::slopeExponent, 0.0, false, "a number above 0"},
    {"--diffusivity", &ErosionParameters::diffusivity, 0.0, true, "a number of square metres a year, 0 or more"},
    {"--uplift", &ErosionParameters::uplift, -std::numeric_limits<double>::max(), true, "a number of metres a year"},
};

template <std::size_t K>
Problem takeErosionNumber(OptionParse& s, std::string_view value) {
  const ErosionNumber& n = kErosionNumbers[K];
  // A word that is no number becomes a NaN and falls to the isfinite test. Zero could not stand in
  // for it here, since some of these fields accept zero.
  const double v = isRealWord(value) ? convertRealToDouble(value) : std::nan("");
  if (!std::isfinite(v) || v < n.lowest || (v == n.lowest && !n.lowestTaken)) {
    return std::string(n.option) + " needs " + std::string(n.what) + ", not " + quoted(value);
  }
  s.command.options.erosion.*n.field = v;
  return std::nullopt;
}

Problem takeFlowMap(OptionParse& s, std::string_view value) {
  // The extension is the sole source of the flow map's format; --format speaks for OUTPUT and has
  // no say here.
  if (!formatFromExtension(value)) {
    return "--flow-map writes the drainage area in the format its extension names; give it one of " +
           knownExtensions() + ", not " + quoted(value);
  }
  s.command.options.flowMap = std::string(value);
  return std::nullopt;
}

Problem takeThreads(OptionParse& s, std::string_view value) {
  s.command.options.threads = parseThreadCount(value);
  if (s.command.options.threads) return std::nullopt;
  return "--threads needs a whole number from 1 to " + std::to_string(kMaxThreads) + ", not " + quoted(value);
}

Problem takeHelp(OptionParse& s, std::string_view) {
  s.help = true;
  return std::nullopt;
}

// Overwrites whatever request stands, while takeListFormats yields to it, so --version wins over
// --list-formats in either order.
Problem takeVersion(OptionParse& s, std::string_view) {
  s.command.request = GeneratorRequest::version;
  return std::nullopt;
}

Problem takeListFormats(OptionParse& s, std::string_view) {
  if (s.command.request != GeneratorRequest::version) s.command.request = GeneratorRequest::listFormats;
  return std::nullopt;
}

// The one table behind parsing and help; its order is the order of the help text. An empty value
// text makes the row a switch, and any other makes it consume a word. The row for "--" has no
// function, so the lookup passes over it and the parser handles that word itself; it stands here
// for the help. A named parameter's template number must be its place in kPositionalNames.
constexpr OptionRow kOptions[] = {
    {"--passes", "", "N", "ITERATIONS: the solver's passes (then ITERATIONS is left out)", false,
     OptionFormats::any, takeParameter<3>},
    {"--config", "", "FILE",
     "make a run again from its metadata (OUTPUT.json): what the\n"
     "command line does not give comes from FILE",
     false, OptionFormats::any, takeConfig},
    {"--feature-size", "", "L",
     "the passes for features of about L nodes (the correlation\n"
     "length along rows), 8 to an eighth of the shorter side;\n"
     "then ITERATIONS is left out",
     false, OptionFormats::any, takeFeatureSize},
    {"--seed", "", "N|random",
     "SEED; 'random' draws one from the system, tells it and\n"
     "records it in the metadata",
     false, OptionFormats::any, takeParameter<4>},
    {"--min", "", "H", "MIN: the lowest start height", false, OptionFormats::any, takeParameter<5>},
    {"--max", "", "H", "MAX: the highest start height", false, OptionFormats::any, takeParameter<6>},
    {"--viscosity", "", "V", "VISCOSITY: the damping", false, OptionFormats::any, takeParameter<7>},
    {"--wave-speed", "", "C", "WAVE_SPEED", false, OptionFormats::any, takeParameter<8>},
    {"--timestep", "", "T", "TIMESTEP: simulated time per pass", false, OptionFormats::any, takeParameter<9>},
    {"--node-distance", "", "D", "NODE_DISTANCE: the spacing of the nodes", false, OptionFormats::any,
     takeParameter<10>},
    {"--format", "", "FORMAT",
     "raw8, r16, png8, png16, pgm16, r32, tiff32, tiff16 or exr;\n"
     "by default from OUTPUT's extension: .raw .r8 .bin raw8,\n"
     ".r16 r16, .png png16, .pgm pgm16, .r32 r32 (32-bit float),\n"
     ".tif .tiff tiff32, .exr exr",
     false, OptionFormats::any, takeFormat},
    {"--cell-size", "", "S",
     "the spacing of the nodes on the ground, in the CRS's units\n"
     "(degrees for a geographic one; default NODE_DISTANCE)",
     false, OptionFormats::any, takeCellSize},
    {"--origin", "", "X,Y", "where the centre of node (0, 0) lies (default 0,0)", false, OptionFormats::any,
     takeOrigin},
    {"--epsg", "", "CODE",
     "the CRS by its EPSG code, geographic or projected: in GeoTIFF's\n"
     "keys, the ENVI header, or a world file and .aux.xml beside a\n"
     "PNG or PGM",
     false, OptionFormats::any, takeEpsg},
    {"--height-range", "", "LOW,HIGH",
     "the heights in metres the map spans: r32 stores them, and\n"
     "the ENVI header gives raw8 and r16 their scale",
     false, OptionFormats::any, takeHeightRange},
    {"--header", "", "", "also write an ENVI header, OUTPUT.hdr (raw8, r16 and r32)", false,
     OptionFormats::headerless, takeSwitch<&RunOptions::enviHeader>},
    {"--metadata", "", "",
     "also write OUTPUT.json: size, sample type, byte order,\n"
     "height range and every parameter of the run",
     false, OptionFormats::any, takeSwitch<&RunOptions::metadata>},
    {"--tiles", "", "C,R",
     "write C x R tiles, STEM_x{i}_y{j}.EXT, that share their edge\n"
     "samples: (WIDTH - 1) / C + 1 a side, which must divide exactly",
     true, OptionFormats::any, takeTiles},
    {"--target", "", "unreal|unity", "refuse a map (or tile) size the engine cannot import", false,
     OptionFormats::any, takeTarget},
    {"--preview", "", "FILE",
     "also write a shaded colour picture of the map, as PNG, at\n"
     "most 1024 pixels on its longer side",
     true, OptionFormats::any, takePreview},
    {"--edge", "", "pinned|free|island|wrap",
     "pinned: the border held at 0 (the default); free: no border,\n"
     "the map cut from the middle of a larger one; island: the\n"
     "heights brought down to the lowest at the border, land\n"
     "surrounded by sea; wrap: as --wrap",
     false, OptionFormats::any, takeEdge},
    {"--wrap", "", "", "a seamless map: periodic in both directions, no border", false, OptionFormats::any,
     takeWrap},
    {"--repeat-edges", "", "",
     "with --wrap, also repeat the first row and column at the end\n"
     "(WIDTH + 1 x HEIGHT + 1 samples, as engines take a tile)",
     true, OptionFormats::any, takeSwitch<&RunOptions::repeatEdges>},
    {"--erode", "", "STEPS",
     "erode the map by STEPS steps of stream-power incision and\n"
     "hillslope diffusion, in metres over the height range (or 0 to\n"
     "1000 m) at --cell-size spacing",
     true, OptionFormats::any, takeErode},
    {"--erosion-timestep", "", "YEARS", "years per erosion step (default 1000)", false, OptionFormats::any,
     takeErosionNumber<0>},
    {"--erodibility", "", "K", "K of dh/dt = -K A^m S^n (default 2e-5)", false, OptionFormats::any,
     takeErosionNumber<1>},
    {"--area-exponent", "", "M", "m of the stream-power law (default 0.5)", false, OptionFormats::any,
     takeErosionNumber<2>},
    {"--slope-exponent", "", "N", "n of the stream-power law (default 1)", false, OptionFormats::any,
     takeErosionNumber<3>},
    {"--diffusivity", "", "D", "hillslope diffusion, m^2 a year (default 0.01)", false, OptionFormats::any,
     takeErosionNumber<4>},
    {"--uplift", "", "U", "metres a year the land rises while eroding (default 0)", false, OptionFormats::any,
     takeErosionNumber<5>},
    {"--flow-map", "", "FILE",
     "also write the drainage area, log-scaled to 0..1, in the\n"
     "format FILE's extension names (a mask for texturing)",
     true, OptionFormats::any, takeFlowMap},
    {"--threads", "", "N", "threads to use (default: every CPU this process may use)", false, OptionFormats::any,
     takeThreads},
    {"--allow-unstable", "", "",
     "write a map that blew up (its nodes that are not finite as\n"
     "0) instead of failing",
     false, OptionFormats::any, takeSwitch<&RunOptions::allowUnstable>},
    {"--strict", "", "", "every warning ends the run as an error, before any file", false, OptionFormats::any,
     takeSwitch<&RunOptions::strict>},
    {"--fsync", "", "", "sync each output to the disk before it replaces its file", false, OptionFormats::any,
     takeSwitch<&RunOptions::sync>},
    {"--quiet", "-q", "", "no progress (it is shown only on a terminal)", false, OptionFormats::any,
     takeSwitch<&RunOptions::quiet>},
    {"--help", "-h", "", "print this text and exit", false, OptionFormats::any, takeHelp},
    {"--version", "-V", "", "print the version and exit", false, OptionFormats::any, takeVersion},
    {"--list-formats", "", "", "print the formats, their extensions and samples, and exit", false,
     OptionFormats::any, takeListFormats},
    {"--", "", "", "end of options (for an OUTPUT that begins with '-')", false, OptionFormats::any, nullptr},
};

// Help lines start in this column; a longer name stands on a line of its own.
constexpr std::size_t kHelpColumn = 19;

}  // namespace

// The span looks at static storage, so it stays valid for the whole run.
std::span<const OptionRow> generatorOptionTable() { return kOptions; }

// Lays each option out as a label padded to kHelpColumn and its help text beside it, or below it
// when the label is too long.
std::string generatorHelpText() {
  std::string text =
      "Usage: morvane-gen [options] OUTPUT WIDTH HEIGHT ITERATIONS [SEED] [MIN] [MAX]\n"
      "                   [VISCOSITY] [WAVE_SPEED] [TIMESTEP] [NODE_DISTANCE]\n"
      "\n"
      "Generates the same heightmap as morvane for the same arguments and writes it\n"
      "in a format that engines and GIS tools import.\n"
      "\n"
      "Options (anywhere on the line):\n";
  for (const OptionRow& row : kOptions) {
    std::string label = "  ";
    if (!row.shortName.empty()) {
      label += row.shortName;
      label += ", ";
    }
    label += row.name;
    if (!row.value.empty()) {
      label += ' ';
      label += row.value;
    }
    // Two spaces must remain between label and help. "  --seed N|random" has 17 characters and
    // just fits the 19; "  --feature-size L" has 18, so its help starts on the next line.
    if (label.size() + 2 <= kHelpColumn) {
      label.resize(kHelpColumn, ' ');
    } else {
      label += '\n';
      label.append(kHelpColumn, ' ');
    }
    text += label;
    for (const char c : row.help) {
      text += c;
      // Line breaks inside a row's help are indented here, so the table's strings carry no padding
      // of their own.
      if (c == '\n') text.append(kHelpColumn, ' ');
    }
    text += '\n';
  }
  text +=
      "\n"
      "Numbers are whole words in morvane's notation (-500, .5, 1e3, 1d3; the\n"
      "decimal point is '.'). WIDTH and HEIGHT are at least 1, ITERATIONS at\n"
      "least 0. Defaults: SEED none (the same as 1), MIN -500, MAX 500,\n"
      "VISCOSITY 100, WAVE_SPEED 100, TIMESTEP 0.033, NODE_DISTANCE 10.\n"
      "Outputs replace their files only when the whole run has succeeded.\n"
      "\n"
      "Exit status: 0 on success, 1 when the run fails, 2 for a usage error.\n";
  return text;
}

// The widths passed to resize are those of the heading: columns start at 0, 8, 26 and 35. A
// changed heading needs the same change below.
std::string formatListText() {
  std::string text = "format  extensions        samples  byte order\n";
  for (const FormatRow& row : formatTable()) {
    std::string extensions;
    for (const std::string_view e : row.extensions) {
      if (e.empty()) continue;
      if (!extensions.empty()) extensions += ' ';
      extensions += '.';
      extensions += e;
    }
    if (extensions.empty()) extensions += '-';
    std::string line(row.name);
    line.resize(8, ' ');
    line += extensions;
    // resize cuts as well as pads, so a row with more than 18 characters of extensions would lose
    // the end of its list.
    line.resize(26, ' ');
    line += row.sampleType;
    line.resize(35, ' ');
    line += row.byteOrder.empty() ? std::string_view("-") : row.byteOrder;
    text += line + "\n";
  }
  return text;
}

namespace {

// Both alternatives are strings, so they can only be told apart by index: 0 is the content, 1 the
// reason for a failure. That is why the results are built with in_place_index and read with get<1>
// or get<0>.
std::variant<std::string, std::string> readWholeFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::variant<std::string, std::string>(std::in_place_index<1>, std::strerror(errno));
  std::string text;
  char buffer[1 << 14];
  // fread gives 0 at the end of the file and also on an error, so the loop's end alone does not
  // prove that the whole file was read.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  // Has to be asked before fclose, after which the stream may no longer be used.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::variant<std::string, std::string>(std::in_place_index<1>, "a read failed");
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(text));
}

// The metadata's names of the parameters, by their place.
constexpr std::array<std::string_view, 11> kMetadataNames{
    "", "width", "height", "iterations", "seed", "minInitialHeight", "maxInitialHeight", "viscosity",
    "waveSpeed", "timestep", "nodeDistance"};

}  // namespace

// Walks the arguments, merges in the --config metadata, then checks the combination. readConfig,
// when set, stands in for reading the file from disk; like readWholeFile it must give the text at
// index 0 and an error at index 1. A command is returned only when the checks have passed, or
// early for help, version and the list of formats, whose options may then be incomplete.
std::variant<GeneratorCommand, UsageError> parseGeneratorCommandLine(
    std::span<const std::string_view> arguments, const ConfigReader& readConfig) {
  GeneratorCommand command;
  RunOptions& o = command.options;
  OptionParse parse{command, std::nullopt, false, false, {}, {}, std::nullopt, std::nullopt};
  std::vector<std::string_view> positional;
  // Errors in the walk are held back instead of returned, so that a --help or --version further
  // along the line still works. Only the first is kept, as it is the one the user meets first.
  std::optional<UsageError> firstError;
  bool optionsEnded = false;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view a = arguments[i];
    // A word is positional after "--", when it is a lone "-" (standard output) or shorter, when it
    // has no leading minus, or when it is a number: -500 has to reach MIN and not be looked up as
    // an option.
    if (optionsEnded || a.size() < 2 || a.front() != '-' || isRealWord(a)) {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // Only long options take "=value". For "-q=1" the whole word is the name, which matches
    // nothing and is reported as unknown.
    const std::size_t equals = a.starts_with("--") ? a.find('=') : std::string_view::npos;
    const std::string_view name = a.substr(0, equals);
    const OptionRow* known = nullptr;
    for (const OptionRow& row : kOptions) {
      // Rows without a function are skipped, so "--=x" does not match the "--" row.
      if (row.apply != nullptr && (name == row.name || (!row.shortName.empty() && name == row.shortName))) {
        known = &row;
      }
    }
    const bool takesValue = known != nullptr && !known->value.empty();
    // A switch with a value, such as "--quiet=1", is refused here as well, since dropping the
    // value silently would hide the mistake.
    if (known == nullptr || (!takesValue && equals != std::string_view::npos)) {
      if (!firstError) firstError = UsageError{"unknown option " + quoted(a)};
      continue;
    }
    std::string_view value;
    if (takesValue) {
      if (equals != std::string_view::npos) {
        value = a.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // "--format --header": the value is missing, not '--header'.
        const std::string_view next = arguments[i + 1];
        // Cuts the next word at '=' first, so "--format --epsg=4326" is caught too. A value
        // attached with '=' does not come this way, which leaves a means to pass one that looks
        // like an option.
        const bool anOption = std::any_of(std::begin(kOptions), std::end(kOptions), [&](const OptionRow& row) {
          const std::string_view nextName = next.substr(0, next.starts_with("--") ? next.find('=') : next.npos);
          return row.apply != nullptr && (nextName == row.name || (!row.shortName.empty() && nextName == row.shortName));
        });
        if (anOption && !isRealWord(next)) {
          if (!firstError) {
            firstError = UsageError{std::string(known->name) + " needs a value, and the word after it, " +
                                    quoted(next) + ", is an option"};
          }
          // The index is not advanced, so the next word is still parsed as the option it is.
          continue;
        }
        // Steps over the value, so the loop does not see it again as a positional.
        value = arguments[++i];
      } else {
        if (!firstError) firstError = UsageError{std::string(known->name) + " needs a value"};
        continue;
      }
    }
    const Problem problem = known->apply(parse, value);
    // Looked at before any problem: --help returns at once, even when an earlier word was wrong.
    if (parse.help) {
      command.request = GeneratorRequest::help;
      return command;
    }
    if (problem && !firstError) firstError = UsageError{*problem};
    // Compares rows, not spellings, so "-q --quiet" counts as the same option twice. It must run
    // before the option is added to the list, or each one would find itself.
    for (const auto& [row, earlier] : parse.given) {
      if (row != known || firstError) continue;
      firstError = UsageError{std::string(known->name) + " is given twice" +
                              (takesValue ? " (" + quoted(earlier) + ", then " + quoted(value) + ")" : "") +
                              "; give it once"};
    }
    parse.given.emplace_back(known, value);
  }
  const std::optional<HeightmapFormat> format = parse.format;
  bool wrap = parse.wrap;
  // True only for options typed on the command line. The --config code relies on this to leave
  // those alone.
  const auto given = [&](std::string_view name) {
    return std::any_of(parse.given.begin(), parse.given.end(), [&](const auto& g) { return g.first->name == name; });
  };
  // Refused even when both ask for the same thing, as in "--wrap --edge wrap".
  if (given("--wrap") && given("--edge")) {
    return UsageError{"--wrap and --edge both set the edges; give one of them"};
  }
  // Comes before firstError is reported, so "--version" answers in spite of a bad option
  // elsewhere, and before the positionals, which these requests do not need.
  if (command.request == GeneratorRequest::version || command.request == GeneratorRequest::listFormats) {
    return command;
  }
  if (firstError) return *firstError;

  // Each parameter given once: by its place, or by its option.
  ParameterWords words;
  // Brings both ways of giving a parameter into one array. Positionals past the last name are not
  // looked at here; they are counted further down.
  for (std::size_t k = 0; k < kPositionalNames.size(); ++k) {
    const bool byPlace = k < positional.size();
    if (byPlace && parse.named[k]) {
      return UsageError{std::string(kParameterOptions[k]) + " " + quoted(*parse.named[k]) + " and " +
                        std::string(kPositionalNames[k]) + " " + quoted(positional[k]) +
                        " both give the same parameter; give one of them"};
    }
    if (byPlace) words[k] = ParameterWord{positional[k], kPositionalNames[k]};
    if (parse.named[k]) words[k] = ParameterWord{*parse.named[k], kParameterOptions[k]};
  }
  // What the command line leaves out, from the metadata of another run.
  std::array<std::string, 11> configText;
  std::optional<HeightmapFormat> configFormat;
  if (parse.config) {
    const std::string path(*parse.config);
    // A config reader handed in by the caller takes precedence over the disk.
    const auto read = readConfig ? readConfig(path) : readWholeFile(path);
    if (read.index() == 1) return UsageError{"--config cannot read " + quoted(path) + ": " + std::get<1>(read)};
    // The last argument turns exceptions off: text that is not JSON yields a discarded value,
    // which the next test turns into a usage error.
    const nlohmann::json j = nlohmann::json::parse(std::get<0>(read), nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("parameters") || !j["parameters"].is_object()) {
      return UsageError{"--config " + quoted(path) + " is not the metadata of a run (OUTPUT.json)"};
    }
    const nlohmann::json& q = j["parameters"];
    // Starts at 1, because OUTPUT is not taken from the metadata: a repeated run must name its own
    // file.
    for (std::size_t k = 1; k < kMetadataNames.size(); ++k) {
      // Words from the command line stay. With --feature-size the recorded iterations are passed
      // over too, or the check below would report that both set the passes.
      if (words[k] || (k == 3 && parse.featureSize)) continue;
      const auto at = q.find(std::string(kMetadataNames[k]));
      // A parameter that is absent or not a number is left out, and then either the default holds
      // or the missing argument is reported.
      if (at == q.end() || !at->is_number()) continue;
      // The number goes back to text so that it passes the same checks as a typed word. The word
      // is only a view, so the text lives in configText, an array outside this block whose strings
      // do not move.
      configText[k] = at->dump();
      words[k] = ParameterWord{configText[k], "--config"};
    }
    const auto text = [&](const char* key) {
      return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
    };
    configFormat = formatFromName(text("format"));
    // Either option replaces the recorded edges as a whole, so '--edge free' also turns off a wrap
    // in the metadata.
    if (!given("--wrap") && !given("--edge")) {
      wrap = j.value("wrap", false);
      const auto edge = edgeFromName(text("edge"));
      // A recorded wrap is left to the `wrap` flag, from which the edge is set after the
      // parameters are read.
      if (edge && *edge != MapEdge::wrap) o.edge = *edge;
    }
    if (!given("--repeat-edges")) o.repeatEdges = j.value("repeatEdges", false);
    const nlohmann::json erosion = j.value("erosion", nlohmann::json());
    if (!given("--erode") && erosion.is_object()) {
      ErosionParameters& e = o.erosion;
      e.steps = erosion.value("steps", 0);
      e.timestep = erosion.value("timestep", e.timestep);
      e.erodibility = erosion.value("erodibility", e.erodibility);
      e.areaExponent = erosion.value("areaExponent", e.areaExponent);
      e.slopeExponent = erosion.value("slopeExponent", e.slopeExponent);
      e.diffusivity = erosion.value("diffusivity", e.diffusivity);
      e.uplift = erosion.value("uplift", e.uplift);
    }
    const nlohmann::json range = j.value("heightRange", nlohmann::json());
    if (!given("--height-range") && range.is_object()) {
      o.heightScale = HeightScale{range.value("low", 0.0), range.value("high", 1.0)};
    }
    if (!given("--cell-size") && j.contains("cellSize") && j["cellSize"].is_number()) {
      o.cellSize = j["cellSize"].get<double>();
    }
    if (!given("--epsg") && j.contains("epsg") && j["epsg"].is_number_integer()) o.epsg = j["epsg"].get<int>();
    // The recorded run may have been placed on the ground; the options that place a map set this
    // as well, further down.
    o.placed = j.value("georeferenced", false);
    const nlohmann::json tile = j.value("tile", nlohmann::json());
    if (!given("--origin") && j.contains("origin") && j["origin"].is_array() && j["origin"].size() == 2) {
      o.originX = j["origin"][0].get<double>();
      o.originY = j["origin"][1].get<double>();
      // A tile's metadata gives its own node (0, 0); the run's is the map's.
      if (tile.is_object() && o.cellSize) {
        // Steps back from the tile to the whole map. With cells of 10 and a tile at node (1008,
        // 1008), a tile origin of (10080, -10080) becomes (0, 0). Y has the opposite sign because
        // rows run south. This needs the cell size, so that is read before the origin.
        o.originX -= *o.cellSize * tile.value("x", 0.0);
        o.originY += *o.cellSize * tile.value("y", 0.0);
      }
    }
    if (!given("--tiles") && tile.is_object()) o.tiles = TileGrid{tile.value("columns", 1), tile.value("rows", 1)};
  }
  // At this point words[3] can only come from the command line, since the config loop skipped it
  // for a feature size.
  if (parse.featureSize && words[3]) {
    return UsageError{"--feature-size " + quoted(*parse.featureSize) + " and " + std::string(words[3]->label) + " " +
                      quoted(words[3]->word) + " both set the passes; give one of them"};
  }
  for (std::size_t k = 0; k < kRequired; ++k) {
    if (k == 3 && parse.featureSize) continue;  // found from the feature size below
    if (!words[k]) return UsageError{"missing positional argument " + std::string(kPositionalNames[k])};
  }
  // A placeholder that passes the range check for ITERATIONS, so readParameters can dereference
  // place 3. The computed passes replace it right after.
  static constexpr std::string_view kFromFeatureSize = "0";
  if (parse.featureSize) words[3] = ParameterWord{kFromFeatureSize, "ITERATIONS"};
  // Positionals have 11 places, so the word quoted is the twelfth.
  if (positional.size() > kPositionalNames.size()) {
    return UsageError{"too many arguments: " + quoted(positional[kPositionalNames.size()]) +
                      " follows NODE_DISTANCE"};
  }
  if (auto error = readParameters(words, o.parameters, o.randomSeed)) return *error;
  if (parse.featureSize) {
    const std::string_view value = *parse.featureSize;
    // The 0 for a word that is no number is not used, as the next test refuses that word.
    const double length = isRealWord(value) ? convertRealToDouble(value) : 0.0;
    if (!isRealWord(value) || !std::isfinite(length)) {
      return UsageError{"--feature-size needs a number of nodes, not " + quoted(value)};
    }
    // Needs the other parameters converted, so it cannot move above readParameters. It also gives
    // the final number of passes, which the free edge's margin below should see.
    const auto passes = passesForFeatureSize(length, o.parameters);
    if (const auto* problem = std::get_if<std::string>(&passes)) return UsageError{*problem};
    o.parameters.iterations = std::get<std::int32_t>(passes);
  }
  o.parameters.wrap = wrap;
  // Makes the two records of wrapping agree, whether it came from --wrap, --edge wrap or the
  // metadata.
  if (wrap) o.edge = MapEdge::wrap;
  if (o.edge == MapEdge::free) {
    // Called only for its refusal; the margin itself is not kept here.
    const auto margin = freeEdgeMargin(o.parameters);
    if (const auto* problem = std::get_if<std::string>(&margin)) return UsageError{*problem};
  }
  if (o.repeatEdges && !wrap) {
    return UsageError{"--repeat-edges closes a wrapped map; it needs --wrap"};
  }
  constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
  // One more sample on a side of 2147483647 would not fit the 32-bit size.
  if (o.repeatEdges && (o.parameters.width == kLargest || o.parameters.height == kLargest)) {
    return UsageError{"--repeat-edges adds a row and a column: WIDTH and HEIGHT must be below " +
                      std::to_string(kLargest)};
  }

  // '-' is standard output, a stream with no name for files beside it.
  if (o.parameters.outputFile == "-") {
    // Picks the first option that needs files beside OUTPUT, so the message names one cause even
    // when several apply.
    const char* beside = o.tiles ? "--tiles" : o.enviHeader ? "--header" : o.metadata ? "--metadata" : nullptr;
    if (beside != nullptr) {
      return UsageError{"OUTPUT '-' is standard output, and " + std::string(beside) +
                        " needs a file name to write beside; give OUTPUT a name"};
    }
    // Only --format counts here. A format recorded in the metadata is not enough for standard
    // output.
    if (!format) return UsageError{"OUTPUT '-' is standard output: give its format with --format"};
  }
  const auto implied = formatFromExtension(o.parameters.outputFile);
  // Compares families, not formats, so --format may pick another sample type than the extension
  // implies as long as both belong to one family.
  if (format && implied && formatRow(*format).family != formatRow(*implied).family) {
    return UsageError{"--format " + std::string(formatName(*format)) + " does not fit OUTPUT " +
                      quoted(o.parameters.outputFile) + ", whose extension names " +
                      std::string(formatName(*implied)) + "; give a name that fits, or drop --format"};
  }
  // The order of precedence: --format, then OUTPUT's extension, then the metadata. A new extension
  // thus converts a recorded run to another format.
  if (format) {
    o.format = *format;
  } else if (implied) {
    o.format = *implied;
  } else if (configFormat) {
    o.format = *configFormat;
  } else {
    return UsageError{"cannot tell the format of " + quoted(o.parameters.outputFile) +
                      ": give --format, or one of the extensions " + knownExtensions()};
  }
  if (o.tiles || o.target) {
    // Counted in 64 bits with the repeated row and column, as those are part of what is cut. A
    // wrapped side of 2048 becomes 2049, which two tiles share as (2049 - 1) / 2 + 1 = 1025
    // samples each.
    std::int64_t width = std::int64_t{o.parameters.width} + (o.repeatEdges ? 1 : 0);
    std::int64_t height = std::int64_t{o.parameters.height} + (o.repeatEdges ? 1 : 0);
    if (o.tiles) {
      const TileSide across = tileSide(width, o.tiles->columns, "width");
      if (!across.problem.empty()) return UsageError{"--tiles: " + across.problem};
      const TileSide down = tileSide(height, o.tiles->rows, "height");
      if (!down.problem.empty()) return UsageError{"--tiles: " + down.problem};
      width = across.side;
      height = down.side;
    }
    if (o.target) {
      // With tiles, the two sizes now hold one tile's side, since each tile is imported as its own
      // map.
      if (auto problem = checkEngineSize(*o.target, width, height)) {
        return UsageError{"--target: " + *problem + (o.tiles ? " (the size of each tile)" : "")};
      }
    }
  }
  // The erosion's parameters shape an erosion.
  for (const ErosionNumber& number : kErosionNumbers) {
    const std::string_view option = number.option;
    // Waits until the metadata has been read, because the steps may come from there.
    if (given(option) && o.erosion.steps == 0) {
      return UsageError{std::string(option) + " shapes the erosion, and this run does not erode: give --erode STEPS"};
    }
  }
  // Multiplied in 64 bits, where two 32-bit sides cannot overflow. 65535 x 65535 gives 4294836225
  // and passes; 65536 x 65536 gives 4294967296 and is refused.
  if ((o.erosion.steps > 0 || o.flowMap) &&
      std::uint64_t(std::max(o.parameters.width, 0)) * std::uint64_t(std::max(o.parameters.height, 0)) >=
          std::numeric_limits<std::uint32_t>::max()) {
    return UsageError{std::string(o.erosion.steps > 0 ? "--erode" : "--flow-map") +
                      " routes the drainage of maps below 4294967295 nodes, and " +
                      std::to_string(o.parameters.width) + " x " + std::to_string(o.parameters.height) + " is not"};
  }
  // An option that no output of the run can carry is a mistake, not a no-op.
  const FormatRow& written = formatRow(o.format);
  // Records that the run has a place on the ground. The local `placed` below answers another
  // question: whether the chosen format, with its companion files, can carry one.
  if (given("--epsg") || given("--origin") || given("--cell-size")) o.placed = true;
  // GeoTIFF's keys, the ENVI header, or a world file and .aux.xml.
  const bool placed = written.placedInFile || (written.headerless && o.enviHeader) || !written.worldFile.empty();
  const bool engineSettings = o.target && o.heightScale;
  const std::string outputs = "OUTPUT " + quoted(o.parameters.outputFile) + " is " + std::string(written.name);
  const std::string carriers = "GeoTIFF (tiff32, tiff16) carries it, a world file and .aux.xml beside png8, png16 "
                               "and pgm16, the ENVI header (--header) beside raw8, r16 and r32, and --metadata";
  // Goes over typed options only, so a place or height range that merely came along from --config
  // does not stop a run whose format cannot hold it.
  for (const auto& [row, value] : parse.given) {
    const std::string_view name = row->name;
    if ((name == "--epsg" || name == "--origin") && !placed && !o.metadata) {
      return UsageError{std::string(name) + " places the map on the ground, and no output of this run carries a "
                        "place: " + outputs + "; " + carriers};
    }
    // The erosion works in metres over the height range, cells --cell-size apart.
    const bool erodes = o.erosion.steps > 0;
    // The cell size has more uses than a place: erosion computes with it, and the engine settings
    // printed for --target with --height-range include it. Either makes the option meaningful
    // without a file that carries it.
    if (name == "--cell-size" && !placed && !o.metadata && !engineSettings && !erodes) {
      return UsageError{"--cell-size sets the spacing of the nodes on the ground, and no output of this run "
                        "carries it: " + outputs + "; " + carriers + ", and the settings that --target prints "
                        "with --height-range"};
    }
    const bool storesHeights = written.levels == 0.0 || o.format == HeightmapFormat::tiff16 ||
                               (written.headerless && o.enviHeader);
    // Asks for one use among five: the file's samples, the ENVI header, the metadata, the engine
    // target or the erosion. Only when none of them applies is the option refused.
    if (name == "--height-range" && !storesHeights && !o.metadata && !o.target && !erodes) {
      return UsageError{"--height-range gives the heights in metres, and no output of this run carries them: " +
                        outputs + "; r32, tiff32, tiff16 and exr store them, --header gives raw8 and r16 their "
                        "scale, and --metadata and --target record them"};
    }
  }
  // Tests o.placed rather than the typed options, so a run placed by its metadata is covered too.
  if (o.placed && o.parameters.outputFile == "-" && !written.worldFile.empty()) {
    return UsageError{"OUTPUT '-' is standard output, and the world file that places a " +
                      std::string(written.name) + " needs a file name to write beside; give OUTPUT a name"};
  }
  if (o.epsg) {
    const std::string code = std::to_string(*o.epsg);
    // Looked up for a code from either the command line or the metadata, and late, so simpler
    // mistakes are reported first.
    const auto crs = crsFromEpsg(*o.epsg);
    if (const auto* problem = std::get_if<std::string>(&crs)) return UsageError{"--epsg " + code + ": " + *problem};
    const Crs& found = std::get<Crs>(crs);
    // NODE_DISTANCE would otherwise serve as the spacing, and its 10 metres would be read as 10
    // degrees. This refusal also guarantees that the cell size dereferenced below exists.
    if (found.geographic && !o.cellSize) {
      return UsageError{"--epsg " + code + " (" + found.name + ") is a geographic CRS, whose cells are in "
                        "degrees: give --cell-size in degrees (NODE_DISTANCE is in metres)"};
    }
    // Rows go south from the origin's latitude; the last row's must be one.
    const double rows = static_cast<double>(std::max(o.parameters.height, 1) - 1 + (o.repeatEdges ? 1 : 0));
    // The latitude of the last row's centre. With the origin at 90 and cells of 1 degree, 181 rows
    // end at 90 - 180 = -90 and pass, while 182 rows end at -91 and are refused.
    const double south = found.geographic ? o.originY - *o.cellSize * rows : 0.0;
    if (found.geographic && (o.originY > 90.0 || south < -90.0)) {
      return UsageError{"--origin and --cell-size put the rows of the map from latitude " +
                        shortestText(o.originY) + " to " + shortestText(south) + ", beyond the poles (90 to -90) "
                        "of --epsg " + code + " (" + found.name + ")"};
    }
  }
  // Needs the settled format, so it cannot be done while the options are walked: --header may come
  // before the OUTPUT or --format that decides it.
  for (const auto& [row, value] : parse.given) {
    if (row->formats == OptionFormats::headerless && !formatRow(o.format).headerless) {
      return UsageError{std::string(row->name) + " applies to raw8, r16 and r32 files, not to " +
                        std::string(formatName(o.format))};
    }
  }
  return command;
}

}  // namespace morvane
