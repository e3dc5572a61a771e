#pragma once
// The command line of morvane-gen and morvane-mpi: GNU-style options
// anywhere, and morvane's positional arguments read strictly (a word that
// is not a number is an error naming it), with --config's run filling in
// what the line leaves out. Every option is one row of a table, from which
// the parser, the help and the checks of the manual all read. The parser
// only turns words into the run's options; resolveRunPlan checks them.
// Pure: it returns what was asked for or what is wrong, and the program
// decides what to print and which exit status follows.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/run_config.hpp"
#include "driver/run_options.hpp"
#include "driver/run_plan.hpp"

namespace morvane {

enum class GeneratorRequest { generate, help, version, listFormats };

struct GeneratorCommand {
  GeneratorRequest request = GeneratorRequest::generate;
  RunOptions options;  // meaningful for `generate`
};

struct OptionParse;

// One option: what the parser takes, and every text the help, the man page
// and the guide show of it.
struct OptionRow {
  std::string_view name;          // "--format"; "--" ends the options
  std::string_view shortName{};   // "-q"; empty for none
  std::string_view value{};       // its value's name in the help ("FORMAT"); empty for a switch
  // Its lines in the help, '\n' between them; "{default}" stands for its default.
  std::string_view help{};
  // Its entry in the man page and the guide: one paragraph, with `code`
  // and *an argument* marked as in Markdown.
  std::string_view description{};
  // morvane-mpi takes it on one rank only: it needs the whole map in one place.
  bool wholeMap = false;
  // Its default, from the parameters' own; null for none to show.
  std::string (*defaultOf)() = nullptr;
  // Takes the option's value into the run's options.
  std::optional<std::string> (*apply)(OptionParse& parse, std::string_view value) = nullptr;
};

// Every option, in the order of the help.
std::span<const OptionRow> generatorOptionTable();

// `text` (a row's help) with "{default}" as the row's default.
std::string withDefault(std::string_view text, const OptionRow& row);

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
