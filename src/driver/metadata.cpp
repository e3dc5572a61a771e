#include "driver/metadata.hpp"

#include <morvane/version.hpp>

#include <nlohmann/json.hpp>

#include <charconv>

#include "export/formats.hpp"
#include "export/number_text.hpp"

namespace morvane {

std::string metadataJson(const RunPlan& plan, const PlannedOutput& output) {
  const GenerationParameters& p = plan.parameters;
  const FormatRow& format = formatRow(plan.format);
  const std::int32_t fileWidth = output.width;
  const std::int32_t fileHeight = output.height;
  nlohmann::json j;
  j["generator"] = "morvane-gen";
  j["version"] = std::string(version());
  j["width"] = fileWidth;
  j["height"] = fileHeight;
  j["format"] = std::string(format.name);
  j["sampleType"] = std::string(format.sampleType);
  // Byte order of multi-byte samples; 8-bit samples have none.
  j["byteOrder"] = format.byteOrder.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::string(format.byteOrder));
  j["rowOrder"] = "top-down";  // row 0 first, column 0 first within a row
  // What sample values stand for: 0 and the largest sample (or 0.0 and 1.0
  // in r32 without a range) are the map's lowest and highest node.
  if (plan.heightScale) {
    j["heightRange"] = {{"low", plan.heightScale->low}, {"high", plan.heightScale->high}};
  } else {
    j["heightRange"] = nullptr;
  }
  j["cellSize"] = plan.place.cellSize;
  j["origin"] = {output.place.originX, output.place.originY};  // a tile's node (0, 0), where it lies
  j["epsg"] = plan.place.epsg ? nlohmann::json(*plan.place.epsg) : nlohmann::json(nullptr);
  // Whether the run gave a place, which the sidecars and header then carry.
  j["georeferenced"] = plan.placed;
  if (plan.tiles) {
    // Tiles share their edge samples: tile (i, j) starts at sample
    // (i * (width - 1), j * (height - 1)) of the whole map.
    j["tile"] = {{"column", output.column},
                 {"row", output.row},
                 {"columns", plan.tiles->columns},
                 {"rows", plan.tiles->rows},
                 {"x", std::int64_t{output.column} * (fileWidth - 1)},
                 {"y", std::int64_t{output.row} * (fileHeight - 1)}};
  }
  j["wrap"] = p.wrap;
  j["edge"] = edgeName(plan.edge);
  j["repeatEdges"] = plan.repeatEdges;
  // The octaves, for a map of more than one (a plain map's metadata is as it was).
  if (plan.octaves.count > 1) {
    j["octaves"] = plan.octaves.count;
    j["roughness"] = plan.octaves.roughness;
  }
  if (plan.octaves.warp > 0.0) j["warp"] = plan.octaves.warp;
  if (p.grain.strength > 0.0) j["grain"] = {p.grain.angle, p.grain.strength};
  // The octaves' feature size when the run was given it: the passes give
  // it only nearly, and every octave's passes follow from it.
  if (plan.octaves.stacked() && !plan.octaves.byPasses) j["featureSize"] = plan.octaves.length;
  if (plan.erosion.steps > 0) {
    const ErosionParameters& e = plan.erosion;
    nlohmann::json& erosion = j["erosion"];
    erosion["steps"] = e.steps;
    // A d8 erosion's record is as it was before there was a choice (which
    // a config without "routing" reads as d8).
    if (e.routing != FlowRouting::d8) erosion["routing"] = std::string(routingName(e.routing));
    for (const ErosionNumber& n : kErosionNumbers) {
      if (!n.mfdOnly || e.routing != FlowRouting::d8) erosion[std::string(n.key)] = e.*n.field;
    }
    erosion["relief"] = {{"low", plan.relief.low}, {"high", plan.relief.high}};
    if (plan.seaLevel) erosion["seaLevel"] = *plan.seaLevel;
  } else {
    j["erosion"] = nullptr;
  }
  nlohmann::json& q = j["parameters"];
  q["width"] = p.width;
  q["height"] = p.height;
  q["iterations"] = p.iterations;
  q["seed"] = p.seed ? nlohmann::json(*p.seed) : nlohmann::json(nullptr);
  q["minInitialHeight"] = asTyped(p.minInitialHeight);
  q["maxInitialHeight"] = asTyped(p.maxInitialHeight);
  q["viscosity"] = asTyped(p.viscosity);
  q["waveSpeed"] = asTyped(p.waveSpeed);
  q["timestep"] = asTyped(p.timestep);
  q["nodeDistance"] = asTyped(p.nodeDistance);
  return j.dump(2) + "\n";
}

std::vector<std::string_view> metadataKeys(std::string_view object) {
  if (object.empty()) {
    return {"generator", "version", "width",        "height",      "format",       "sampleType",
            "byteOrder", "rowOrder", "heightRange", "cellSize",    "origin",       "epsg",
            "georeferenced", "tile", "wrap",        "edge",        "repeatEdges",  "octaves",
            "roughness", "warp",     "grain",       "featureSize", "erosion",     "parameters"};
  }
  if (object == "parameters") {
    return {"width",    "height",    "iterations", "seed",     "minInitialHeight",
            "maxInitialHeight", "viscosity", "waveSpeed", "timestep", "nodeDistance"};
  }
  if (object == "erosion") {
    std::vector<std::string_view> keys{"steps", "routing", "relief", "seaLevel"};
    for (const ErosionNumber& n : kErosionNumbers) keys.push_back(n.key);
    return keys;
  }
  if (object == "heightRange" || object == "erosion.relief") return {"low", "high"};
  if (object == "tile") return {"column", "row", "columns", "rows", "x", "y"};
  return {};
}

std::string metadataPath(const std::string& outputFile) { return outputFile + ".json"; }

}  // namespace morvane
