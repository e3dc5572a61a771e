#pragma once
// When the damped wave scheme is stable. For a mode of the grid whose
// neighbour sum is lambda times the node (lambda in [-4, 4]), a pass
// multiplies it by a root g of g^2 - a g - pw = 0, with
// a = (4 - 8 r + 2 r lambda) / (mu t + 2), pw = (mu t - 2) / (mu t + 2) and
// r = (c t / d)^2. Both roots stay within the unit circle (Schur-Cohn:
// |pw| <= 1 and |a| <= 1 - pw = 4 / (mu t + 2)) for every lambda exactly
// when mu t >= 0 and r <= 1/2, that is c t / d <= 1 / sqrt(2), the
// two-dimensional CFL bound. Beyond it the checkerboard mode (lambda = -4)
// grows every pass: spikes first, then infinities.

namespace morvane {

struct Stability {
  double courantNumber = 0.0;           // c t / d
  double largestStableWaveSpeed = 0.0;  // d / (t sqrt 2), for this timestep and distance
  bool dampingNegative = false;         // mu t < 0: the damping feeds the waves
  bool stable = true;
};

// The parameters as the run stores them (single precision).
Stability checkStability(float viscosity, float waveSpeed, float timestep, float nodeDistance);

}  // namespace morvane
