#pragma once
// The feature size of a map: its correlation length, the lag in nodes along
// rows at which the autocorrelation of the final heights falls to 1/e, and
// the number of passes that gives a chosen one.
//
// The rule. With the damping strong against the waves (VISCOSITY x
// TIMESTEP well above the Courant number's square), the damped wave
// equation u_tt + mu u_t = c^2 lap(u) relaxes as diffusion, u_t = (c^2 / mu)
// lap(u): after n passes of dt the start noise, white, is smoothed by a
// Gaussian of variance 2 D n dt per axis (D = c^2 / mu), in nodes of size d
// s^2 = 2 c^2 n dt / (mu d^2). White noise so smoothed has a Gaussian
// autocorrelation of variance 2 s^2 per axis, which falls to 1/e at the lag
// L = 2 s. So
//   L = 2 sqrt(2 c^2 n dt / mu) / d,   n = mu (L d)^2 / (8 c^2 dt).
// At viscosity 10 and the other defaults, L = 1.62 sqrt(n) nodes (docs/guide.md
// lists measured lengths beside it). The pinned border and the map's finite
// size take the longest waves away, so the measured length falls behind the
// rule as L nears the map's size; the feature size is taken up to an eighth
// of the shorter side, where the rule holds (feature_size_test.cpp says how
// closely).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <morvane/generation.hpp>
#include <morvane/height_grid.hpp>

namespace morvane {

// The feature sizes a map takes: from kSmallestFeatureSize nodes to an
// eighth of its shorter side.
inline constexpr double kSmallestFeatureSize = 8.0;
double largestFeatureSize(std::int32_t width, std::int32_t height);

// The passes that give `length` nodes with the parameters' viscosity, wave
// speed, timestep and node distance, at least 1; or why there are none (the
// damping not positive, a length out of range for the map).
std::variant<std::int32_t, std::string> passesForFeatureSize(double length, const GenerationParameters& parameters);

// The map's correlation length along rows, in nodes, linearly between the
// lags on either side of 1/e; nothing when the map is flat or never falls
// to 1/e within half its width. Sums run in a fixed order.
std::optional<double> correlationLength(const HeightGrid& map);

}  // namespace morvane
