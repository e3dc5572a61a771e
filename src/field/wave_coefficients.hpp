#pragma once
// The weights of the damped wave scheme, computed once per run and stored
// in single precision; every pass uses the stored values.

#include <morvane/generation.hpp>

namespace morvane {

struct WaveCoefficients {
  float currentWeight = 0.0f;    // weight of the node's current height
  float previousWeight = 0.0f;   // weight of its height one step earlier
  float neighbourWeight = 0.0f;  // of the sum of the four neighbours (four-neighbour stencil)
  // The nine-neighbour stencil's, of the sums of the two neighbours along
  // the row (x - 1, x + 1), along the column (y - 1, y + 1), on the rising
  // diagonal ((x + 1, y - 1), (x - 1, y + 1): up and right as the map is
  // drawn, its first row at the top) and on the falling one.
  float rowWeight = 0.0f;
  float columnWeight = 0.0f;
  float risingWeight = 0.0f;
  float fallingWeight = 0.0f;
  Stencil stencil = Stencil::fourNeighbours;
};

// No check is made on the parameters: a zero node distance or an unstable
// combination gives infinities or not-a-numbers, which the run carries on with.
// The nine-neighbour stencil's largest eigenvalue is at most 4 x 1.6 = 6.4
// (its weights are never below 0), below the four-neighbour one's 8, so
// whatever is stable with four neighbours is stable with it.
WaveCoefficients computeWaveCoefficients(float viscosity, float waveSpeed, float timestep, float nodeDistance,
                                         Stencil stencil = Stencil::fourNeighbours, Grain grain = {});

// cos and sin of `degrees`, by additions and products alone (the Taylor
// series of the rest after the nearest quarter turn, summed from its
// smallest term), so that every machine's library gives the same weights.
struct CosineSine {
  double cosine;
  double sine;
};
CosineSine cosineSineOfDegrees(double degrees);

}  // namespace morvane
