#include "field/stability.hpp"

#include <cmath>

namespace morvane {

Stability checkStability(float viscosity, float waveSpeed, float timestep, float nodeDistance) {
  const double mu = viscosity;
  const double c = waveSpeed;
  const double t = timestep;
  const double d = nodeDistance;
  Stability s;
  s.courantNumber = std::fabs(c * t / d);
  s.largestStableWaveSpeed = std::fabs(d / (t * std::sqrt(2.0)));
  s.dampingNegative = !(mu * t >= 0.0);
  // r = (c t / d)^2 <= 1/2, without the rounding of a square root at the edge.
  const double r = ((c * t) * (c * t)) / (d * d);
  s.stable = !s.dampingNegative && r <= 0.5;
  return s;
}

}  // namespace morvane
