#pragma once
// Command line -> GenerationParameters. Pure: no printing, no exit; main
// decides what the result means for the user.

#include <optional>
#include <span>
#include <string_view>

#include <morvane/generation.hpp>

namespace morvane {

inline constexpr std::string_view kUsageText =
    "Usage:\n"
    "Morvane outputfile width height iterations [seed] [min initial height] "
    "[max initial height] [viscosity] [wave speed] [timestep] [node distance]\n\n";

// `arguments` are those after the program name. Returns nothing when fewer
// than four are given (the usage text is due). Presence is decided by the
// count alone: an empty argument is present and converts to 0; arguments
// after the eleventh are ignored.
std::optional<GenerationParameters> parseCommandLine(std::span<const std::string_view> arguments);

}  // namespace morvane
