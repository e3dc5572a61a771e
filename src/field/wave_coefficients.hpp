#pragma once
// The three weights of the damped wave scheme, computed once per run and
// stored in single precision; every pass uses the stored values.

namespace morvane {

struct WaveCoefficients {
  float currentWeight = 0.0f;    // weight of the node's current height
  float previousWeight = 0.0f;   // weight of its height one step earlier
  float neighbourWeight = 0.0f;  // weight of the sum of the four neighbours
};

// No check is made on the parameters: a zero node distance or an unstable
// combination gives infinities or not-a-numbers, which the run carries on with.
WaveCoefficients computeWaveCoefficients(float viscosity, float waveSpeed, float timestep,
                                         float nodeDistance);

}  // namespace morvane
