#pragma once
// The command line of morvane-gen and morvane-mpi: GNU-style options
// anywhere, and morvane's positional arguments read strictly (a word that
// is not a number is an error naming it), with --config's run filling in
// what the line leaves out. Every option is one row of the option schema
// (driver/option_schema.hpp), from which the parser, the help and the
// checks of the manual all read. The parser
// only turns words into the run's options; resolveRunPlan checks them.
// Pure: it returns what was asked for or what is wrong, and the program
// decides what to print and which exit status follows.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/run_config.hpp"
#include "driver/run_options.hpp"
#include "driver/option_schema.hpp"
#include "driver/run_plan.hpp"

namespace morvane {

enum class GeneratorRequest { generate, help, version, listFormats };

struct GeneratorCommand {
  GeneratorRequest request = GeneratorRequest::generate;
  RunOptions options;  // meaningful for `generate`
};

struct OptionParse;

// `arguments` are those after the program name. Options may stand anywhere
// ("--name value" or "--name=value", and -q, -h, -V); "--" ends them. A word
// that is a number ("-500", "-.5", "-1d3") is positional; any other word
// beginning with "-" must be a known option. "--help" and "--version" win
// over everything else on the line.
//
// --config FILE reads a metadata file (OUTPUT.json) through `readConfig`
// (run_config.hpp): what the command line does not give is taken from it,
// so the original run is made again.
std::variant<GeneratorCommand, UsageError> parseGeneratorCommandLine(
    std::span<const std::string_view> arguments, const ConfigReader& readConfig = {});

// morvane-gen's --help, built from the table.
std::string generatorHelpText();

// The table's options as the man page's OPTIONS section (roff) and the
// guide's table of options (Markdown) show them.
std::string optionsManSection();
std::string optionsGuideTable();

// --list-formats: one line per format of the table of formats.
std::string formatListText();

// The table of formats as docs/formats.md shows it, in Markdown.
std::string formatDocsTable();

}  // namespace morvane
