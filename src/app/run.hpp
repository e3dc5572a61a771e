#pragma once
// One generation from start to end: seed, initial field, solver, export.

#include <string>

#include "morvane/app/command_line.hpp"
#include "morvane/field/fast_solver.hpp"
#include "morvane/field/height_grid.hpp"

namespace morvane {

enum class RunStatus {
  success,
  sizeRejected,  // refused before anything was allocated; `detail` holds the reason
  outOfMemory,   // an allocation failed; the output file was not touched
  openFailed,
  writeFailed,
};

struct RunOutcome {
  RunStatus status = RunStatus::success;
  std::string detail;
};

// How a run uses the machine. It never changes a byte of the output.
struct ExecutionOptions {
  SolverOptions solver;  // its thread count serves every stage
  // The straightforward program: one thread, the reference solver's plain
  // loop, no tiles. Kept for comparisons and benchmarks.
  bool straightforward = false;
};

// Every CPU in the affinity mask, the fastest kernel.
ExecutionOptions defaultExecutionOptions();
ExecutionOptions straightforwardExecutionOptions();

// The final field of a run, before its export: `grids[final]` holds it when
// `outcome` is a success. Size refusals and failed allocations end it early.
struct GeneratedField {
  RunOutcome outcome;
  GridPair grids;
  int final = 0;
};

// Seeds the random source, fills the initial field and runs the solver.
GeneratedField generateField(const GenerationParameters& parameters,
                             const ExecutionOptions& execution = defaultExecutionOptions());

// The whole run of morvane: generateField, then the raw 8-bit export.
RunOutcome runGeneration(const GenerationParameters& parameters,
                         const ExecutionOptions& execution = defaultExecutionOptions());

// The lines that report a file that could not be opened or written.
std::string openFailedText(const std::string& path);
std::string writeFailedText(const std::string& path);

// An outcome as one line, without its line end.
std::string outcomeLine(const RunOutcome& outcome, const GenerationParameters& parameters);

// The text morvane prints for an outcome on standard output (the line and an
// empty line), and the exit status.
std::string outcomeMessage(const RunOutcome& outcome, const GenerationParameters& parameters);
int outcomeExitStatus(const RunOutcome& outcome);

}  // namespace morvane
