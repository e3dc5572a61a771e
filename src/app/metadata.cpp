#include "app/metadata.hpp"

#include <morvane/version.hpp>

#include <nlohmann/json.hpp>

namespace morvane {
namespace {

const char* sampleType(HeightmapFormat format) {
  switch (format) {
    case HeightmapFormat::raw8:
    case HeightmapFormat::png8:
      return "uint8";
    case HeightmapFormat::r16:
    case HeightmapFormat::png16:
    case HeightmapFormat::pgm16:
    case HeightmapFormat::tiff16:
      return "uint16";
    case HeightmapFormat::r32:
    case HeightmapFormat::tiff32:
    case HeightmapFormat::exr:
      return "float32";
  }
  return "uint8";
}

// Byte order of multi-byte samples; 8-bit samples have none.
nlohmann::json byteOrder(HeightmapFormat format) {
  switch (format) {
    case HeightmapFormat::r16:
    case HeightmapFormat::r32:
    case HeightmapFormat::tiff32:  // the files are written little-endian ("II")
    case HeightmapFormat::tiff16:
    case HeightmapFormat::exr:  // EXR files are little-endian throughout
      return "little-endian";
    case HeightmapFormat::png16:
    case HeightmapFormat::pgm16:
      return "big-endian";
    case HeightmapFormat::raw8:
    case HeightmapFormat::png8:
      break;
  }
  return nullptr;
}

}  // namespace

std::string metadataJson(const GeneratorOptions& o, std::int32_t fileWidth,
                         std::int32_t fileHeight, std::optional<TilePlace> tile) {
  const GenerationParameters& p = o.parameters;
  nlohmann::json j;
  j["generator"] = "morvane-gen";
  j["version"] = std::string(version());
  j["width"] = fileWidth;
  j["height"] = fileHeight;
  j["format"] = std::string(formatName(o.format));
  j["sampleType"] = sampleType(o.format);
  j["byteOrder"] = byteOrder(o.format);
  j["rowOrder"] = "top-down";  // row 0 first, column 0 first within a row
  // What sample values stand for: 0 and the largest sample (or 0.0 and 1.0
  // in r32 without a range) are the map's lowest and highest node.
  if (o.heightScale) {
    j["heightRange"] = {{"low", o.heightScale->low}, {"high", o.heightScale->high}};
  } else {
    j["heightRange"] = nullptr;
  }
  j["cellSize"] = heightmapOptions(o).cellSize;
  j["origin"] = {o.originX, o.originY};
  j["epsg"] = o.epsg ? nlohmann::json(*o.epsg) : nlohmann::json(nullptr);
  if (tile) {
    // Tiles share their edge samples: tile (i, j) starts at sample
    // (i * (width - 1), j * (height - 1)) of the whole map.
    j["tile"] = {{"column", tile->column},
                 {"row", tile->row},
                 {"columns", tile->columns},
                 {"rows", tile->rows},
                 {"x", std::int64_t{tile->column} * (fileWidth - 1)},
                 {"y", std::int64_t{tile->row} * (fileHeight - 1)}};
  }
  j["wrap"] = p.wrap;
  j["repeatEdges"] = o.repeatEdges;
  nlohmann::json& q = j["parameters"];
  q["width"] = p.width;
  q["height"] = p.height;
  q["iterations"] = p.iterations;
  q["seed"] = p.seed ? nlohmann::json(*p.seed) : nlohmann::json(nullptr);
  q["minInitialHeight"] = p.minInitialHeight;
  q["maxInitialHeight"] = p.maxInitialHeight;
  q["viscosity"] = p.viscosity;
  q["waveSpeed"] = p.waveSpeed;
  q["timestep"] = p.timestep;
  q["nodeDistance"] = p.nodeDistance;
  return j.dump(2) + "\n";
}

std::string metadataPath(const std::string& outputFile) { return outputFile + ".json"; }

}  // namespace morvane
