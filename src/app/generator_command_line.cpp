#include "app/generator_command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/conversions.hpp"
#include "app/run_config.hpp"
#include "base/text.hpp"

namespace morvane {

struct OptionParse {
  GeneratorCommand& command;
  bool help = false;
  std::vector<std::pair<const OptionRow*, std::string_view>> given;  // with their values
  // The words of the named parameters, by their place on the command line
  // (3 ITERATIONS for --passes, 4 SEED for --seed, ...).
  std::array<std::optional<std::string_view>, 11> named;
  std::optional<std::string_view> config;  // --config FILE
};

namespace {

using Problem = std::optional<std::string>;

constexpr std::array<std::string_view, 11> kPositionalNames{
    "OUTPUT", "WIDTH",      "HEIGHT",   "ITERATIONS", "SEED",         "MIN",
    "MAX",    "VISCOSITY", "WAVE_SPEED", "TIMESTEP",  "NODE_DISTANCE"};
constexpr std::size_t kRequired = 4;

// The option each positional parameter is in the option table and the
// run's options: OUTPUT, WIDTH and HEIGHT have none of their own.
constexpr std::array<std::string_view, 11> kParameterOptions{
    "OUTPUT", "WIDTH", "HEIGHT", "--passes", "--seed", "--min", "--max", "--viscosity", "--wave-speed", "--timestep",
    "--node-distance"};

// A number the run's checks then take or refuse: NaN for a word that is
// not one, so that the message names the word as given.
double realOf(std::string_view word) {
  return isRealWord(word) ? convertRealToDouble(word) : std::numeric_limits<double>::quiet_NaN();
}

// "A,B" as two numbers, NaN for either that is not one.
std::pair<double, double> pairOf(std::string_view value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return {realOf(""), realOf("")};
  return {realOf(value.substr(0, comma)), realOf(value.substr(comma + 1))};
}

// A whole number without a sign of its own ("+5" is not one); 0, which
// every count refuses, for any other word.
std::int64_t countOf(std::string_view word) {
  const std::optional<std::int64_t> n = integerWord(word);
  if (!n || word.front() == '+') return 0;
  return *n;
}

// Digits only, for --threads ("-2" and "+2" are not a count of threads).
std::int64_t digitsOf(std::string_view word) {
  std::int64_t value = 0;
  const char* end = word.data() + word.size();
  const auto [stop, error] = std::from_chars(word.data(), end, value);
  if (word.empty() || word.front() == '-' || error != std::errc() || stop != end) return 0;
  return value;
}

RunOptions& options(OptionParse& s) { return s.command.options; }

Problem takeConfig(OptionParse& s, std::string_view value) {
  s.config = value;
  return std::nullopt;
}

Problem takeFeatureSize(OptionParse& s, std::string_view value) {
  options(s).featureSize = realOf(value);
  return std::nullopt;
}

template <std::size_t Place>
Problem takeParameter(OptionParse& s, std::string_view value) {
  s.named[Place] = value;
  return std::nullopt;
}

Problem takeFormat(OptionParse& s, std::string_view value) {
  options(s).format = std::string(value);
  return std::nullopt;
}

Problem takeCellSize(OptionParse& s, std::string_view value) {
  options(s).cellSize = realOf(value);
  return std::nullopt;
}

Problem takeOrigin(OptionParse& s, std::string_view value) {
  options(s).origin = pairOf(value);
  return std::nullopt;
}

Problem takeEpsg(OptionParse& s, std::string_view value) {
  const std::optional<std::int64_t> code = integerWord(value);
  options(s).epsg = code && value.front() != '+' && value.front() != '-' ? *code : 0;
  return std::nullopt;
}

Problem takeHeightRange(OptionParse& s, std::string_view value) {
  options(s).heightRange = pairOf(value);
  return std::nullopt;
}

Problem takeTiles(OptionParse& s, std::string_view value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) {
    options(s).tiles = std::pair<std::int64_t, std::int64_t>{0, 0};
  } else {
    options(s).tiles = std::pair{countOf(value.substr(0, comma)), countOf(value.substr(comma + 1))};
  }
  return std::nullopt;
}

Problem takeTarget(OptionParse& s, std::string_view value) {
  options(s).target = std::string(value);
  return std::nullopt;
}

Problem takePreview(OptionParse& s, std::string_view value) {
  options(s).preview = std::string(value);
  return std::nullopt;
}

// A switch: the option sets its flag.
template <bool RunOptions::*Flag>
Problem takeSwitch(OptionParse& s, std::string_view) {
  options(s).*Flag = true;
  return std::nullopt;
}

Problem takeEdge(OptionParse& s, std::string_view value) {
  options(s).edge = std::string(value);
  // --edge wrap is the wrap.
  if (value == "wrap") options(s).wrap = true;
  return std::nullopt;
}

Problem takeErode(OptionParse& s, std::string_view value) {
  options(s).erosionSteps = countOf(value);
  return std::nullopt;
}

template <double ErosionParameters::*Field>
Problem takeErosionNumber(OptionParse& s, std::string_view value) {
  options(s).erosion.*Field = realOf(value);
  return std::nullopt;
}

Problem takeFlowMap(OptionParse& s, std::string_view value) {
  options(s).flowMap = std::string(value);
  return std::nullopt;
}

Problem takeThreads(OptionParse& s, std::string_view value) {
  options(s).threads = digitsOf(value);
  return std::nullopt;
}

Problem takeHelp(OptionParse& s, std::string_view) {
  s.help = true;
  return std::nullopt;
}

Problem takeVersion(OptionParse& s, std::string_view) {
  s.command.request = GeneratorRequest::version;
  return std::nullopt;
}

Problem takeListFormats(OptionParse& s, std::string_view) {
  if (s.command.request != GeneratorRequest::version) s.command.request = GeneratorRequest::listFormats;
  return std::nullopt;
}

constexpr OptionRow kOptions[] = {
    {"--passes", "", "N", "ITERATIONS: the solver's passes (then ITERATIONS is left out)", false, takeParameter<3>},
    {"--config", "", "FILE",
     "make a run again from its metadata (OUTPUT.json): what the\n"
     "command line does not give comes from FILE",
     false, takeConfig},
    {"--feature-size", "", "L",
     "the passes for features of about L nodes (the correlation\n"
     "length along rows), 8 to an eighth of the shorter side;\n"
     "then ITERATIONS is left out",
     false, takeFeatureSize},
    {"--seed", "", "N|random",
     "SEED; 'random' draws one from the system, tells it and\n"
     "records it in the metadata",
     false, takeParameter<4>},
    {"--min", "", "H", "MIN: the lowest start height", false, takeParameter<5>},
    {"--max", "", "H", "MAX: the highest start height", false, takeParameter<6>},
    {"--viscosity", "", "V", "VISCOSITY: the damping", false, takeParameter<7>},
    {"--wave-speed", "", "C", "WAVE_SPEED", false, takeParameter<8>},
    {"--timestep", "", "T", "TIMESTEP: simulated time per pass", false, takeParameter<9>},
    {"--node-distance", "", "D", "NODE_DISTANCE: the spacing of the nodes", false,
     takeParameter<10>},
    {"--format", "", "FORMAT",
     "raw8, r16, png8, png16, pgm16, r32, tiff32, tiff16 or exr;\n"
     "by default from OUTPUT's extension: .raw .r8 .bin raw8,\n"
     ".r16 r16, .png png16, .pgm pgm16, .r32 r32 (32-bit float),\n"
     ".tif .tiff tiff32, .exr exr",
     false, takeFormat},
    {"--cell-size", "", "S",
     "the spacing of the nodes on the ground, in the CRS's units\n"
     "(degrees for a geographic one; default NODE_DISTANCE)",
     false, takeCellSize},
    {"--origin", "", "X,Y", "where the centre of node (0, 0) lies (default 0,0)", false,
     takeOrigin},
    {"--epsg", "", "CODE",
     "the CRS by its EPSG code, geographic or projected: in GeoTIFF's\n"
     "keys, the ENVI header, or a world file and .aux.xml beside a\n"
     "PNG or PGM",
     false, takeEpsg},
    {"--height-range", "", "LOW,HIGH",
     "the heights in metres the map spans: r32 stores them, and\n"
     "the ENVI header gives raw8 and r16 their scale",
     false, takeHeightRange},
    {"--header", "", "", "also write an ENVI header, OUTPUT.hdr (raw8, r16 and r32)", false,
     takeSwitch<&RunOptions::enviHeader>},
    {"--metadata", "", "",
     "also write OUTPUT.json: size, sample type, byte order,\n"
     "height range and every parameter of the run",
     false, takeSwitch<&RunOptions::metadata>},
    {"--tiles", "", "C,R",
     "write C x R tiles, STEM_x{i}_y{j}.EXT, that share their edge\n"
     "samples: (WIDTH - 1) / C + 1 a side, which must divide exactly",
     true, takeTiles},
    {"--target", "", "unreal|unity", "refuse a map (or tile) size the engine cannot import", false, takeTarget},
    {"--preview", "", "FILE",
     "also write a shaded colour picture of the map, as PNG, at\n"
     "most 1024 pixels on its longer side",
     true, takePreview},
    {"--edge", "", "pinned|free|island|wrap",
     "pinned: the border held at 0 (the default); free: no border,\n"
     "the map cut from the middle of a larger one; island: the\n"
     "heights brought down to the lowest at the border, land\n"
     "surrounded by sea; wrap: as --wrap",
     false, takeEdge},
    {"--wrap", "", "", "a seamless map: periodic in both directions, no border", false,
     takeSwitch<&RunOptions::wrap>},
    {"--repeat-edges", "", "",
     "with --wrap, also repeat the first row and column at the end\n"
     "(WIDTH + 1 x HEIGHT + 1 samples, as engines take a tile)",
     true, takeSwitch<&RunOptions::repeatEdges>},
    {"--erode", "", "STEPS",
     "erode the map by STEPS steps of stream-power incision and\n"
     "hillslope diffusion, in metres over the height range (or 0 to\n"
     "1000 m) at --cell-size spacing",
     true, takeErode},
    {"--erosion-timestep", "", "YEARS", "years per erosion step (default 1000)", false,
     takeErosionNumber<&ErosionParameters::timestep>},
    {"--erodibility", "", "K", "K of dh/dt = -K A^m S^n (default 2e-5)", false,
     takeErosionNumber<&ErosionParameters::erodibility>},
    {"--area-exponent", "", "M", "m of the stream-power law (default 0.5)", false,
     takeErosionNumber<&ErosionParameters::areaExponent>},
    {"--slope-exponent", "", "N", "n of the stream-power law (default 1)", false,
     takeErosionNumber<&ErosionParameters::slopeExponent>},
    {"--diffusivity", "", "D", "hillslope diffusion, m^2 a year (default 0.01)", false,
     takeErosionNumber<&ErosionParameters::diffusivity>},
    {"--uplift", "", "U", "metres a year the land rises while eroding (default 0)", false,
     takeErosionNumber<&ErosionParameters::uplift>},
    {"--flow-map", "", "FILE",
     "also write the drainage area, log-scaled to 0..1, in the\n"
     "format FILE's extension names (a mask for texturing)",
     true, takeFlowMap},
    {"--threads", "", "N", "threads to use (default: every CPU this process may use)", false,
     takeThreads},
    {"--allow-unstable", "", "",
     "write a map that blew up (its nodes that are not finite as\n"
     "0) instead of failing",
     false, takeSwitch<&RunOptions::allowUnstable>},
    {"--strict", "", "", "every warning ends the run as an error, before any file", false,
     takeSwitch<&RunOptions::strict>},
    {"--fsync", "", "", "sync each output to the disk before it replaces its file", false,
     takeSwitch<&RunOptions::sync>},
    {"--quiet", "-q", "", "no progress (it is shown only on a terminal)", false,
     takeSwitch<&RunOptions::quiet>},
    {"--help", "-h", "", "print this text and exit", false, takeHelp},
    {"--version", "-V", "", "print the version and exit", false, takeVersion},
    {"--list-formats", "", "", "print the formats, their extensions and samples, and exit", false, takeListFormats},
    {"--", "", "", "end of options (for an OUTPUT that begins with '-')", false, nullptr},
};

}  // namespace

std::span<const OptionRow> generatorOptionTable() { return kOptions; }

namespace {

// A parameter's word and what to call it in a message: the positional
// name ("SEED"), the option that gave it ("--seed"), or the key of the
// config that did.
struct ParameterWord {
  std::string_view word;
  std::string label;
  bool fromConfig = false;
};
using ParameterWords = std::array<std::optional<ParameterWord>, kPositionalNames.size()>;

// A whole number: its value, or, beyond 64 bits, the end of the range on
// the side of its sign (which every size refuses).
std::optional<std::int64_t> wholeNumber(std::string_view word) {
  if (const auto value = integerWord(word)) return value;
  if (isRealWord(word) && word.find_first_of(".eEdD") == std::string_view::npos) {
    return word.front() == '-' ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return std::nullopt;
}

// The parameters' words as numbers, each a word of morvane's notation;
// their ranges are the run's checks.
std::optional<UsageError> readParameters(const ParameterWords& words, RunOptions& o) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (!words[k]) continue;
    o.given[std::string(kParameterOptions[k])] = GivenAs{words[k]->label, std::string(words[k]->word),
                                                         words[k]->fromConfig};
  }
  o.parameters.outputFile = std::string(words[0]->word);
  std::int64_t* const sizes[] = {&o.width, &o.height};
  for (std::size_t k = 1; k <= 3; ++k) {
    if (!words[k]) continue;
    const auto value = wholeNumber(words[k]->word);
    if (!value) return UsageError{words[k]->label + " must be a whole number, not " + quoted(words[k]->word)};
    if (k < 3) {
      *sizes[k - 1] = *value;
    } else {
      o.passes = *value;
    }
  }
  if (const auto& seed = words[4]) {
    const std::optional<std::int64_t> value = integerWord(seed->word);
    if (seed->label == "--seed" && seed->word == "random") {
      o.randomSeed = true;
    } else if (!value) {
      return UsageError{seed->label + " must be a whole number of at most 64 bits" +
                        (seed->label == "--seed" ? " or 'random'" : "") + ", not " + quoted(seed->word)};
    } else {
      o.seed = *value;
    }
  }
  float* const reals[] = {&o.parameters.minInitialHeight, &o.parameters.maxInitialHeight, &o.parameters.viscosity,
                          &o.parameters.waveSpeed,        &o.parameters.timestep,         &o.parameters.nodeDistance};
  for (std::size_t k = 0; k < std::size(reals); ++k) {
    const auto& given = words[5 + k];
    if (!given) continue;
    if (!isRealWord(given->word)) return UsageError{given->label + " must be a number, not " + quoted(given->word)};
    *reals[k] = convertReal(given->word);
  }
  return std::nullopt;
}

bool isOption(std::string_view word) {
  const std::string_view name = word.substr(0, word.starts_with("--") ? word.find('=') : word.npos);
  return std::any_of(std::begin(kOptions), std::end(kOptions), [&](const OptionRow& row) {
    return row.apply != nullptr && (name == row.name || (!row.shortName.empty() && name == row.shortName));
  });
}

}  // namespace

std::variant<GeneratorCommand, UsageError> parseGeneratorCommandLine(
    std::span<const std::string_view> arguments, const ConfigReader& readConfig) {
  GeneratorCommand command;
  RunOptions& o = command.options;
  OptionParse parse{command, false, {}, {}, std::nullopt};
  std::vector<std::string_view> positional;
  std::optional<UsageError> firstError;
  bool optionsEnded = false;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view a = arguments[i];
    if (optionsEnded || a.size() < 2 || a.front() != '-' || isRealWord(a)) {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t equals = a.starts_with("--") ? a.find('=') : std::string_view::npos;
    const std::string_view name = a.substr(0, equals);
    const OptionRow* known = nullptr;
    for (const OptionRow& row : kOptions) {
      if (row.apply != nullptr && (name == row.name || (!row.shortName.empty() && name == row.shortName))) {
        known = &row;
      }
    }
    const bool takesValue = known != nullptr && !known->value.empty();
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
        if (isOption(next) && !isRealWord(next)) {
          if (!firstError) {
            firstError = UsageError{std::string(known->name) + " needs a value, and the word after it, " +
                                    quoted(next) + ", is an option"};
          }
          continue;
        }
        value = arguments[++i];
      } else {
        if (!firstError) firstError = UsageError{std::string(known->name) + " needs a value"};
        continue;
      }
    }
    const Problem problem = known->apply(parse, value);
    if (parse.help) {
      command.request = GeneratorRequest::help;
      return command;
    }
    if (problem && !firstError) firstError = UsageError{*problem};
    for (const auto& [row, earlier] : parse.given) {
      if (row != known || firstError) continue;
      firstError = UsageError{std::string(known->name) + " is given twice" +
                              (takesValue ? " (" + quoted(earlier) + ", then " + quoted(value) + ")" : "") +
                              "; give it once"};
    }
    parse.given.emplace_back(known, value);
    o.given[std::string(known->name)] = GivenAs{std::string(known->name), std::string(value)};
  }
  if (command.request == GeneratorRequest::version || command.request == GeneratorRequest::listFormats) {
    return command;
  }
  if (firstError) return *firstError;

  // Each parameter given once: by its place, or by its option.
  ParameterWords words;
  for (std::size_t k = 0; k < kPositionalNames.size(); ++k) {
    const bool byPlace = k < positional.size();
    if (byPlace && parse.named[k]) {
      return UsageError{std::string(kParameterOptions[k]) + " " + quoted(*parse.named[k]) + " and " +
                        std::string(kPositionalNames[k]) + " " + quoted(positional[k]) +
                        " both give the same parameter; give one of them"};
    }
    if (byPlace) words[k] = ParameterWord{positional[k], std::string(kPositionalNames[k])};
    if (parse.named[k]) words[k] = ParameterWord{*parse.named[k], std::string(kParameterOptions[k])};
  }
  // What the command line leaves out, from the metadata of another run.
  ConfigParameters fromConfig;
  if (parse.config) {
    const std::string path(*parse.config);
    std::array<bool, 11> have{};
    for (std::size_t k = 0; k < words.size(); ++k) have[k] = words[k].has_value();
    // The feature size sets the passes.
    if (o.featureSize) have[3] = true;
    auto read = readRunConfig(path, readConfig, have, o);
    if (auto* error = std::get_if<UsageError>(&read)) return std::move(*error);
    fromConfig = std::move(std::get<ConfigParameters>(read));
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (!words[k] && fromConfig.words[k]) words[k] = ParameterWord{*fromConfig.words[k], fromConfig.labels[k], true};
    }
  }
  for (std::size_t k = 0; k < kRequired; ++k) {
    if (k == 3 && o.featureSize) continue;  // found from the feature size
    if (words[k]) continue;
    // An option's value may have taken the word that was meant for OUTPUT.
    if (auto error = checkOptionValues(o)) return std::move(*error);
    return UsageError{"missing positional argument " + std::string(kPositionalNames[k])};
  }
  if (positional.size() > kPositionalNames.size()) {
    return UsageError{"too many arguments: " + quoted(positional[kPositionalNames.size()]) +
                      " follows NODE_DISTANCE"};
  }
  if (auto error = readParameters(words, o)) return *error;
  return command;
}

}  // namespace morvane
