#include "field/wave_coefficients.hpp"

namespace morvane {

WaveCoefficients computeWaveCoefficients(float viscosity, float waveSpeed, float timestep,
                                         float nodeDistance) {
  const double mu = viscosity;
  const double c = waveSpeed;
  const double t = timestep;
  const double d = nodeDistance;
  // Every product is written out with its grouping: the order is part of the
  // output, and (8*c*c*t*t) must not become 8*(c*c)*(t*t).
  const double damping = (mu * t) + 2.0;
  const double distanceSquared = d * d;
  WaveCoefficients w;
  w.currentWeight =
      static_cast<float>((4.0 - (((((8.0 * c) * c) * t) * t) / distanceSquared)) / damping);
  w.previousWeight = static_cast<float>(((mu * t) - 2.0) / damping);
  w.neighbourWeight =
      static_cast<float>((((((2.0 * c) * c) * t) * t) / distanceSquared) / damping);
  return w;
}

}  // namespace morvane
