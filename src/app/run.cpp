#include "morvane/app/run.hpp"

#include <new>

#include "morvane/app/size_check.hpp"
#include "morvane/export/heightmap_export.hpp"
#include "morvane/field/initial_field.hpp"
#include "morvane/field/random_source.hpp"
#include "morvane/field/cpu_info.hpp"
#include "morvane/field/solver.hpp"
#include "morvane/field/wave_coefficients.hpp"

namespace morvane {
namespace {

int threadCount(const ExecutionOptions& execution) {
  return execution.straightforward ? 1 : execution.solver.threads;
}

}  // namespace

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

GeneratedField generateField(const GenerationParameters& p, const ExecutionOptions& execution) {
  GeneratedField field;
  if (auto refusal = checkGridSize(p.width, p.height, physicalMemoryBytes())) {
    field.outcome = {RunStatus::sizeRejected, *refusal};
    return field;
  }
  RandomSource random;
  if (p.seed) random.seed(*p.seed);

  try {
    field.grids = makeInitialField(p.width, p.height, p.minInitialHeight, p.maxInitialHeight,
                                   random, threadCount(execution));
  } catch (const std::bad_alloc&) {
    field.outcome = {RunStatus::outOfMemory, {}};
    return field;
  }
  const WaveCoefficients weights =
      computeWaveCoefficients(p.viscosity, p.waveSpeed, p.timestep, p.nodeDistance);
  field.final = execution.straightforward
                    ? solveReference(field.grids, p.iterations, weights)
                    : solve(field.grids, p.iterations, weights, execution.solver);
  return field;
}

RunOutcome runGeneration(const GenerationParameters& p, const ExecutionOptions& execution) {
  GeneratedField field = generateField(p, execution);
  if (field.outcome.status != RunStatus::success) return field.outcome;
  const int threads = threadCount(execution);
  HeightGrid& grid = field.grids[field.final];

  switch (exportHeightmap(grid, p.outputFile, threads)) {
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

std::string openFailedText(const std::string& path) {
  return "ERROR: Could not open " + path + " for binary write!";
}

std::string writeFailedText(const std::string& path) { return "ERROR: Could not write " + path + "!"; }

std::string outcomeLine(const RunOutcome& outcome, const GenerationParameters& p) {
  switch (outcome.status) {
    case RunStatus::success:
      return "Success!";
    case RunStatus::sizeRejected:
      return outcome.detail;
    case RunStatus::outOfMemory:
      return "ERROR: Map size " + std::to_string(p.width) + " x " + std::to_string(p.height) +
             " is too large: its memory could not be allocated!";
    case RunStatus::openFailed:
      return openFailedText(p.outputFile);
    case RunStatus::writeFailed:
      return writeFailedText(p.outputFile);
  }
  return {};
}

std::string outcomeMessage(const RunOutcome& outcome, const GenerationParameters& p) {
  return outcomeLine(outcome, p) + "\n\n";
}

int outcomeExitStatus(const RunOutcome& outcome) {
  return outcome.status == RunStatus::success ? 0 : 1;
}

}  // namespace morvane
