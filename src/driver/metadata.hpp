#pragma once
// OUTPUT.json beside a map (--metadata): what a pipeline needs to read the
// file without being told (size, sample type, byte order, row order, the
// heights it spans) and every parameter of the run as the program read it,
// so that the map can be made again.

#include <string>

#include "driver/run_plan.hpp"

namespace morvane {

// The JSON text for `output` (a map, or the metadata beside it) of `plan`.
std::string metadataJson(const RunPlan& plan, const PlannedOutput& output);

// Where the metadata of `outputFile` goes: the file's name with ".json" added.
std::string metadataPath(const std::string& outputFile);

}  // namespace morvane
