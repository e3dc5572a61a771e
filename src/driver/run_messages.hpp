#pragma once
// The warnings and notes of morvane-gen and morvane-mpi, as lines without the
// program's name; the program decides where they go. None changes the exit
// status.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <morvane/generation.hpp>
#include <morvane/heightmap_format.hpp>

#include "driver/engine_targets.hpp"
#include "driver/run_options.hpp"
#include "export/normalise_in_place.hpp"
#include "files/output_file.hpp"

namespace morvane {

// Parameters beyond the stability bound (field/stability.hpp).
std::optional<std::string> stabilityWarning(const GenerationParameters& p);

// Parameters that make a map of no use without being unstable: a timestep
// of 0 leaves the start field as it was.
std::optional<std::string> parameterWarning(const GenerationParameters& p);

// A map with nodes that are not finite, refused: how many, and why, with
// the parameters by the front end's names (the positional ones when
// `front` is null) and `afterwards` (what was not done, and how to have
// it anyway) at the end.
std::string unstableMapError(const NormalisedMap& map, std::size_t nodes, const GenerationParameters& p,
                             const RunOptions* front = nullptr,
                             std::string_view afterwards = "nothing was written (--allow-unstable writes it anyway)");

// What the map's writers will make of a map of `nodes` nodes: flat, or with
// nodes that are not finite.
std::optional<std::string> mapWarning(const NormalisedMap& map, std::size_t nodes);

// An output that could not be written, or renamed over its target.
std::string cannotWrite(const OutputFile& file);
std::string cannotReplace(const OutputFile& file);
// An output that replaced its old file in place, at the end of the run.
std::string writtenInPlace(const OutputFile& file);
// The set was committed without taking turns with other runs (its
// directory could not be locked).
std::string setWithoutTurns(const OutputFile& file);

// What to type in the engine for a map in metres, `side` samples wide.
// `format` is the map's: a raw file's import settings come first.
std::string engineSettings(EngineTarget target, const HeightScale& scale, double cellSize,
                           std::int32_t side, HeightmapFormat format);

}  // namespace morvane
