#include "app/run.hpp"

#include <new>

#include "app/size_check.hpp"
#include "export/heightmap_export.hpp"
#include "field/initial_field.hpp"
#include "field/random_source.hpp"
#include "field/cpu_info.hpp"
#include "field/solver.hpp"
#include "field/wave_coefficients.hpp"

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

RunOutcome runGeneration(const GenerationParameters& p, const ExecutionOptions& execution) {
  const int threads = execution.straightforward ? 1 : execution.solver.threads;
  if (auto refusal = checkGridSize(p.width, p.height, physicalMemoryBytes())) {
    return {RunStatus::sizeRejected, *refusal};
  }
  RandomSource random;
  if (p.seed) random.seed(*p.seed);

  GridPair grids;
  try {
    grids = makeInitialField(p.width, p.height, p.minInitialHeight, p.maxInitialHeight, random,
                             threads);
  } catch (const std::bad_alloc&) {
    return {RunStatus::outOfMemory, {}};
  }
  const WaveCoefficients weights =
      computeWaveCoefficients(p.viscosity, p.waveSpeed, p.timestep, p.nodeDistance);
  const int final = execution.straightforward
                        ? solveReference(grids, p.iterations, weights)
                        : solve(grids, p.iterations, weights, execution.solver);

  switch (exportHeightmap(grids[final], p.outputFile, threads)) {
    case ExportStatus::written:
      return {RunStatus::success, {}};
    case ExportStatus::openFailed:
      return {RunStatus::openFailed, {}};
    case ExportStatus::writeFailed:
      return {RunStatus::writeFailed, {}};
    case ExportStatus::outOfMemory:
      return {RunStatus::outOfMemory, {}};
  }
  return {RunStatus::writeFailed, {}};
}

std::string outcomeMessage(const RunOutcome& outcome, const GenerationParameters& p) {
  switch (outcome.status) {
    case RunStatus::success:
      return "Success!\n\n";
    case RunStatus::sizeRejected:
      return outcome.detail + "\n\n";
    case RunStatus::outOfMemory:
      return "ERROR: Map size " + std::to_string(p.width) + " x " + std::to_string(p.height) +
             " is too large: its memory could not be allocated!\n\n";
    case RunStatus::openFailed:
      return "ERROR: Could not open " + p.outputFile + " for binary write!\n\n";
    case RunStatus::writeFailed:
      return "ERROR: Could not write " + p.outputFile + "!\n\n";
  }
  return {};
}

int outcomeExitStatus(const RunOutcome& outcome) {
  return outcome.status == RunStatus::success ? 0 : 1;
}

}  // namespace morvane
