#include "app/program.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/run.hpp"
#include "files/output_file.hpp"
#include "field/kernels.hpp"

namespace morvane {
namespace {

// Text is written as data: a path holding "%s" or "%n" comes out as typed.
void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int runProgram(int argc, char** argv, const ExecutionOptions& execution) {
  // A file-size limit fails the write with EFBIG, reported as every failed
  // write is, instead of ending the process mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
  installOutputSignalHandlers();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parameters = parseCommandLine(arguments);
  if (!parameters) {
    print(stdout, kUsageText);
    return 0;
  }
  auto chosen = withForcedKernel(execution, std::getenv(kKernelVariable));
  if (const auto* error = std::get_if<std::string>(&chosen)) {
    print(stderr, "morvane: " + *error + "\n");
    return 1;
  }
  const RunOutcome outcome = runGeneration(*parameters, std::get<ExecutionOptions>(chosen));
  print(stdout, outcomeMessage(outcome, *parameters));
  // A word beside the fixed texts, where scripts do not read them: a map that
  // is no use is not a plain success.
  if (outcome.status == RunStatus::success && !outcome.detail.empty()) {
    print(stderr, "morvane: warning: " + outcome.detail + "\n");
  }
  return outcomeExitStatus(outcome);
}

}  // namespace morvane
