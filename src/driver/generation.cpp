/*
 * Produces a height field from parameters by seeding a random source, building the start field and
 * running one of four solver routes. The route depends on whether the map wraps and whether the
 * execution is straightforward. Failures travel in the returned field's status and message, so
 * callers check those before using the grids.
 */
#include "driver/generation.hpp"

#include <new>

#include "base/cpu.hpp"
#include "driver/size_check.hpp"
#include "field/initial_field.hpp"
#include "field/random_source.hpp"
#include "field/reference_solver.hpp"
#include "field/wave_coefficients.hpp"
#include "field/wrapped_solver.hpp"

namespace morvane {

StartField startFieldOf(const GenerationParameters& p) {
  return {p.width, p.height, p.minInitialHeight, p.maxInitialHeight, p.wrap};
}

GeneratedField generateField(const GenerationParameters& p, const ExecutionOptions& execution) {
  // The size is checked before any grid is allocated, so a refused map costs nothing but the
  // message.
  if (auto refusal = checkGridSize(p.width, p.height, physicalMemoryBytes())) {
    GeneratedField field;
    field.status = GenerationStatus::sizeRejected;
    field.message = *refusal;
    return field;
  }
  return generateCheckedField(p, execution);
}

GeneratedField generateCheckedField(const GenerationParameters& p, const ExecutionOptions& execution) {
  GeneratedField field;
  RandomSource random;
  // Must precede the start field, which draws from this source; without a seed the source keeps
  // its default-constructed state.
  if (p.seed) random.seed(*p.seed);

  const WaveCoefficients weights =
      computeWaveCoefficients(p.viscosity, p.waveSpeed, p.timestep, p.nodeDistance, p.stencil, p.grain);
  try {
    // This route makes its own start field from the same source and hands back one grid, stored in
    // the slot that finalIndex names; the other slot is not filled.
    if (p.wrap && !execution.straightforward) {
      WrappedField wrapped = solveWrappedField(startFieldOf(p), random, p.iterations, weights, execution.solver);
      field.finalIndex = wrapped.finalIndex;
      field.grids[wrapped.finalIndex] = std::move(wrapped.final);
      return field;
    }
    field.grids = makeInitialField(startFieldOf(p), random, stageThreads(execution), execution.solver.kernel);
  } catch (const std::bad_alloc&) {
    field.status = GenerationStatus::outOfMemory;
    field.message = outOfMemoryText(p.width, p.height);
    return field;
  }
  // A wrapped map reaches this point only in straightforward mode, since the fast route has
  // already returned.
  if (p.wrap) {
    field.finalIndex = solveReferenceWrapped(field.grids, p.iterations, weights);
    field.releaseSpareGrid();  // as the fast path keeps it: the final grid only
  } else {
    // Both solvers work on the grids in place and return the index of the one holding the last
    // pass.
    field.finalIndex = execution.straightforward
                           ? solveReference(field.grids, p.iterations, weights)
                           : solve(field.grids, p.iterations, weights, execution.solver);
  }
  return field;
}

GeneratedField generateField(const GenerationParameters& parameters,
                             const GenerationOptions& options) {
  // Callers of the public overload choose only the thread count; the kernel and the rest stay at
  // their defaults.
  ExecutionOptions execution = defaultExecutionOptions();
  execution.solver.threads = threadsOrAll(options.threads);
  return generateField(parameters, execution);
}

}  // namespace morvane
