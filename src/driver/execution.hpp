#pragma once
// How a run uses the machine, beyond the public GenerationOptions: the
// kernel, tile geometry and progress of the solver, and the straightforward
// mode the benchmarks compare against. None of it changes a bit of the field.

#include <string>
#include <variant>

#include "field/tiled_solver.hpp"

namespace morvane {

struct ExecutionOptions {
  SolverOptions solver;  // its thread count serves every stage
  // The straightforward program: one thread, the reference solver's plain
  // loop, no tiles. Kept for comparisons and benchmarks.
  bool straightforward = false;
};

// Every CPU in the affinity mask, the fastest kernel.
ExecutionOptions defaultExecutionOptions();
ExecutionOptions straightforwardExecutionOptions();

// The threads every stage of such a run uses.
int stageThreads(const ExecutionOptions& execution);

// `execution` with the kernel MORVANE_KERNEL forces (`forced`, null when it
// is not set), or the message that says why it cannot be used.
std::variant<ExecutionOptions, std::string> withForcedKernel(ExecutionOptions execution,
                                                              const char* forced);

}  // namespace morvane
