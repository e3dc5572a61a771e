#pragma once
// Command line -> GenerationParameters. Pure: no printing, no exit; main
// decides what the result means for the user.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvane {

// The single-precision value nearest to 0.033.
inline constexpr float kDefaultTimestep = 0x1.0e5604p-5f;

struct GenerationParameters {
  std::string outputFile;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t iterations = 0;
  std::optional<std::int32_t> seed;  // absent: the random source keeps its start state
  float minInitialHeight = -500.0f;
  float maxInitialHeight = 500.0f;
  float viscosity = 100.0f;
  float waveSpeed = 100.0f;
  float timestep = kDefaultTimestep;
  float nodeDistance = 10.0f;
};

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
