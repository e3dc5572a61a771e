#include "app/generator_command_line.hpp"

#include <morvane/envi_header.hpp>

#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include "app/command_line.hpp"

namespace morvane {
namespace {

constexpr std::array<std::string_view, 4> kRequiredNames{"OUTPUT", "WIDTH", "HEIGHT", "ITERATIONS"};
constexpr std::size_t kMaxPositional = 11;

// Built by appending: "'" + std::string(text) trips a false -Wrestrict in g++ 12.
std::string quoted(std::string_view text) {
  std::string q;
  q.reserve(text.size() + 2);
  q += '\'';
  q += text;
  q += '\'';
  return q;
}

// A whole number from 1 to kMaxThreads, digits only.
std::optional<int> parseThreadCount(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || text.front() == '-' || error != std::errc() || stop != end || value < 1 ||
      value > kMaxThreads) {
    return std::nullopt;
  }
  return value;
}

bool isEmptyMap(const GenerationParameters& p) { return p.width == 0 || p.height == 0; }

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

HeightmapFormat formatFromPath(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = file.find_last_of('.');
  if (dot == std::string_view::npos) return HeightmapFormat::raw8;
  const std::string extension = lowerCase(file.substr(dot + 1));
  if (extension == "png") return HeightmapFormat::png16;
  if (extension == "r16") return HeightmapFormat::r16;
  if (extension == "pgm") return HeightmapFormat::pgm16;
  return HeightmapFormat::raw8;
}

const std::string_view kGeneratorHelpText =
    "Usage: morvane-gen [options] OUTPUT WIDTH HEIGHT ITERATIONS [SEED] [MIN] [MAX]\n"
    "                   [VISCOSITY] [WAVE_SPEED] [TIMESTEP] [NODE_DISTANCE]\n"
    "\n"
    "Generates the same heightmap as morvane for the same arguments and writes it\n"
    "in a format that engines and GIS tools import.\n"
    "\n"
    "Options:\n"
    "  --format FORMAT  raw8, r16, png8, png16 or pgm16; by default from OUTPUT's\n"
    "                   extension: .png png16, .r16 r16, .pgm pgm16, otherwise raw8\n"
    "  --header         also write an ENVI header, OUTPUT.hdr (raw8 and r16 only)\n"
    "  --preview FILE   also write a shaded colour picture of the map, as PNG, at\n"
    "                   most 1024 pixels on its longer side\n"
    "  --threads N      threads to use (default: every CPU this process may use)\n"
    "  --quiet          no progress bar (it is shown only on a terminal)\n"
    "  --help           print this text and exit\n"
    "  --version        print the version and exit\n"
    "  --               end of options (for an OUTPUT that begins with '-')\n"
    "\n"
    "The numbers are read as morvane reads them. Defaults: SEED none (the\n"
    "generator's start state), MIN -500, MAX 500, VISCOSITY 100, WAVE_SPEED 100,\n"
    "TIMESTEP 0.033, NODE_DISTANCE 10.\n"
    "\n"
    "Exit status: 0 on success, 1 when the run fails, 2 for a usage error.\n";

std::variant<GeneratorCommand, UsageError> parseGeneratorCommandLine(
    std::span<const std::string_view> arguments) {
  GeneratorCommand command;
  GeneratorOptions& o = command.options;
  std::optional<HeightmapFormat> format;
  std::size_t i = 0;

  // An option's value: "--name=value" or the next argument.
  const auto valueOf = [&](std::string_view name, std::string_view argument,
                           std::string_view& value) -> std::optional<UsageError> {
    if (argument.size() > name.size() && argument[name.size()] == '=') {
      value = argument.substr(name.size() + 1);
      return std::nullopt;
    }
    if (i + 1 >= arguments.size()) return UsageError{std::string(name) + " needs a value"};
    value = arguments[++i];
    return std::nullopt;
  };
  const auto named = [](std::string_view argument, std::string_view name) {
    return argument == name || (argument.starts_with(name) && argument.size() > name.size() &&
                                argument[name.size()] == '=');
  };

  for (; i < arguments.size(); ++i) {
    const std::string_view a = arguments[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a.size() < 2 || a.front() != '-') break;  // OUTPUT ("-" alone too)
    std::string_view value;
    if (a == "--help" || a == "-h") {
      command.request = GeneratorRequest::help;
      return command;
    }
    if (a == "--version" || a == "-V") {
      command.request = GeneratorRequest::version;
      return command;
    }
    if (a == "--header") {
      o.enviHeader = true;
    } else if (a == "--quiet" || a == "-q") {
      o.quiet = true;
    } else if (named(a, "--format")) {
      if (auto error = valueOf("--format", a, value)) return *error;
      format = formatFromName(value);
      if (!format) {
        return UsageError{"--format does not know " + quoted(value) +
                          " (use raw8, r16, png8, png16 or pgm16)"};
      }
    } else if (named(a, "--preview")) {
      if (auto error = valueOf("--preview", a, value)) return *error;
      if (value.empty()) return UsageError{"--preview needs a file name"};
      o.preview = std::string(value);
    } else if (named(a, "--threads")) {
      if (auto error = valueOf("--threads", a, value)) return *error;
      o.threads = parseThreadCount(value);
      if (!o.threads) {
        return UsageError{"--threads needs a whole number from 1 to " + std::to_string(kMaxThreads) +
                          ", not " + quoted(value)};
      }
    } else {
      return UsageError{"unknown option " + quoted(a)};
    }
  }

  const std::vector<std::string_view> positional(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                                                 arguments.end());
  if (positional.size() < kRequiredNames.size()) {
    return UsageError{"missing positional argument " + std::string(kRequiredNames[positional.size()])};
  }
  if (positional.size() > kMaxPositional) {
    return UsageError{"too many arguments: " + quoted(positional[kMaxPositional]) +
                      " follows NODE_DISTANCE"};
  }
  o.parameters = *parseCommandLine(positional);
  o.format = format ? *format : formatFromPath(o.parameters.outputFile);

  if (o.enviHeader && !isRawFormat(o.format)) {
    return UsageError{"--header applies to raw8 and r16 files, not to " +
                      std::string(formatName(o.format))};
  }
  const std::string empty = "an empty map (" + std::to_string(o.parameters.width) + " x " +
                            std::to_string(o.parameters.height) + ")";
  if (isEmptyMap(o.parameters) &&
      (o.format == HeightmapFormat::png8 || o.format == HeightmapFormat::png16)) {
    return UsageError{"a PNG cannot hold " + empty + "; use raw8, r16 or pgm16"};
  }
  if (o.preview && isEmptyMap(o.parameters)) return UsageError{"--preview cannot show " + empty};
  if (o.preview && (*o.preview == o.parameters.outputFile ||
                    (o.enviHeader && *o.preview == enviHeaderPath(o.parameters.outputFile)))) {
    return UsageError{"--preview " + quoted(*o.preview) + " would overwrite the map's own output"};
  }
  return command;
}

}  // namespace morvane
