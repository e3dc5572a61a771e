#include "app/generator_program.hpp"

#include <morvane/version.hpp>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "app/generator_command_line.hpp"
#include "app/run_config.hpp"
#include "app/terminal.hpp"
#include "team/solo_team.hpp"
#include "driver/heightmap_run.hpp"
#include "driver/run_plan.hpp"
#include "files/output_file.hpp"
#include "export/formats.hpp"
#include "field/kernels.hpp"

namespace morvane {
namespace {

constexpr int kRunFailed = 1;
constexpr int kUsageFailed = 2;

}  // namespace

std::string wholeMapOnly() {
  std::vector<std::string> steps;
  for (const OptionRow& row : commandLineOptions()) {
    if (row.wholeMap) steps.emplace_back(row.name);
  }
  for (const FormatRow& row : formatTable()) {
    if (row.writeBand == nullptr) steps.push_back("the format " + std::string(row.name));
  }
  std::string text;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (k > 0) text += k + 1 == steps.size() ? " and " : ", ";
    text += steps[k];
  }
  return text;
}

int runGenerator(const Team& team, const GeneratorProgram& program, int argc, char** argv) {
  // A file-size limit fails the write with EFBIG and is reported, rather
  // than ending the process mid-write (and, with ranks, leaving the others
  // waiting).
  std::signal(SIGXFSZ, SIG_IGN);
  holdStandardDescriptors();
  installOutputSignalHandlers();
  // Every output is open from before the solve to the commit: a tiled map
  // holds thousands of files, more than the usual soft limit of 1024.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  const bool lead = team.lead();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The lead alone reads --config (a rank's standard input is empty, and
  // every rank must parse the same text) and hands it to the others.
  const ConfigReader readConfig = [&team, lead](const std::string& path) {
    using Read = std::variant<std::string, std::string>;
    Read read = lead ? readConfigFile(path) : Read(std::in_place_index<0>);
    const int failed = team.broadcast(lead ? static_cast<int>(read.index()) : 0);
    std::string text = team.broadcast(lead ? (read.index() == 0 ? std::get<0>(read) : std::get<1>(read)) : std::string());
    return failed != 0 ? Read(std::in_place_index<1>, std::move(text)) : Read(std::in_place_index<0>, std::move(text));
  };
  const auto parsed = parseGeneratorCommandLine(arguments, readConfig);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    if (lead) printUsageError(program.name, error->message);
    return kUsageFailed;
  }
  const auto& command = std::get<GeneratorCommand>(parsed);
  switch (command.request) {
    case GeneratorRequest::help:
      if (lead) {
        std::string text(program.helpPrefix);
        if (program.manyRanks) text += "not available on more than one rank: " + wholeMapOnly() + ".\n\n";
        print(stdout, text + generatorHelpText());
      }
      return 0;
    case GeneratorRequest::version:
      if (lead) print(stdout, std::string(program.name) + " " + std::string(version()) + "\n");
      return 0;
    case GeneratorRequest::listFormats:
      if (lead) print(stdout, formatListText());
      return 0;
    case GeneratorRequest::generate:
      break;
  }
  const auto resolved = resolveRunPlan(command.options);
  if (const auto* error = std::get_if<UsageError>(&resolved)) {
    if (lead) printUsageError(program.name, error->message);
    return kUsageFailed;
  }
  RunPlan plan = std::get<RunPlan>(resolved);
  TerminalVoice voice(program.name, program.manyRanks);
  if (plan.randomSeed) {
    // One seed for the whole team, told (also with --quiet) so that the map
    // can be made again.
    std::random_device device;
    const int drawn = team.broadcast(lead ? static_cast<int>(device()) : 0);
    plan.parameters.seed = drawn;
    if (lead) {
      voice.note("the seed drawn at random is " + std::to_string(drawn) + "; --seed " + std::to_string(drawn) +
                 " makes this map again");
    }
  }
  switch (runHeightmap(team, plan, defaultExecutionOptions(), std::getenv(kKernelVariable),
                       voice)) {
    case RunEnd::success:
      return 0;
    case RunEnd::failed:
      return kRunFailed;
    case RunEnd::usage:
      return kUsageFailed;
  }
  return kRunFailed;
}

int runGeneratorProgram(int argc, char** argv) {
  const SoloTeam team;
  return runGenerator(team, kMorvaneGen, argc, argv);
}

}  // namespace morvane
