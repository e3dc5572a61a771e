#pragma once
// The command line of morvane-gen: named options, then morvane's own
// positional arguments with its conversions and defaults. Pure: it returns
// what was asked for or what is wrong, and the program decides what to
// print and which exit status follows.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <morvane/generation.hpp>
#include <morvane/heightmap_format.hpp>

namespace morvane {

struct GeneratorOptions {
  GenerationParameters parameters;
  HeightmapFormat format = HeightmapFormat::raw8;
  bool enviHeader = false;             // also write OUTPUT.hdr
  std::optional<std::string> preview;  // also write this RGB picture
  std::optional<int> threads;          // absent: every CPU the process may use
  bool quiet = false;                  // no progress bar
};

enum class GeneratorRequest { generate, help, version };

struct GeneratorCommand {
  GeneratorRequest request = GeneratorRequest::generate;
  GeneratorOptions options;  // meaningful for `generate`
};

// What is wrong with the command line, as one line without the program name.
struct UsageError {
  std::string message;
};

inline constexpr int kMaxThreads = 4096;

// `arguments` are those after the program name. Options come first: the
// first argument that is not an option is OUTPUT, and everything after it is
// positional, so negative heights need no quoting. "--" ends the options.
std::variant<GeneratorCommand, UsageError> parseGeneratorCommandLine(
    std::span<const std::string_view> arguments);

// The format a path implies: .png gives png16, .r16 r16, .pgm pgm16 (the
// extension in any case); anything else is raw8, as morvane writes it.
HeightmapFormat formatFromPath(std::string_view path);

extern const std::string_view kGeneratorHelpText;

}  // namespace morvane
