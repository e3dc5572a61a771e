#pragma once
// The library's generation with every choice of the execution: the public
// generateField (<morvane/generation.hpp>) is this with the default
// execution on the threads it names.

#include <morvane/generation.hpp>

#include "driver/execution.hpp"
#include "field/initial_field.hpp"

namespace morvane {

// Checks the map's size (size_check.hpp), then generates the field.
GeneratedField generateField(const GenerationParameters& parameters,
                             const ExecutionOptions& execution);

// The same for a size the caller has had accepted by checkGridSize already,
// as the programs do before they touch an output: seeds the random source,
// fills the initial field and runs the solver. Grids that cannot be
// allocated give the status outOfMemory.
GeneratedField generateCheckedField(const GenerationParameters& parameters,
                                    const ExecutionOptions& execution);

// The start field of a run's parameters.
StartField startFieldOf(const GenerationParameters& parameters);

}  // namespace morvane
