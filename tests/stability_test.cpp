// The stability bound of the scheme: where checkStability draws it, and that
// a run just inside it stays finite.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include <morvane/generation.hpp>

#include "field/initial_field.hpp"
#include "field/random_source.hpp"
#include "field/reference_solver.hpp"
#include "field/stability.hpp"
#include "field/wave_coefficients.hpp"

namespace morvane {
namespace {

struct StabilityCase {
  float viscosity, waveSpeed, timestep, nodeDistance;
  bool stable;
};

// GoogleTest finds this by its name and argument type, and prints the inputs when a case fails.
void PrintTo(const StabilityCase& c, std::ostream* os) {
  *os << "mu=" << c.viscosity << " c=" << c.waveSpeed << " t=" << c.timestep << " d=" << c.nodeDistance;
}

class StabilityBound : public ::testing::TestWithParam<StabilityCase> {};

TEST_P(StabilityBound, IsTheCflBoundWithNonNegativeDamping) {
  const StabilityCase& c = GetParam();
  EXPECT_EQ(checkStability(c.viscosity, c.waveSpeed, c.timestep, c.nodeDistance).stable, c.stable);
}

// The bound is waveSpeed * timestep / nodeDistance at most 1 / sqrt 2. The speeds 214.27 and
// 214.28 lie on either side of it, and a negative speed counts by its size. In the last two cases
// speed and timestep are 1, so the distance alone must reach sqrt 2, about 1.41421356.
INSTANTIATE_TEST_SUITE_P(
    Cases, StabilityBound,
    ::testing::Values(StabilityCase{100, 100, kDefaultTimestep, 10, true},
                      StabilityCase{100, 214.27f, kDefaultTimestep, 10, true},
                      StabilityCase{100, 214.28f, kDefaultTimestep, 10, false},
                      StabilityCase{100, -214.27f, kDefaultTimestep, 10, true},
                      StabilityCase{100, 230, kDefaultTimestep, 10, false},
                      StabilityCase{0, 100, kDefaultTimestep, 10, true},       // undamped
                      StabilityCase{10000, 100, kDefaultTimestep, 10, true},   // the bound ignores damping
                      StabilityCase{-1, 100, kDefaultTimestep, 10, false},     // damping that feeds
                      StabilityCase{100, 100, kDefaultTimestep, 0, false},     // zero distance
                      StabilityCase{100, 0, kDefaultTimestep, 0, false},       // 0 / 0
                      StabilityCase{100, 1, 1, 1.4142136f, true},  // just above sqrt 2
                      StabilityCase{100, 1, 1, 1.4142134f, false}));  // just below

TEST(StabilityBound, NamesTheLargestStableWaveSpeed) {
  const Stability s = checkStability(100, 230, kDefaultTimestep, 10);
  // Both numbers describe one bound: 0.759 * 214.2748 / 230 is about 0.7071, or 1 / sqrt 2.
  EXPECT_NEAR(s.largestStableWaveSpeed, 214.2748, 1e-4);
  EXPECT_NEAR(s.courantNumber, 0.759, 1e-4);
}

// Gives the largest absolute height in the final grid, or infinity if a sample is infinite or not
// a number. Once infinite, `largest` stays so, because std::max keeps it.
double largestMagnitude(float waveSpeed, int passes) {
  RandomSource random;
  // The generator is left unseeded, so each call starts from the same field.
  GridPair pair = makeInitialField({65, 65, -500, 500}, random);
  const WaveCoefficients w = computeWaveCoefficients(100, waveSpeed, kDefaultTimestep, 10);
  const HeightGrid& final = pair[solveReference(pair, passes, w)];
  double largest = 0;
  for (const float v : final.samples()) largest = std::isfinite(v) ? std::max(largest, std::fabs(double{v})) : INFINITY;
  return largest;
}

TEST(StabilityBound, JustInsideStaysBoundedAndFarOutsideBlowsUp) {
  // The start heights lie within 500, so even 20000 passes may not raise the peak above that
  // range.
  EXPECT_LE(largestMagnitude(214.2f, 20000), 500.0);
  EXPECT_TRUE(std::isinf(largestMagnitude(300.0f, 2000)));
}

}  // namespace
}  // namespace morvane
