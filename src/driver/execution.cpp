/*
 * Builds the options a run starts from, either the default solver settings or the straightforward
 * mode, and puts a forced kernel into them.
 */
#include "driver/execution.hpp"

#include "field/kernels.hpp"

namespace morvane {

ExecutionOptions defaultExecutionOptions() {
  ExecutionOptions e;
  e.solver = defaultSolverOptions();
  return e;
}

ExecutionOptions straightforwardExecutionOptions() {
  ExecutionOptions e;
  e.straightforward = true;
  return e;
}

// The straightforward mode counts as one thread whatever the solver's options say.
int stageThreads(const ExecutionOptions& execution) {
  return execution.straightforward ? 1 : execution.solver.threads;
}

std::variant<ExecutionOptions, std::string> withForcedKernel(ExecutionOptions execution,
                                                              const char* forced) {
  auto choice = chooseKernel(forced);
  if (auto* error = std::get_if<std::string>(&choice)) return std::move(*error);
  execution.solver.kernel = std::get<KernelKind>(choice);
  return execution;
}

}  // namespace morvane
