/*
 * Carries one run from parameters to a finished file, then puts its result into words.
 * runGeneration hands back a size refusal or failed allocation before it opens the output, and
 * otherwise streams the final grid through the normalising writer. The RunOutcome it returns feeds
 * outcomeMessage and outcomeExitStatus, which do no work of their own on the map.
 */
#include "app/run.hpp"

#include <cctype>
#include <new>

#include "driver/size_check.hpp"
#include "export/raw_writers.hpp"
#include "files/output_file.hpp"

namespace morvane {

RunOutcome runGeneration(const GenerationParameters& p, const ExecutionOptions& execution) {
  GeneratedField field = generateField(p, execution);
  switch (field.status) {
    case GenerationStatus::success:
      break;
    case GenerationStatus::sizeRejected:
      return {RunStatus::sizeRejected, field.message};
    case GenerationStatus::outOfMemory:
      return {RunStatus::outOfMemory, field.message};
  }
  // Done before the writer allocates its slice buffer, so the two need not be in memory together.
  field.releaseSpareGrid();
  const int threads = stageThreads(execution);
  const HeightGrid& grid = field.finalGrid();
  try {
    RawMapFacts facts;
    // The writer fills facts while the callback runs, so they are read only once the status is
    // written.
    const WriteResult result = writeFile(
        p.outputFile, [&](ByteSink& sink) { return writeRaw8Normalising(sink, grid, threads, &facts); });
    switch (result.status) {
      case WriteStatus::written: {
        // Tested before flat, so a map with both facts set is reported as blown up.
        if (facts.notFinite) {
          return {RunStatus::success, "the map holds heights that are not finite (the run blew up), written as 0"};
        }
        if (facts.flat) return {RunStatus::success, "the map is flat, so it is written as all zeros"};
        return {RunStatus::success, {}};
      }
      case WriteStatus::openFailed:
        return {RunStatus::openFailed, {}, result.error};
      case WriteStatus::writeFailed:
        return {RunStatus::writeFailed, {}, result.error};
    }
  } catch (const std::bad_alloc&) {
    // The writer's slice buffer; the output file was discarded unchanged.
    return {RunStatus::outOfMemory, outOfMemoryText(p.width, p.height)};
  }
  // Each case above returns; only a status outside those listed gets here, and it counts as a
  // failed write without an errno.
  return {RunStatus::writeFailed, {}};
}

namespace {

// A reason ("map size ... is too large: ...") as morvane has always worded
// it: "ERROR: Map size ... is too large: ...!".
std::string errorLine(std::string reason) {
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  return "ERROR: " + reason + "!";
}

}  // namespace

std::string openFailedText(const std::string& path) {
  return "ERROR: Could not open " + path + " for binary write!";
}

std::string writeFailedText(const std::string& path) { return "ERROR: Could not write " + path + "!"; }

std::string outcomeLine(const RunOutcome& outcome, const GenerationParameters& p) {
  switch (outcome.status) {
    case RunStatus::success:
      return "Success!";
    case RunStatus::sizeRejected:
    case RunStatus::outOfMemory:
      return errorLine(outcome.detail);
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
  // A flat or blown-up map still exits with 0, since detail plays no part here.
  return outcome.status == RunStatus::success ? 0 : 1;
}

}  // namespace morvane
