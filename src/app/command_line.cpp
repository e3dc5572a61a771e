/*
 * Turns positional arguments into generation parameters, where only their count can cause
 * rejection and omitted trailing ones keep the struct's defaults.
 */
#include "app/command_line.hpp"

#include "app/conversions.hpp"

namespace morvane {

std::optional<GenerationParameters> parseCommandLine(std::span<const std::string_view> arguments) {
  if (arguments.size() < 4) return std::nullopt;
  GenerationParameters p;
  p.outputFile = std::string(arguments[0]);
  p.width = convertInteger(arguments[1]);
  p.height = convertInteger(arguments[2]);
  p.iterations = convertInteger(arguments[3]);
  // An empty fifth argument still sets the seed, to 0, unlike an absent one.
  if (arguments.size() > 4) p.seed = convertInteger(arguments[4]);
  // Must stay in usage order: entry 0 takes argument 5, entry 5 argument 10.
  float* const reals[] = {&p.minInitialHeight, &p.maxInitialHeight, &p.viscosity,
                          &p.waveSpeed,        &p.timestep,         &p.nodeDistance};
  for (std::size_t k = 0; k < std::size(reals); ++k) {
    const std::size_t position = 5 + k;  // 0-based index of the argument
    if (arguments.size() > position) *reals[k] = convertReal(arguments[position]);
  }
  return p;
}

}  // namespace morvane
