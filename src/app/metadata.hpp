#pragma once
// OUTPUT.json beside a map (--metadata): what a pipeline needs to read the
// file without being told (size, sample type, byte order, row order, the
// heights it spans) and every parameter of the run as the program read it,
// so that the map can be made again.

#include <optional>
#include <string>

#include <morvane/heightmap_format.hpp>
#include <morvane/generation.hpp>

#include "app/generator_command_line.hpp"

namespace morvane {

// Which tile of a set a file is.
struct TilePlace {
  std::int32_t column = 0;
  std::int32_t row = 0;
  std::int32_t columns = 1;
  std::int32_t rows = 1;
};

// The JSON text for a file of `options`, `fileWidth` x `fileHeight` samples
// (the map's size, one more each way with --repeat-edges, or a tile's).
std::string metadataJson(const GeneratorOptions& options, std::int32_t fileWidth,
                         std::int32_t fileHeight, std::optional<TilePlace> tile = std::nullopt);

// Where the metadata of `outputFile` goes: the file's name with ".json" added.
std::string metadataPath(const std::string& outputFile);

}  // namespace morvane
