#pragma once
// OUTPUT.json beside a map (--metadata): what a pipeline needs to read the
// file without being told (size, sample type, byte order, row order, the
// heights it spans) and every parameter of the run as the program read it,
// so that the map can be made again.

#include <string>

#include <morvane/heightmap_format.hpp>
#include <morvane/generation.hpp>

#include "app/generator_command_line.hpp"

namespace morvane {

// The JSON text for the file of `options`, `fileWidth` x `fileHeight`
// samples (the map's size, or one more each way with --repeat-edges).
std::string metadataJson(const GeneratorOptions& options, std::int32_t fileWidth,
                         std::int32_t fileHeight);

// Where the metadata of `outputFile` goes: the file's name with ".json" added.
std::string metadataPath(const std::string& outputFile);

}  // namespace morvane
