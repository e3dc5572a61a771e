#include "morvane/app/program.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

#include "morvane/app/command_line.hpp"

namespace morvane {
namespace {

// Text is written as data: a path holding "%s" or "%n" comes out as typed.
void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int runProgram(int argc, char** argv, const ExecutionOptions& execution) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parameters = parseCommandLine(arguments);
  if (!parameters) {
    print(kUsageText);
    return 0;
  }
  const RunOutcome outcome = runGeneration(*parameters, execution);
  print(outcomeMessage(outcome, *parameters));
  return outcomeExitStatus(outcome);
}

}  // namespace morvane
