#pragma once
// One generation from start to end: seed, initial field, solver, export.

#include <string>

#include "app/command_line.hpp"
#include "field/fast_solver.hpp"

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

RunOutcome runGeneration(const GenerationParameters& parameters,
                         const ExecutionOptions& execution = defaultExecutionOptions());

// The text printed for an outcome on standard output, and the exit status.
std::string outcomeMessage(const RunOutcome& outcome, const GenerationParameters& parameters);
int outcomeExitStatus(const RunOutcome& outcome);

}  // namespace morvane
