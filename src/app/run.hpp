#pragma once
// One generation from start to end: seed, initial field, solver, export.

#include <string>

#include "app/command_line.hpp"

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

RunOutcome runGeneration(const GenerationParameters& parameters);

// The text printed for an outcome on standard output, and the exit status.
std::string outcomeMessage(const RunOutcome& outcome, const GenerationParameters& parameters);
int outcomeExitStatus(const RunOutcome& outcome);

}  // namespace morvane
