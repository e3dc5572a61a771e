#pragma once
// --config FILE: a run's metadata (OUTPUT.json) read as the options the
// command line leaves out, so that the original run is made again. Every
// key is read with its type checked; a message names the key and what is
// wrong with it. The values are the run's checks' to take or refuse, as
// the command line's are.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "driver/option_schema.hpp"
#include "driver/run_options.hpp"
#include "driver/run_plan.hpp"

namespace morvane {

// The text of the file at `path`, or why it cannot be read.
using ConfigReader = std::function<std::variant<std::string, std::string>(const std::string& path)>;

// The run's parameters as the config gives them, by the place they name
// (WIDTH to NODE_DISTANCE): the numbers as JSON wrote them, read then as
// the command line's words, and the key for messages.
struct ConfigParameters {
  ByPlace<std::optional<std::string>> words;
  ByPlace<std::string> labels;
};

// The text of the file at `path`, at most a little more than a config may
// hold, or why it cannot be read: the reader of the file system.
std::variant<std::string, std::string> readConfigFile(const std::string& path);

// Reads the config at `path` through `reader` (the file system when
// empty) into `options`, for each option the command line did not give
// (options.given); `haveParameter` tells the parameters it gave.
std::variant<ConfigParameters, UsageError> readRunConfig(const std::string& path, const ConfigReader& reader,
                                                         const ByPlace<bool>& haveParameter,
                                                         RunOptions& options);

}  // namespace morvane
