#include "field/wave_coefficients.hpp"

#include <algorithm>
#include <cmath>

namespace morvane {

CosineSine cosineSineOfDegrees(double degrees) {
  const double turns = std::round(degrees / 90.0);
  const double x = (degrees - 90.0 * turns) * 0.017453292519943295769;  // within pi/4 of 0
  constexpr int kTerms = 12;
  double sineTerms[kTerms];
  double cosineTerms[kTerms];
  double sineTerm = x;
  double cosineTerm = 1.0;
  for (int k = 0; k < kTerms; ++k) {
    sineTerms[k] = sineTerm;
    cosineTerms[k] = cosineTerm;
    sineTerm = -sineTerm * x * x / static_cast<double>((2 * k + 2) * (2 * k + 3));
    cosineTerm = -cosineTerm * x * x / static_cast<double>((2 * k + 1) * (2 * k + 2));
  }
  double sine = 0.0;
  double cosine = 0.0;
  for (int k = kTerms - 1; k >= 0; --k) {
    sine += sineTerms[k];
    cosine += cosineTerms[k];
  }
  const double quarter = std::fmod(turns, 4.0);
  const int q = static_cast<int>(quarter < 0.0 ? quarter + 4.0 : quarter);
  switch (q) {
    case 1:
      return {-sine, cosine};
    case 2:
      return {-cosine, -sine};
    case 3:
      return {sine, -cosine};
    default:
      return {cosine, sine};
  }
}

WaveCoefficients computeWaveCoefficients(float viscosity, float waveSpeed, float timestep, float nodeDistance,
                                         Stencil stencil, Grain grain) {
  const double mu = viscosity;
  const double c = waveSpeed;
  const double t = timestep;
  const double d = nodeDistance;
  // Every product is written out with its grouping: the order is part of the
  // output, and (8*c*c*t*t) must not become 8*(c*c)*(t*t).
  const double damping = (mu * t) + 2.0;
  const double distanceSquared = d * d;
  WaveCoefficients w;
  w.previousWeight = static_cast<float>(((mu * t) - 2.0) / damping);
  w.stencil = stencil;
  if (stencil == Stencil::fourNeighbours) {
    w.currentWeight =
        static_cast<float>((4.0 - (((((8.0 * c) * c) * t) * t) / distanceSquared)) / damping);
    w.neighbourWeight =
        static_cast<float>((((((2.0 * c) * c) * t) * t) / distanceSquared) / damping);
    return w;
  }
  // 2 r L with r = c^2 t^2 / d^2 and L the operator: the isotropic
  // (3 (X + Y) + (R + F) - 16 C) / 5, X, Y, R and F the sums along the row,
  // the column and the two diagonals, plus a grain's s cos 2a (X - Y) and
  // -2 s sin 2a times the mixed derivative (F - R) / 4 (in the grid's
  // coordinates, y down: a grain at angle a on the drawn map runs at -a).
  const double s = kGrainAnisotropy * std::clamp(grain.strength, 0.0, 1.0);
  const CosineSine twice = cosineSineOfDegrees(2.0 * grain.angle);
  const double along = s * twice.cosine;
  const double diagonal = (s * twice.sine) / 2.0;
  const auto weight = [&](double operatorWeight) {
    return static_cast<float>(((((((2.0 * operatorWeight) * c) * c) * t) * t) / distanceSquared) / damping);
  };
  w.currentWeight =
      static_cast<float>((4.0 - (((((6.4 * c) * c) * t) * t) / distanceSquared)) / damping);
  w.rowWeight = weight(0.6 + along);
  w.columnWeight = weight(0.6 - along);
  w.risingWeight = weight(0.2 + diagonal);
  w.fallingWeight = weight(0.2 - diagonal);
  return w;
}

}  // namespace morvane
