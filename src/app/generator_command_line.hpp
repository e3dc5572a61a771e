#pragma once
// The command line of morvane-gen and morvane-mpi: GNU-style options
// anywhere, and morvane's positional arguments read strictly (a word that
// is not a number, or a number out of range, is an error naming it), with
// morvane's defaults. Every option is one row of a table, from which the
// parser, the help and the checks of the manual all read. Pure: it returns
// what was asked for or what is wrong, and the program decides what to
// print and which exit status follows.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "driver/run_options.hpp"

namespace morvane {

enum class GeneratorRequest { generate, help, version, listFormats };

struct GeneratorCommand {
  GeneratorRequest request = GeneratorRequest::generate;
  RunOptions options;  // meaningful for `generate`
};

// What is wrong with the command line, as one line without the program name.
struct UsageError {
  std::string message;
};

inline constexpr int kMaxThreads = 4096;

struct OptionParse;

// The files an option applies to.
enum class OptionFormats {
  any,
  headerless,  // raw8, r16 and r32 (formats.hpp)
};

struct OptionRow {
  std::string_view name;       // "--format"; "--" ends the options
  std::string_view shortName;  // "-q"; empty for none
  std::string_view value;      // its value's name in the help ("FORMAT"); empty for a switch
  std::string_view help;       // its lines in the help, '\n' between them
  // morvane-mpi takes it on one rank only: it needs the whole map in one place.
  bool wholeMap = false;
  OptionFormats formats = OptionFormats::any;
  // Takes the option's value; what is wrong with it, or nothing.
  std::optional<std::string> (*apply)(OptionParse& parse, std::string_view value) = nullptr;
};

// Every option, in the order of the help.
std::span<const OptionRow> generatorOptionTable();

// `arguments` are those after the program name. Options may stand anywhere
// ("--name value" or "--name=value", and -q, -h, -V); "--" ends them. A word
// that is a number ("-500", "-.5", "-1d3") is positional; any other word
// beginning with "-" must be a known option. "--help" and "--version" win
// over everything else on the line.
//
// --config FILE reads a metadata file (OUTPUT.json) through `readConfig`,
// the file's text or why it cannot be read: what the command line does not
// give is taken from it, so the original run is made again.
using ConfigReader = std::function<std::variant<std::string, std::string>(const std::string& path)>;
std::variant<GeneratorCommand, UsageError> parseGeneratorCommandLine(
    std::span<const std::string_view> arguments, const ConfigReader& readConfig = {});

// morvane-gen's --help, built from the table.
std::string generatorHelpText();

// --list-formats: one line per format of the table of formats.
std::string formatListText();

}  // namespace morvane
