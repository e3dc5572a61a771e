#pragma once
// A plan's files: opened before the solve (so that one that cannot be
// written fails the run at once), written from the normalised map, and
// committed as one set, none replacing its target before all are complete.
// The run of the programs and the Python module both write through here.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <morvane/height_grid.hpp>

#include "driver/run_plan.hpp"
#include "files/output_file.hpp"

namespace morvane {

struct OpenedOutputs {
  std::vector<std::unique_ptr<OutputFile>> files;  // files[k] for plan.outputs[k]
  std::optional<std::string> failure;              // the first that cannot be written, and why
};

// The masks of a run, by kind.
struct MaskGrids {
  std::map<MaskKind, HeightGrid> grids;
  // Where the erosion's sea ends, as a share of the eroded map's range (the
  // height its normalised file gives it): the preview's sea.
  std::optional<double> seaInMap;
  const HeightGrid* of(MaskKind kind) const {
    const auto at = grids.find(kind);
    return at == grids.end() ? nullptr : &at->second;
  }
};

// `team`: the map's file is written by several processes at their places,
// so it cannot wait in $TMPDIR to be copied in place.
OpenedOutputs openPlannedOutputs(const RunPlan& plan, OutputOptions options, bool team);

// Writes every output into its file and commits the set; the failure, or
// nothing. `map` is the whole normalised map, or null when a team wrote the
// map's file (then only the sidecars are written here); `masks` the masks
// the plan writes, by kind. `writing` hears the path of each file the
// writers start on, for the progress shown.
std::optional<std::string> writePlannedOutputs(const RunPlan& plan, const HeightGrid* map, const MaskGrids* masks,
                                               std::span<const std::unique_ptr<OutputFile>> files, int threads,
                                               const std::function<void(std::string_view)>& writing,
                                               bool holdSignalsAfter);

}  // namespace morvane
