#pragma once
// OUTPUT.json beside a map (--metadata): what a pipeline needs to read the
// file without being told (size, sample type, byte order, row order, the
// heights it spans) and every parameter of the run as the program read it,
// so that the map can be made again.

#include <string>
#include <string_view>
#include <vector>

#include "driver/run_plan.hpp"

namespace morvane {

// The JSON text for `output` (a map, or the metadata beside it) of `plan`.
std::string metadataJson(const RunPlan& plan, const PlannedOutput& output);

// The keys the metadata holds in the object at `object` ("" the top,
// "parameters", "erosion", "erosion.relief", "heightRange", "tile"), of
// this version and every one before (none has been dropped): a record's key
// outside them is a mistake, not something to pass over. Empty for an
// object the metadata does not hold.
std::vector<std::string_view> metadataKeys(std::string_view object);

// Where the metadata of `outputFile` goes: the file's name with ".json" added.
std::string metadataPath(const std::string& outputFile);

}  // namespace morvane
