// Fuzzes morvane-gen's reading of a --config file. The first byte chooses
// what the command line gives beside it; the rest is the file's text. The
// line is parsed and, when it is accepted, resolved into a plan, as a run
// begins: every input must end as a plan or as a refusal with a message,
// never a crash, an uncaught exception or a hang.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/generator_command_line.hpp"
#include "driver/run_plan.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// What the command line gives beside the file: nothing, the size, an option
// the file may also hold, or the tiles.
const std::vector<std::vector<std::string_view>> kLines{
    {"out.r16", "--config", "c.json"},
    {"out.r16", "33", "17", "--config", "c.json"},
    {"out.png", "--config", "c.json", "--erode", "3", "--flow-map", "flow.png"},
    {"--config", "c.json", "out.r16", "--tiles", "2,2", "--metadata"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::vector<std::string_view>& line = kLines[data[0] % kLines.size()];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const morvane::ConfigReader reader = [&](const std::string&) { return std::variant<std::string, std::string>(std::in_place_index<0>, text); };
  const auto parsed = morvane::parseGeneratorCommandLine(line, reader);
  if (const auto* error = std::get_if<morvane::UsageError>(&parsed)) {
    if (error->message.empty()) fail("a refusal without a message");
    return 0;
  }
  const auto& command = std::get<morvane::GeneratorCommand>(parsed);
  if (command.request != morvane::GeneratorRequest::generate) return 0;
  const auto resolved = morvane::resolveRunPlan(command.options);
  if (const auto* error = std::get_if<morvane::UsageError>(&resolved)) {
    if (error->message.empty()) fail("a plan refused without a message");
  }
  return 0;
}
