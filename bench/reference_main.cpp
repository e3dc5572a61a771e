// morvane-reference: the straightforward program (one thread, the reference
// solver's plain loop, plain initial-field and export loops), with the same
// command line and output as morvane. The yardstick the fast path is
// measured against; not installed.

#include <cstdio>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/run.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parameters = morvane::parseCommandLine(arguments);
  if (!parameters) {
    std::fwrite(morvane::kUsageText.data(), 1, morvane::kUsageText.size(), stdout);
    return 0;
  }
  const morvane::RunOutcome outcome =
      morvane::runGeneration(*parameters, morvane::straightforwardExecutionOptions());
  const std::string message = morvane::outcomeMessage(outcome, *parameters);
  std::fwrite(message.data(), 1, message.size(), stdout);
  return morvane::outcomeExitStatus(outcome);
}
