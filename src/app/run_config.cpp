#include "app/run_config.hpp"

#include <morvane/version.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/text.hpp"
#include "driver/metadata.hpp"
#include "export/formats.hpp"

namespace morvane {
namespace {

using Json = nlohmann::json;

// A run's metadata is a few kilobytes; a device or a wrong file is refused
// before it fills the memory.
constexpr std::size_t kLargestConfig = 1 << 20;
// The metadata nests three deep; anything far deeper is not one.
constexpr int kDeepestConfig = 64;

}  // namespace

std::variant<std::string, std::string> readConfigFile(const std::string& path) {
  using Read = std::variant<std::string, std::string>;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Read(std::in_place_index<1>, std::strerror(errno));
  std::string text;
  char buffer[1 << 14];
  for (std::size_t got; text.size() <= kLargestConfig && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text.append(buffer, got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return Read(std::in_place_index<1>, "a read failed");
  return Read(std::in_place_index<0>, std::move(text));
}

namespace {

// The deepest nesting of arrays and objects in a JSON text, outside its strings.
int nesting(const std::string& text) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (inString) {
      if (c == '\\') ++k;
      if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The keys of one config, each read with its type checked.
class ConfigKeys {
 public:
  ConfigKeys(const Json& root, std::string path) : root_(root), path_(std::move(path)) {}

  // "--config 'run.json': key", how a message names a key.
  std::string label(const std::string& key) const { return "--config " + quoted(path_) + ": " + key; }

  // What is wrong, naming the key: "<label> must be <what>, not <value>".
  UsageError wrong(const std::string& key, const Json& value, std::string_view what) const {
    std::string shown = value.dump();
    if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
    return UsageError{label(key) + " must be " + std::string(what) + ", not " + shown};
  }

  // The value at a dotted key ("erosion.steps"), or null when absent.
  const Json* at(const std::string& key) const {
    const Json* node = &root_;
    std::size_t begin = 0;
    for (;;) {
      const std::size_t dot = key.find('.', begin);
      const std::string part = key.substr(begin, dot - begin);
      if (!node->is_object()) return nullptr;
      const auto found = node->find(part);
      if (found == node->end()) return nullptr;
      node = &*found;
      if (dot == std::string::npos) return node;
      begin = dot + 1;
    }
  }

  // A key of a type, absent or null when `nullable`: its value, nothing
  // when absent, or what is wrong.
  template <typename T>
  std::optional<UsageError> read(const std::string& key, std::optional<T>& value) const {
    const Json* v = at(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
      if (!v->is_boolean()) return wrong(key, *v, "true or false");
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      if (!v->is_number_integer()) return wrong(key, *v, "a whole number");
    } else if constexpr (std::is_same_v<T, double>) {
      if (!v->is_number()) return wrong(key, *v, "a number");
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v->is_string()) return wrong(key, *v, "a string");
    }
    value = v->get<T>();
    return std::nullopt;
  }

  // An object, null or absent; what is wrong otherwise.
  std::optional<UsageError> object(const std::string& key, bool& present) const {
    const Json* v = at(key);
    present = v != nullptr && v->is_object();
    if (v != nullptr && !v->is_null() && !v->is_object()) return wrong(key, *v, "an object or null");
    return std::nullopt;
  }

  // The number at a key as the command line's word: the JSON text.
  std::optional<std::string> word(const std::string& key) const {
    const Json* v = at(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->dump();
  }

 private:
  const Json& root_;
  std::string path_;
};


// Where and why a text is not JSON: "line 3, column 7: unexpected '}'".
std::string parseFault(const std::string& text, const Json::parse_error& e) {
  // e.byte counts from 1 and is the character the parser stopped at.
  const std::size_t at = std::min<std::size_t>(e.byte, text.size() + 1);
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t k = 0; k + 1 < at; ++k) {
    if (text[k] == '\n') {
      ++line;
      lineStart = k + 1;
    }
  }
  const std::size_t column = at - lineStart;
  // What the parser says after its own place: "... column 2: syntax error
  // while parsing object key - unexpected end of input; expected string literal".
  std::string why = e.what();
  const std::size_t detail = why.find(" - ");
  why = detail == std::string::npos ? std::string("a syntax error") : why.substr(detail + 3);
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + why;
}

// "0.5.0" as its numbers; nothing for another text.
std::optional<std::array<long, 3>> versionNumbers(const std::string& text) {
  std::array<long, 3> numbers{};
  const char* at = text.c_str();
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    char* end = nullptr;
    if (*at < '0' || *at > '9') return std::nullopt;
    numbers[k] = std::strtol(at, &end, 10);
    at = end;
    if (k + 1 < numbers.size() && *at++ != '.') return std::nullopt;
  }
  if (*at != '\0') return std::nullopt;
  return numbers;
}

// A record of a later version may hold what this one would make otherwise
// (its bytes are the record's own); an earlier one's bytes are this
// version's for the same keys, or its keys say which rule to keep (a
// record without a routing was made before there was one: d8).
std::optional<UsageError> newerRecord(const ConfigKeys& keys) {
  std::optional<std::string> written;
  if (auto problem = keys.read("version", written)) return problem;
  if (!written) return std::nullopt;
  const auto theirs = versionNumbers(*written);
  const auto ours = versionNumbers(std::string(version()));
  if (!theirs) return keys.wrong("version", *keys.at("version"), "a version, MAJOR.MINOR.PATCH");
  if (ours && *theirs > *ours) {
    return UsageError{keys.label("version") + " is " + *written + ", later than this morvane-gen's " +
                      std::string(version()) + ", whose bytes may differ from the record's: make it with " +
                      *written + " or later"};
  }
  return std::nullopt;
}

// The first key of `node` (the object at `object`, and those within it)
// that no record holds, named, with the key it is nearest to.
std::optional<UsageError> unknownKey(const Json& node, const std::string& object, const ConfigKeys& keys) {
  if (!node.is_object()) return std::nullopt;
  const std::vector<std::string_view> known = metadataKeys(object);
  for (const auto& [key, value] : node.items()) {
    const std::string path = object.empty() ? key : object + "." + key;
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      const std::string_view near = nearestWord(key, known);
      return UsageError{keys.label(path) + " is not a key of a run's metadata" +
                        (near.empty() ? std::string() : "; did you mean " + std::string(near) + "?")};
    }
    if (!metadataKeys(path).empty()) {
      if (auto problem = unknownKey(value, path, keys)) return problem;
    }
  }
  return std::nullopt;
}

#define MORVANE_TRY(expression)                           \
  if (auto problem_ = (expression)) return std::move(*problem_)

}  // namespace

std::variant<ConfigParameters, UsageError> readRunConfig(const std::string& path, const ConfigReader& reader,
                                                         const ByPlace<bool>& haveParameter, RunOptions& o) {
  const auto read = reader ? reader(path) : readConfigFile(path);
  if (read.index() == 1) return UsageError{"--config cannot read " + quoted(path) + ": " + std::get<1>(read)};
  const std::string& text = std::get<0>(read);
  const std::string notMetadata = "--config " + quoted(path) + " is not the metadata of a run (OUTPUT.json): ";
  if (text.size() > kLargestConfig) return UsageError{notMetadata + "it is larger than 1 MiB"};
  if (nesting(text) > kDeepestConfig) {
    return UsageError{notMetadata + "it nests deeper than " + std::to_string(kDeepestConfig)};
  }
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::parse_error& e) {
    return UsageError{notMetadata + "it is not JSON: " + parseFault(text, e)};
  } catch (const Json::exception& e) {
    // A number beyond a double ("1e99999"), which the parser throws as out
    // of range: its words without the library's tag.
    std::string why = e.what();
    if (const std::size_t tag = why.find("] "); tag != std::string::npos) why.erase(0, tag + 2);
    return UsageError{notMetadata + "it is not JSON that a run reads: " + why};
  }
  if (!j.is_object() || !j.contains("parameters") || !j["parameters"].is_object()) {
    return UsageError{notMetadata + "it has no \"parameters\" object"};
  }
  const ConfigKeys keys(j, path);
  MORVANE_TRY(newerRecord(keys));
  MORVANE_TRY(unknownKey(j, "", keys));
  const auto config = [&](const std::string& option, const std::string& key, std::string word) {
    o.given[option] = GivenAs{keys.label(key), std::move(word), true};
  };
  // The number at `key` into `into`, for an option the command line did not give.
  const auto takeNumber = [&](const std::string& key, const std::string& option,
                              std::optional<double>& into) -> std::optional<UsageError> {
    std::optional<double> value;
    MORVANE_TRY(keys.read(key, value));
    if (value && !o.asked(option)) {
      into = value;
      config(option, key, *keys.word(key));
    }
    return std::nullopt;
  };

  ConfigParameters parameters;
  for (const Place place : kPlaces) {
    const std::string key(placeRow(place).configKey);
    if (key.empty()) continue;  // OUTPUT: the command line's own
    const Json* value = keys.at(key);
    const bool seed = place == Place::seed;
    if (value == nullptr || (seed && value->is_null())) continue;  // a run without a seed
    if (!value->is_number()) return keys.wrong(key, *value, seed ? "a whole number or null" : "a number");
    if (haveParameter[place]) continue;
    parameters.words[place] = value->dump();
    parameters.labels[place] = keys.label(key);
  }
  // A run of octaves given by their feature size: its octaves' passes come
  // from that size, which the passes alone would give only nearly.
  std::optional<double> featureSize;
  MORVANE_TRY(keys.read("featureSize", featureSize));
  if (featureSize && !haveParameter[Place::iterations]) {
    o.featureSize = featureSize;
    config("--feature-size", "featureSize", *keys.word("featureSize"));
    parameters.words[Place::iterations].reset();
  }

  std::optional<std::string> format;
  MORVANE_TRY(keys.read("format", format));
  if (format) {
    o.formatOtherwise = formatFromName(*format);
    if (!o.formatOtherwise) return keys.wrong("format", *keys.at("format"), "a format of --list-formats");
  }
  std::optional<bool> wrap;
  std::optional<std::string> edge;
  MORVANE_TRY(keys.read("wrap", wrap));
  MORVANE_TRY(keys.read("edge", edge));
  if (!o.asked("--wrap") && !o.asked("--edge")) {
    o.wrap = wrap.value_or(false);
    if (edge && *edge != "wrap") {
      o.edge = *edge;
      config("--edge", "edge", *edge);
    }
  }
  std::optional<std::int64_t> octaves;
  MORVANE_TRY(keys.read("octaves", octaves));
  if (octaves && !o.asked("--octaves")) {
    o.octaves = octaves;
    config("--octaves", "octaves", std::to_string(*octaves));
  }
  MORVANE_TRY(takeNumber("roughness", "--roughness", o.roughness));
  MORVANE_TRY(takeNumber("warp", "--warp", o.warp));
  if (const Json* grain = keys.at("grain"); grain != nullptr && !grain->is_null()) {
    if (!grain->is_array() || grain->size() != 2 || !(*grain)[0].is_number() || !(*grain)[1].is_number()) {
      return keys.wrong("grain", *grain, "[ANGLE, STRENGTH], two numbers");
    }
    if (!o.asked("--grain")) {
      o.grain = std::pair{(*grain)[0].get<double>(), (*grain)[1].get<double>()};
      config("--grain", "grain", grain->dump());
    }
  }
  std::optional<bool> repeatEdges;
  MORVANE_TRY(keys.read("repeatEdges", repeatEdges));
  if (!o.asked("--repeat-edges")) o.repeatEdges = repeatEdges.value_or(false);

  bool erosion = false;
  MORVANE_TRY(keys.object("erosion", erosion));
  if (erosion && !o.asked("--erode")) {
    // Its steps as --erode's: an erosion of none is refused, as --erode 0 is.
    std::optional<std::int64_t> steps;
    MORVANE_TRY(keys.read("erosion.steps", steps));
    if (!steps) return UsageError{keys.label("erosion.steps") + " is missing: an erosion's record gives its steps"};
    o.erosionSteps = *steps;
    config("--erode", "erosion.steps", std::to_string(o.erosionSteps));
    MORVANE_TRY(takeNumber("erosion.seaLevel", "--sea-level", o.seaLevel));
    // A record without a routing was made before there was a choice: d8.
    std::optional<std::string> routing;
    MORVANE_TRY(keys.read("erosion.routing", routing));
    if (!o.asked("--routing")) {
      o.routing = routing.value_or("d8");
      if (routing) config("--routing", "erosion.routing", *routing);
    }
    for (const ErosionNumber& n : kErosionNumbers) {
      const std::string key = "erosion." + std::string(n.key);
      std::optional<double> value;
      MORVANE_TRY(keys.read(key, value));
      if (!value) continue;
      o.erosion.*n.field = *value;
      config(std::string(n.option), key, *keys.word(key));
    }
  }
  bool range = false;
  MORVANE_TRY(keys.object("heightRange", range));
  if (range && !o.asked("--height-range")) {
    std::optional<double> low;
    std::optional<double> high;
    MORVANE_TRY(keys.read("heightRange.low", low));
    MORVANE_TRY(keys.read("heightRange.high", high));
    o.heightRange = std::pair{low.value_or(0.0), high.value_or(1.0)};
    config("--height-range", "heightRange", keys.at("heightRange")->dump());
  }
  MORVANE_TRY(takeNumber("cellSize", "--cell-size", o.cellSize));
  std::optional<std::int64_t> epsg;
  MORVANE_TRY(keys.read("epsg", epsg));
  if (epsg && !o.asked("--epsg")) {
    o.epsg = epsg;
    config("--epsg", "epsg", std::to_string(*epsg));
  }
  std::optional<bool> georeferenced;
  MORVANE_TRY(keys.read("georeferenced", georeferenced));
  o.placed = georeferenced.value_or(false);

  bool tile = false;
  MORVANE_TRY(keys.object("tile", tile));
  std::optional<double> tileX;
  std::optional<double> tileY;
  std::optional<std::int64_t> columns;
  std::optional<std::int64_t> rows;
  if (tile) {
    MORVANE_TRY(keys.read("tile.x", tileX));
    MORVANE_TRY(keys.read("tile.y", tileY));
    MORVANE_TRY(keys.read("tile.columns", columns));
    MORVANE_TRY(keys.read("tile.rows", rows));
  }
  if (const Json* origin = keys.at("origin"); origin != nullptr && !origin->is_null()) {
    if (!origin->is_array() || origin->size() != 2 || !(*origin)[0].is_number() || !(*origin)[1].is_number()) {
      return keys.wrong("origin", *origin, "[X, Y], two numbers");
    }
    if (!o.asked("--origin")) {
      double x = (*origin)[0].get<double>();
      double y = (*origin)[1].get<double>();
      // A tile's metadata gives its own node (0, 0); the run's is the map's.
      if (tile && o.cellSize) {
        x -= *o.cellSize * tileX.value_or(0.0);
        y += *o.cellSize * tileY.value_or(0.0);
      }
      o.origin = std::pair{x, y};
      config("--origin", "origin", origin->dump());
    }
  }
  if (tile && !o.asked("--tiles")) {
    o.tiles = std::pair{columns.value_or(1), rows.value_or(1)};
    config("--tiles", "tile.columns, tile.rows",
           std::to_string(o.tiles->first) + "," + std::to_string(o.tiles->second));
  }
  return parameters;
}

#undef MORVANE_TRY

}  // namespace morvane
