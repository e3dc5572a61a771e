// morvane: the command-line heightmap generator.

#include <cstdio>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/run.hpp"

namespace {

// Text is written as data: a path holding "%s" or "%n" comes out as typed.
void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parameters = morvane::parseCommandLine(arguments);
  if (!parameters) {
    print(morvane::kUsageText);
    return 0;
  }
  const morvane::RunOutcome outcome = morvane::runGeneration(*parameters);
  print(morvane::outcomeMessage(outcome, *parameters));
  return morvane::outcomeExitStatus(outcome);
}
