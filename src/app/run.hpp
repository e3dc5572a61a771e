#pragma once
// One run of morvane from start to end (generation, normalisation, the raw
// 8-bit file) and the lines it reports its outcome with.

#include <string>

#include <morvane/generation.hpp>

#include "driver/generation.hpp"

namespace morvane {

enum class RunStatus {
  success,
  sizeRejected,  // refused before anything was allocated; `detail` holds the reason
  outOfMemory,   // an allocation failed; the output file was not touched
  openFailed,
  writeFailed,   // the existing output file, if any, is as it was
};

struct RunOutcome {
  RunStatus status = RunStatus::success;
  // Why a run was refused; for a success, what is wrong with the map written
  // anyway (blown up, flat), for a line on standard error, or nothing.
  std::string detail;
  int error = 0;  // errno of an open or write failure
};

// The whole run of morvane: generateField, normalisation, then the raw file.
RunOutcome runGeneration(const GenerationParameters& parameters,
                         const ExecutionOptions& execution);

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
