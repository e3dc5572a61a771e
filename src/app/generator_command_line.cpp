#include "app/generator_command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "app/conversions.hpp"
#include "app/run_config.hpp"
#include "base/text.hpp"
#include "driver/octaves.hpp"
#include "driver/option_schema.hpp"

namespace morvane {

struct OptionParse {
  GeneratorCommand& command;
  bool help = false;
  std::vector<std::pair<const OptionRow*, std::string_view>> given;  // with their values
  // The words of the named parameters, by the place they name (ITERATIONS
  // for --passes, SEED for --seed, ...).
  ByPlace<std::optional<std::string_view>> named;
  std::optional<std::string_view> config;  // --config FILE
};

namespace {

using Problem = std::optional<std::string>;

// The name a positional parameter has in the schema and the run's options:
// its option's ("--seed"), or for OUTPUT, WIDTH and HEIGHT their own.
std::string placeOption(Place place) { return std::string(placeRow(place).name); }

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

// Only notes the path. The file is read after the walk, once it is known what the command line
// itself gives, so --config may stand anywhere on the line.
Problem takeConfig(OptionParse& s, std::string_view value) {
  s.config = value;
  return std::nullopt;
}

Problem takeFeatureSize(OptionParse& s, std::string_view value) {
  options(s).featureSize = realOf(value);
  return std::nullopt;
}

template <Place Named>
Problem takeParameter(OptionParse& s, std::string_view value) {
  s.named[Named] = value;
  return std::nullopt;
}

Problem takeOctaves(OptionParse& s, std::string_view value) {
  options(s).octaves = countOf(value);
  return std::nullopt;
}

Problem takeRoughness(OptionParse& s, std::string_view value) {
  options(s).roughness = realOf(value);
  return std::nullopt;
}

Problem takeWarp(OptionParse& s, std::string_view value) {
  options(s).warp = realOf(value);
  return std::nullopt;
}

Problem takeGrain(OptionParse& s, std::string_view value) {
  options(s).grain = pairOf(value);
  return std::nullopt;
}

Problem takeSeaLevel(OptionParse& s, std::string_view value) {
  options(s).seaLevel = realOf(value);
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

Problem takeProgress(OptionParse& s, std::string_view value) {
  options(s).progress = std::string(value);
  return std::nullopt;
}

Problem takeRouting(OptionParse& s, std::string_view value) {
  options(s).routing = std::string(value);
  return std::nullopt;
}

template <MaskKind Kind>
Problem takeMask(OptionParse& s, std::string_view value) {
  options(s).masks[Kind] = std::string(value);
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

// How the command line takes each option's value into the run's options:
// the schema's rows (driver/option_schema.hpp) by name, every option but
// "--", which ends them (a test holds the two to each other).
struct OptionTake {
  std::string_view name;
  Problem (*apply)(OptionParse& parse, std::string_view value);
};
constexpr OptionTake kTakes[] = {
    {"--passes", takeParameter<Place::iterations>},
    {"--config", takeConfig},
    {"--feature-size", takeFeatureSize},
    {"--octaves", takeOctaves},
    {"--roughness", takeRoughness},
    {"--warp", takeWarp},
    {"--grain", takeGrain},
    {"--seed", takeParameter<Place::seed>},
    {"--min", takeParameter<Place::min>},
    {"--max", takeParameter<Place::max>},
    {"--viscosity", takeParameter<Place::viscosity>},
    {"--wave-speed", takeParameter<Place::waveSpeed>},
    {"--timestep", takeParameter<Place::timestep>},
    {"--node-distance", takeParameter<Place::nodeDistance>},
    {"--format", takeFormat},
    {"--cell-size", takeCellSize},
    {"--origin", takeOrigin},
    {"--epsg", takeEpsg},
    {"--height-range", takeHeightRange},
    {"--header", takeSwitch<&RunOptions::enviHeader>},
    {"--metadata", takeSwitch<&RunOptions::metadata>},
    {"--tiles", takeTiles},
    {"--target", takeTarget},
    {"--preview", takePreview},
    {"--edge", takeEdge},
    {"--wrap", takeSwitch<&RunOptions::wrap>},
    {"--repeat-edges", takeSwitch<&RunOptions::repeatEdges>},
    {"--erode", takeErode},
    {"--erosion-timestep", takeErosionNumber<&ErosionParameters::timestep>},
    {"--erodibility", takeErosionNumber<&ErosionParameters::erodibility>},
    {"--area-exponent", takeErosionNumber<&ErosionParameters::areaExponent>},
    {"--slope-exponent", takeErosionNumber<&ErosionParameters::slopeExponent>},
    {"--diffusivity", takeErosionNumber<&ErosionParameters::diffusivity>},
    {"--uplift", takeErosionNumber<&ErosionParameters::uplift>},
    {"--routing", takeRouting},
    {"--sea-level", takeSeaLevel},
    {"--deposition", takeErosionNumber<&ErosionParameters::deposition>},
    {"--talus", takeErosionNumber<&ErosionParameters::talusAngle>},
    {"--channel-head", takeErosionNumber<&ErosionParameters::channelHead>},
    {"--flow-map", takeMask<MaskKind::flow>},
    {"--deposition-map", takeMask<MaskKind::deposition>},
    {"--wear-map", takeMask<MaskKind::wear>},
    {"--threads", takeThreads},
    {"--allow-unstable", takeSwitch<&RunOptions::allowUnstable>},
    {"--strict", takeSwitch<&RunOptions::strict>},
    {"--fsync", takeSwitch<&RunOptions::sync>},
    {"--quiet", takeSwitch<&RunOptions::quiet>},
    {"--progress", takeProgress},
    {"--help", takeHelp},
    {"--version", takeVersion},
    {"--list-formats", takeListFormats},
};

// The option a word names ("--format", "-q"), with how it is taken; null
// for a word that names none.
const OptionRow* knownOption(std::string_view name) {
  for (const OptionRow& row : commandLineOptions()) {
    if (row.name != "--" && (name == row.name || (!row.shortName.empty() && name == row.shortName))) return &row;
  }
  return nullptr;
}

Problem (*takerOf(const OptionRow& row))(OptionParse&, std::string_view) {
  for (const OptionTake& take : kTakes) {
    if (take.name == row.name) return take.apply;
  }
  return nullptr;
}

// A parameter's word and what to call it in a message: the positional
// name ("SEED"), the option that gave it ("--seed"), or the key of the
// config that did.
struct ParameterWord {
  std::string_view word;
  std::string label;
  bool fromConfig = false;
};
using ParameterWords = ByPlace<std::optional<ParameterWord>>;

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
  for (const Place place : kPlaces) {
    if (!words[place]) continue;
    o.given[placeOption(place)] = GivenAs{words[place]->label, std::string(words[place]->word),
                                          words[place]->fromConfig};
  }
  o.parameters.outputFile = std::string(words[Place::output]->word);
  for (const Place place : {Place::width, Place::height, Place::iterations}) {
    const auto& given = words[place];
    if (!given) continue;
    const auto value = wholeNumber(given->word);
    if (!value) return UsageError{given->label + " must be a whole number, not " + quoted(given->word)};
    if (place == Place::width) o.width = *value;
    if (place == Place::height) o.height = *value;
    if (place == Place::iterations) o.passes = *value;
  }
  if (const auto& seed = words[Place::seed]) {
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
  for (const RealParameter& real : kRealParameters) {
    const auto& given = words[real.place];
    if (!given) continue;
    if (!isRealWord(given->word)) return UsageError{given->label + " must be a number, not " + quoted(given->word)};
    o.parameters.*real.field = convertReal(given->word);
  }
  return std::nullopt;
}

// "; did you mean --feature-size?" for a misspelt option's name; for a
// switch given a value ("--header=yes"), that it takes none.
std::string nearestOption(std::string_view name, const OptionRow* known) {
  if (known != nullptr) return "; " + std::string(known->name) + " takes no value";
  std::vector<std::string_view> names;
  for (const OptionRow& row : commandLineOptions()) {
    if (row.name != "--" && row.name.starts_with("--")) names.push_back(row.name);
  }
  const std::string_view near = name.starts_with("--") ? nearestWord(name, names) : std::string_view();
  return near.empty() ? std::string() : "; did you mean " + std::string(near) + "?";
}

bool isOption(std::string_view word) {
  return knownOption(word.substr(0, word.starts_with("--") ? word.find('=') : word.npos)) != nullptr;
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
    const OptionRow* known = knownOption(name);
    const bool takesValue = known != nullptr && !known->value.empty();
    if (known == nullptr || (!takesValue && equals != std::string_view::npos)) {
      if (!firstError) firstError = UsageError{"unknown option " + quoted(a) + nearestOption(name, known)};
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
    const auto take = takerOf(*known);
    const Problem problem = take != nullptr ? take(parse, value) : Problem(std::string(known->name) + " is not taken here");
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
  for (std::size_t k = 0; k < kPlaceCount; ++k) {
    const Place place = kPlaces[k];
    const std::string name(placeName(place));
    const bool byPlace = k < positional.size();
    if (byPlace && parse.named[place]) {
      return UsageError{placeOption(place) + " " + quoted(*parse.named[place]) + " and " + name + " " +
                        quoted(positional[k]) + " both give the same parameter; give one of them"};
    }
    if (byPlace) words[place] = ParameterWord{positional[k], name};
    if (parse.named[place]) words[place] = ParameterWord{*parse.named[place], placeOption(place)};
  }
  // What the command line leaves out, from the metadata of another run; the
  // words point into it, so it lives as long as they do.
  ConfigParameters fromConfig;
  if (parse.config) {
    const std::string path(*parse.config);
    ByPlace<bool> have;
    for (const Place place : kPlaces) have[place] = words[place].has_value();
    // The feature size sets the passes.
    if (o.featureSize) have[Place::iterations] = true;
    auto read = readRunConfig(path, readConfig, have, o);
    if (auto* error = std::get_if<UsageError>(&read)) return std::move(*error);
    fromConfig = std::move(std::get<ConfigParameters>(read));
    for (const Place place : kPlaces) {
      if (!words[place] && fromConfig.words[place]) {
        words[place] = ParameterWord{*fromConfig.words[place], fromConfig.labels[place], true};
      }
    }
  }
  // "513 513 map.r16": the file to write given after the sizes.
  if (!positional.empty() && isRealWord(positional[0])) {
    const auto name = std::find_if(positional.begin() + 1, positional.end(),
                                   [](std::string_view w) { return !isRealWord(w); });
    if (name != positional.end()) {
      return UsageError{"OUTPUT comes first, then WIDTH and HEIGHT: give " + quoted(*name) + " before " +
                        quoted(positional[0])};
    }
  }
  for (std::size_t k = 0; k < kRequiredPlaces; ++k) {
    const Place place = kPlaces[k];
    if (place == Place::iterations && o.featureSize) continue;  // found from the feature size
    if (words[place]) continue;
    // A wrong value is the first thing to mend: an option's value may have
    // taken the word that was meant for OUTPUT.
    if (auto error = checkOptionValues(o)) return std::move(*error);
    if (place == Place::iterations && o.octaves.value_or(1) > 1) {
      return UsageError{"--octaves halves the first octave's feature size, and this run gives none: give "
                        "--feature-size L, or the passes that make it (ITERATIONS, or --passes N)"};
    }
    if (place == Place::iterations) {
      return UsageError{"missing positional argument ITERATIONS: give the passes after HEIGHT (or --passes N), "
                        "or the features' size in nodes with --feature-size L"};
    }
    return UsageError{"missing positional argument " + std::string(placeName(place))};
  }
  if (positional.size() > kPlaceCount) {
    return UsageError{"too many arguments: " + quoted(positional[kPlaceCount]) + " follows NODE_DISTANCE"};
  }
  if (auto error = readParameters(words, o)) return *error;
  return command;
}

}  // namespace morvane
