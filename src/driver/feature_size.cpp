/*
 * Links a wanted feature size to a run in both directions. Before solving, passesForFeatureSize
 * checks a length against largestFeatureSize and turns it into a pass count. After solving,
 * correlationLength measures the length from a grid's heights. The functions share no state, and
 * the first reports bad input as text instead of throwing.
 */
#include "driver/feature_size.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/text.hpp"
#include "export/number_text.hpp"

namespace morvane {

double largestFeatureSize(std::int32_t width, std::int32_t height) {
  return std::floor(static_cast<double>(std::min(width, height)) / 8.0);
}

std::variant<std::int32_t, std::string> passesForFeatureSize(double length, const GenerationParameters& p) {
  const double longest = largestFeatureSize(p.width, p.height);
  // The negated comparison also refuses NaN. When the shorter side is below 64 nodes, every length
  // is refused.
  if (!(length >= kSmallestFeatureSize) || length > longest) {
    return "--feature-size takes 8 to an eighth of the map's shorter side (" + fixed(longest, 0) +
           " nodes here), not " + shortestText(length);
  }
  const double mu = p.viscosity;
  const double c = p.waveSpeed;
  const double dt = p.timestep;
  const double d = p.nodeDistance;
  if (!(mu > 0.0) || !(c != 0.0) || !(dt > 0.0) || !(d > 0.0)) {
    return "--feature-size needs VISCOSITY, WAVE_SPEED, TIMESTEP and NODE_DISTANCE above 0, the waves damped "
           "into smoothing";
  }
  // Rounded up so the size is not undershot: length 8, viscosity 10, speed 1, timestep 0.5 and
  // distance 1 give 640 / 4 = 160 passes.
  const double passes = std::ceil(mu * (length * d) * (length * d) / (8.0 * c * c * dt));
  // Compared as a double, because converting an out-of-range value to int32 is undefined.
  if (passes > std::numeric_limits<std::int32_t>::max()) {
    return "--feature-size " + shortestText(length) + " needs more passes than a run takes (" + fixed(passes, 0) +
           ")";
  }
  return static_cast<std::int32_t>(std::max(passes, 1.0));
}

std::optional<double> correlationLength(const HeightGrid& map) {
  const std::size_t width = static_cast<std::size_t>(std::max(map.width(), 0));
  const std::size_t height = static_cast<std::size_t>(std::max(map.height(), 0));
  if (width < 8 || height == 0) return std::nullopt;
  const std::span<const float> h = map.samples();
  double sum = 0.0;
  for (const float v : h) sum += v;
  const double mean = sum / static_cast<double>(h.size());
  double variance = 0.0;
  for (const float v : h) variance += (v - mean) * (v - mean);
  variance /= static_cast<double>(h.size());
  // Catches flat maps and, through NaN, maps with heights that are not finite.
  if (!(variance > 0.0)) return std::nullopt;
  const double threshold = std::exp(-1.0);
  double previous = 1.0;
  for (std::size_t lag = 1; lag <= width / 2; ++lag) {
    double products = 0.0;
    for (std::size_t y = 0; y < height; ++y) {
      const float* row = h.data() + y * width;
      for (std::size_t x = 0; x + lag < width; ++x) products += (row[x] - mean) * (row[x + lag] - mean);
    }
    // Divides by the pairs at this lag, so that long lags, having fewer, are not biased low.
    const double r = products / (static_cast<double>(height * (width - lag)) * variance);
    // Earlier lags did not return, so `previous` is at least the threshold and the divisor is
    // positive. With 0.40 at lag 4 and 0.30 at lag 5, the result is about 4.32.
    if (r < threshold) {
      // Between lag - 1 (at `previous`) and lag (at r).
      return static_cast<double>(lag) - 1.0 + (previous - threshold) / (previous - r);
    }
    previous = r;
  }
  return std::nullopt;
}

}  // namespace morvane
