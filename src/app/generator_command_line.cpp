#include "app/generator_command_line.hpp"

#include <morvane/envi_header.hpp>

#include <array>
#include <cctype>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/conversions.hpp"

namespace morvane {
namespace {

constexpr std::array<std::string_view, 11> kPositionalNames{
    "OUTPUT", "WIDTH",      "HEIGHT",   "ITERATIONS", "SEED",         "MIN",
    "MAX",    "VISCOSITY", "WAVE_SPEED", "TIMESTEP",  "NODE_DISTANCE"};
constexpr std::size_t kRequired = 4;
constexpr std::int64_t kMaxTilesPerSide = 64;

struct Extension {
  std::string_view name;  // without the dot, lower case
  HeightmapFormat format;
};

constexpr std::array<Extension, 10> kExtensions{{
    {"raw", HeightmapFormat::raw8},
    {"r8", HeightmapFormat::raw8},
    {"bin", HeightmapFormat::raw8},
    {"r16", HeightmapFormat::r16},
    {"png", HeightmapFormat::png16},
    {"pgm", HeightmapFormat::pgm16},
    {"r32", HeightmapFormat::r32},
    {"tif", HeightmapFormat::tiff32},
    {"tiff", HeightmapFormat::tiff32},
    {"exr", HeightmapFormat::exr},
}};

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string knownExtensions() {
  std::string list;
  for (const Extension& e : kExtensions) {
    if (!list.empty()) list += ", ";
    list += '.';
    list += e.name;
    list += " (";
    list += formatName(e.format);
    list += ')';
  }
  return list;
}

// A whole number from 1 to kMaxThreads, digits only.
std::optional<int> parseThreadCount(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || text.front() == '-' || error != std::errc() || stop != end || value < 1 ||
      value > kMaxThreads) {
    return std::nullopt;
  }
  return value;
}

struct KnownOption {
  std::string_view name;
  std::string_view shortName;  // empty: none
  bool takesValue;
};

constexpr std::array<KnownOption, 16> kOptions{{
    {"--cell-size", "", true},
    {"--origin", "", true},
    {"--epsg", "", true},
    {"--tiles", "", true},
    {"--target", "", true},
    {"--metadata", "", false},
    {"--height-range", "", true},
    {"--wrap", "", false},
    {"--repeat-edges", "", false},
    {"--format", "", true},
    {"--header", "", false},
    {"--preview", "", true},
    {"--threads", "", true},
    {"--quiet", "-q", false},
    {"--help", "-h", false},
    {"--version", "-V", false},
}};

// A whole number in [low, high] for the positional argument `name`.
std::variant<std::int64_t, UsageError> boundedInteger(std::string_view word, std::string_view name,
                                                      std::int64_t low, std::int64_t high) {
  std::optional<std::int64_t> value = integerWord(word);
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

std::optional<UsageError> readPositional(std::span<const std::string_view> words,
                                         GenerationParameters& p) {
  constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
  p.outputFile = std::string(words[0]);
  if (p.outputFile.empty()) return UsageError{"OUTPUT must not be empty"};
  std::int32_t* const sizes[] = {&p.width, &p.height, &p.iterations};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::int64_t low = k < 2 ? 1 : 0;
    auto value = boundedInteger(words[k + 1], kPositionalNames[k + 1], low, kInt32Max);
    if (auto* error = std::get_if<UsageError>(&value)) return *error;
    *sizes[k] = static_cast<std::int32_t>(std::get<std::int64_t>(value));
  }
  if (words.size() > 4) {
    const std::optional<std::int64_t> seed = integerWord(words[4]);
    if (!seed) {
      return UsageError{"SEED must be a whole number of at most 64 bits, not " + quoted(words[4])};
    }
    // Reduced modulo 2^32, as morvane reduces every seed it reads.
    p.seed = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*seed)));
  }
  float* const reals[] = {&p.minInitialHeight, &p.maxInitialHeight, &p.viscosity,
                          &p.waveSpeed,        &p.timestep,         &p.nodeDistance};
  for (std::size_t k = 0; k < std::size(reals) && 5 + k < words.size(); ++k) {
    const std::string_view word = words[5 + k];
    if (!isRealWord(word)) {
      return UsageError{std::string(kPositionalNames[5 + k]) + " must be a number, not " +
                        quoted(word)};
    }
    *reals[k] = convertReal(word);
  }
  return std::nullopt;
}

// "A,B": two finite numbers in morvane's notation.
std::optional<std::pair<double, double>> finitePair(std::string_view value) {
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

// Built by appending: "'" + std::string(text) trips a false -Wrestrict in g++ 12.
std::string quoted(std::string_view text) {
  std::string q;
  q.reserve(text.size() + 2);
  q += '\'';
  q += text;
  q += '\'';
  return q;
}

HeightmapOptions heightmapOptions(const GeneratorOptions& options) {
  HeightmapOptions h;
  h.heights = options.heightScale;
  h.cellSize = options.cellSize.value_or(options.parameters.nodeDistance);
  h.originX = options.originX;
  h.originY = options.originY;
  h.epsg = options.epsg;
  return h;
}

std::int64_t fileWidth(const GeneratorOptions& o) {
  return std::int64_t{o.parameters.width} + (o.repeatEdges ? 1 : 0);
}

std::int64_t fileHeight(const GeneratorOptions& o) {
  return std::int64_t{o.parameters.height} + (o.repeatEdges ? 1 : 0);
}

std::optional<HeightmapFormat> formatFromExtension(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = file.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string extension = lowerCase(file.substr(dot + 1));
  for (const Extension& e : kExtensions) {
    if (e.name == extension) return e.format;
  }
  return std::nullopt;
}

const std::string_view kGeneratorHelpText =
    "Usage: morvane-gen [options] OUTPUT WIDTH HEIGHT ITERATIONS [SEED] [MIN] [MAX]\n"
    "                   [VISCOSITY] [WAVE_SPEED] [TIMESTEP] [NODE_DISTANCE]\n"
    "\n"
    "Generates the same heightmap as morvane for the same arguments and writes it\n"
    "in a format that engines and GIS tools import.\n"
    "\n"
    "Options (anywhere on the line):\n"
    "  --format FORMAT  raw8, r16, png8, png16, pgm16, r32, tiff32, tiff16 or exr;\n"
    "                   by default from OUTPUT's extension: .raw .r8 .bin raw8,\n"
    "                   .r16 r16, .png png16, .pgm pgm16, .r32 r32 (32-bit float),\n"
    "                   .tif .tiff tiff32, .exr exr\n"
    "  --cell-size S    GeoTIFF: metres between nodes (default NODE_DISTANCE)\n"
    "  --origin X,Y     GeoTIFF: where the centre of node (0, 0) lies (default 0,0)\n"
    "  --epsg CODE      GeoTIFF: the projected CRS, by its EPSG code\n"
    "  --height-range LOW,HIGH\n"
    "                   the heights in metres the map spans: r32 stores them, and\n"
    "                   the ENVI header gives raw8 and r16 their scale\n"
    "  --header         also write an ENVI header, OUTPUT.hdr (raw8, r16 and r32)\n"
    "  --metadata       also write OUTPUT.json: size, sample type, byte order,\n"
    "                   height range and every parameter of the run\n"
    "  --tiles C,R      write C x R tiles, STEM_x{i}_y{j}.EXT, that share their edge\n"
    "                   samples: (WIDTH - 1) / C + 1 a side, which must divide exactly\n"
    "  --target unreal|unity\n"
    "                   refuse a map (or tile) size the engine cannot import\n"
    "  --preview FILE   also write a shaded colour picture of the map, as PNG, at\n"
    "                   most 1024 pixels on its longer side\n"
    "  --wrap           a seamless map: periodic in both directions, no border\n"
    "  --repeat-edges   with --wrap, also repeat the first row and column at the end\n"
    "                   (WIDTH + 1 x HEIGHT + 1 samples, as engines take a tile)\n"
    "  --threads N      threads to use (default: every CPU this process may use)\n"
    "  -q, --quiet      no progress (it is shown only on a terminal)\n"
    "  -h, --help       print this text and exit\n"
    "  -V, --version    print the version and exit\n"
    "  --               end of options (for an OUTPUT that begins with '-')\n"
    "\n"
    "Numbers are whole words in morvane's notation (-500, .5, 1e3, 1d3; the\n"
    "decimal point is '.'). WIDTH and HEIGHT are at least 1, ITERATIONS at\n"
    "least 0. Defaults: SEED none (the same as 1), MIN -500, MAX 500,\n"
    "VISCOSITY 100, WAVE_SPEED 100, TIMESTEP 0.033, NODE_DISTANCE 10.\n"
    "Outputs replace their files only when the whole run has succeeded.\n"
    "\n"
    "Exit status: 0 on success, 1 when the run fails, 2 for a usage error.\n";

std::variant<GeneratorCommand, UsageError> parseGeneratorCommandLine(
    std::span<const std::string_view> arguments) {
  GeneratorCommand command;
  GeneratorOptions& o = command.options;
  std::optional<HeightmapFormat> format;
  std::vector<std::string_view> positional;
  std::optional<UsageError> firstError;
  bool optionsEnded = false;
  bool wrap = false;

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
    const KnownOption* known = nullptr;
    for (const KnownOption& s : kOptions) {
      if (name == s.name || (!s.shortName.empty() && name == s.shortName)) known = &s;
    }
    if (known == nullptr || (!known->takesValue && equals != std::string_view::npos)) {
      if (!firstError) firstError = UsageError{"unknown option " + quoted(a)};
      continue;
    }
    std::string_view value;
    if (known->takesValue) {
      if (equals != std::string_view::npos) {
        value = a.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        if (!firstError) firstError = UsageError{std::string(known->name) + " needs a value"};
        continue;
      }
    }
    const std::string_view option = known->name;
    if (option == "--help") {
      command.request = GeneratorRequest::help;
      return command;
    }
    if (option == "--version") {
      command.request = GeneratorRequest::version;
    } else if (option == "--header") {
      o.enviHeader = true;
    } else if (option == "--quiet") {
      o.quiet = true;
    } else if (option == "--cell-size") {
      const double size = isRealWord(value) ? convertRealToDouble(value) : 0.0;
      if (std::isfinite(size) && size > 0) {
        o.cellSize = size;
      } else if (!firstError) {
        firstError = UsageError{"--cell-size needs a number of metres above 0, not " + quoted(value)};
      }
    } else if (option == "--origin") {
      if (const auto origin = finitePair(value)) {
        o.originX = origin->first;
        o.originY = origin->second;
      } else if (!firstError) {
        firstError = UsageError{"--origin needs X,Y, two numbers, not " + quoted(value)};
      }
    } else if (option == "--epsg") {
      const std::optional<std::int64_t> code = integerWord(value);
      // GeoTIFF stores the code of a projected CRS in a 16-bit key.
      if (code && *code >= 1024 && *code <= 32766 && value.front() != '+' && value.front() != '-') {
        o.epsg = static_cast<int>(*code);
      } else if (!firstError) {
        firstError = UsageError{"--epsg needs the code of a projected CRS, 1024 to 32766, not " + quoted(value)};
      }
    } else if (option == "--tiles") {
      const std::size_t comma = value.find(',');
      const auto count = [](std::string_view word) -> std::optional<std::int32_t> {
        const std::optional<std::int64_t> n = integerWord(word);
        if (!n || *n < 1 || *n > kMaxTilesPerSide || word.front() == '+') return std::nullopt;
        return static_cast<std::int32_t>(*n);
      };
      const auto columns = comma == std::string_view::npos ? std::nullopt : count(value.substr(0, comma));
      const auto rows = comma == std::string_view::npos ? std::nullopt : count(value.substr(comma + 1));
      if (columns && rows) {
        o.tiles = TileGrid{*columns, *rows};
      } else if (!firstError) {
        firstError = UsageError{"--tiles needs COLUMNS,ROWS, whole numbers from 1 to " +
                                std::to_string(kMaxTilesPerSide) + ", not " + quoted(value)};
      }
    } else if (option == "--target") {
      o.target = engineTargetFromName(value);
      if (!o.target && !firstError) {
        firstError = UsageError{"--target does not know " + quoted(value) + " (use unreal or unity)"};
      }
    } else if (option == "--metadata") {
      o.metadata = true;
    } else if (option == "--wrap") {
      wrap = true;
    } else if (option == "--repeat-edges") {
      o.repeatEdges = true;
    } else if (option == "--format") {
      format = formatFromName(value);
      if (!format && !firstError) {
        firstError = UsageError{"--format does not know " + quoted(value) +
                                " (use raw8, r16, png8, png16, pgm16, r32, tiff32, tiff16 or exr)"};
      }
    } else if (option == "--preview") {
      if (value.empty() && !firstError) firstError = UsageError{"--preview needs a file name"};
      o.preview = std::string(value);
    } else if (option == "--height-range") {
      const auto range = finitePair(value);
      if (range && range->first < range->second) {
        o.heightScale = HeightScale{range->first, range->second};
      } else if (!firstError) {
        firstError = UsageError{"--height-range needs LOW,HIGH, two numbers with LOW below HIGH, not " +
                                quoted(value)};
      }
    } else if (option == "--threads") {
      o.threads = parseThreadCount(value);
      if (!o.threads && !firstError) {
        firstError = UsageError{"--threads needs a whole number from 1 to " +
                                std::to_string(kMaxThreads) + ", not " + quoted(value)};
      }
    }
  }
  if (command.request == GeneratorRequest::version) return command;
  if (firstError) return *firstError;

  if (positional.size() < kRequired) {
    return UsageError{"missing positional argument " + std::string(kPositionalNames[positional.size()])};
  }
  if (positional.size() > kPositionalNames.size()) {
    return UsageError{"too many arguments: " + quoted(positional[kPositionalNames.size()]) +
                      " follows NODE_DISTANCE"};
  }
  if (auto error = readPositional(positional, o.parameters)) return *error;
  o.parameters.wrap = wrap;
  if (o.repeatEdges && !wrap) {
    return UsageError{"--repeat-edges closes a wrapped map; it needs --wrap"};
  }
  constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
  if (o.repeatEdges && (o.parameters.width == kLargest || o.parameters.height == kLargest)) {
    return UsageError{"--repeat-edges adds a row and a column: WIDTH and HEIGHT must be below " +
                      std::to_string(kLargest)};
  }

  if (format) {
    o.format = *format;
  } else if (const auto implied = formatFromExtension(o.parameters.outputFile)) {
    o.format = *implied;
  } else {
    return UsageError{"cannot tell the format of " + quoted(o.parameters.outputFile) +
                      ": give --format, or one of the extensions " + knownExtensions()};
  }
  if (o.tiles || o.target) {
    std::int64_t width = fileWidth(o);
    std::int64_t height = fileHeight(o);
    if (o.tiles) {
      const TileSide across = tileSide(width, o.tiles->columns, "width");
      if (!across.problem.empty()) return UsageError{"--tiles: " + across.problem};
      const TileSide down = tileSide(height, o.tiles->rows, "height");
      if (!down.problem.empty()) return UsageError{"--tiles: " + down.problem};
      width = across.side;
      height = down.side;
    }
    if (o.target) {
      if (auto problem = checkEngineSize(*o.target, width, height)) {
        return UsageError{"--target: " + *problem + (o.tiles ? " (the size of each tile)" : "")};
      }
    }
  }
  if (o.enviHeader && !isRawFormat(o.format)) {
    return UsageError{"--header applies to raw8, r16 and r32 files, not to " +
                      std::string(formatName(o.format))};
  }
  return command;
}

}  // namespace morvane
