/*
 * Produces a heightmap's field from its parameters: it checks the size against physical memory,
 * seeds the random source, computes the wave weights, fills the start grids and runs the solver.
 * ExecutionOptions choose the path, either the plain reference solvers on one thread or the
 * configured solver. A refused size, or memory that runs out while the grids are made, comes back
 * as a status and message in GeneratedField, so callers must read the status before the grids.
 */
#include <morvane/generation.hpp>

#include <new>

#include "app/execution.hpp"
#include "app/size_check.hpp"
#include "base/cpu.hpp"
#include "field/initial_field.hpp"
#include "field/random_source.hpp"
#include "field/reference_solver.hpp"
#include "field/wave_coefficients.hpp"
#include "field/wrapped_solver.hpp"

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

int stageThreads(const ExecutionOptions& execution) {
  return execution.straightforward ? 1 : execution.solver.threads;
}

// Takes the options by value and changes only the kernel. A choice that chooseKernel rejects
// returns its message in place of the options.
std::variant<ExecutionOptions, std::string> withForcedKernel(ExecutionOptions execution,
                                                              const char* forced) {
  auto choice = chooseKernel(forced);
  if (auto* error = std::get_if<std::string>(&choice)) return std::move(*error);
  execution.solver.kernel = std::get<KernelKind>(choice);
  return execution;
}

GeneratedField generateField(const GenerationParameters& p, const ExecutionOptions& execution) {
  GeneratedField field;
  // Must stay ahead of the solvers and grid makers, so that an oversized map is refused before its
  // grids are requested.
  if (auto refusal = checkGridSize(p.width, p.height, physicalMemoryBytes())) {
    field.status = GenerationStatus::sizeRejected;
    field.message = *refusal;
    return field;
  }
  RandomSource random;
  if (p.seed) random.seed(*p.seed);

  const WaveCoefficients weights =
      computeWaveCoefficients(p.viscosity, p.waveSpeed, p.timestep, p.nodeDistance);
  try {
    // This path fills and solves in one call and hands back a single grid. It is stored in the
    // slot that finalIndex names, where the two-grid paths also leave their result.
    if (p.wrap && !execution.straightforward) {
      WrappedField wrapped = solveWrappedField(p.width, p.height, p.minInitialHeight,
                                               p.maxInitialHeight, random, p.iterations, weights,
                                               execution.solver);
      field.finalIndex = wrapped.finalIndex;
      field.grids[wrapped.finalIndex] = std::move(wrapped.final);
      return field;
    }
    field.grids = p.wrap ? makeWrappedInitialField(p.width, p.height, p.minInitialHeight,
                                                   p.maxInitialHeight, random, stageThreads(execution))
                         : makeInitialField(p.width, p.height, p.minInitialHeight,
                                            p.maxInitialHeight, random, stageThreads(execution));
  } catch (const std::bad_alloc&) {
    field.status = GenerationStatus::outOfMemory;
    field.message = outOfMemoryText(p.width, p.height);
    return field;
  }
  if (p.wrap) {
    field.finalIndex = solveReferenceWrapped(field.grids, p.iterations, weights);
    field.releaseSpareGrid();  // as the fast path keeps it: the final grid only
  } else {
    field.finalIndex = execution.straightforward
                           ? solveReference(field.grids, p.iterations, weights)
                           : solve(field.grids, p.iterations, weights, execution.solver);
  }
  return field;
}

GeneratedField generateField(const GenerationParameters& parameters,
                             const GenerationOptions& options) {
  // The defaults come first because the caller's thread count then replaces theirs.
  ExecutionOptions execution = defaultExecutionOptions();
  execution.solver.threads = threadsOrAll(options.threads);
  return generateField(parameters, execution);
}

}  // namespace morvane
