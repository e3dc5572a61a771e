// Every kernel, thread count and tile geometry must give the reference
// solver's field, bit for bit (NaN payloads aside, see field_hash.hpp).

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <morvane/generation.hpp>

#include "base/cpu.hpp"
#include "field/initial_field.hpp"
#include "field/kernels.hpp"
#include "field/reference_solver.hpp"
#include "field/tiled_solver.hpp"
#include "field/wrapped_solver.hpp"
#include "field_hash.hpp"

namespace morvane {
namespace {

struct Configuration {
  KernelKind kernel;
  int threads;
  TileGeometry geometry;
};

void PrintTo(const Configuration& c, std::ostream* os) {
  *os << kernelName(c.kernel) << " threads=" << c.threads << " tile=" << c.geometry.tileWidth
      << "x" << c.geometry.tileHeight << " block=" << c.geometry.passesPerBlock;
}

std::vector<Configuration> configurations() {
  const int all = availableCpuCount();
  const TileGeometry geometries[] = {
      {0, 0, 0},    // chosen by the solver
      {3, 3, 1},    // the smallest legal tiles: a block of one pass
      {5, 4, 3},    // tiles barely wider than a block needs
      {16, 8, 4},
      {7, 200, 5},  // tall narrow tiles
  };
  std::vector<Configuration> out;
  for (const KernelKind kernel : availableKernels()) {
    for (const int threads : {1, 2, 3, 7, all}) {
      for (const TileGeometry& g : geometries) out.push_back({kernel, threads, g});
    }
    // Enough threads for the chosen plan's tiles of whole rows, on any machine.
    out.push_back({kernel, 8, geometries[0]});
  }
  return out;
}

struct SolverRun {
  std::int32_t width;
  std::int32_t height;
  std::int32_t iterations;
  float waveSpeed;  // 1000 blows the field up into infinities and NaNs
  Stencil stencil = Stencil::fourNeighbours;
};

// Every run with each stencil: the nine-neighbour one, grained so that
// each of its four sums has a weight of its own, reads the diagonal
// neighbours, across the tiles' corners and a torus's.
template <std::size_t N>
std::vector<SolverRun> withEachStencil(const SolverRun (&runs)[N]) {
  std::vector<SolverRun> out;
  for (const Stencil stencil : {Stencil::fourNeighbours, Stencil::nineNeighbours}) {
    for (SolverRun r : runs) {
      r.stencil = stencil;
      out.push_back(r);
    }
  }
  return out;
}

class SolverEquivalence : public ::testing::TestWithParam<Configuration> {};

SolverOptions optionsOf(const Configuration& c) {
  SolverOptions options;
  options.kernel = c.kernel;
  options.threads = c.threads;
  options.geometry = c.geometry;
  return options;
}

// The weights of a run and the generator its start field is drawn with.
WaveCoefficients weightsOf(const SolverRun& r) {
  return computeWaveCoefficients(100.0f, r.waveSpeed, kDefaultTimestep, 10.0f, r.stencil, Grain{30.0, 1.0});
}

RandomSource sourceOf(const SolverRun& r) {
  RandomSource random;
  random.seed(r.width * 7919 + r.height);
  return random;
}

// One run of the solver against the reference, from the same start field.
void expectPinnedMatches(const SolverRun& r, const SolverOptions& options) {
  const WaveCoefficients w = weightsOf(r);
  RandomSource a = sourceOf(r);
  RandomSource b = a;
  GridPair expected = makeInitialField({r.width, r.height, -500.0f, 500.0f}, a);
  GridPair got = makeInitialField({r.width, r.height, -500.0f, 500.0f}, b);
  const int expectedFinal = solveReference(expected, r.iterations, w);
  const int gotFinal = solve(got, r.iterations, w, options);
  ASSERT_EQ(gotFinal, expectedFinal);
  // Both grids: the one before the final is the next pass's input.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(testing::firstDifference(got[k].samples(), expected[k].samples()), -1)
        << r.width << "x" << r.height << " passes " << r.iterations << " speed " << r.waveSpeed
        << " grid " << k << (r.stencil == Stencil::nineNeighbours ? " nine neighbours" : "");
  }
}

// The same for a wrapped map, final field only (the fast path keeps no other).
void expectWrappedMatches(const SolverRun& r, const SolverOptions& options) {
  const WaveCoefficients w = weightsOf(r);
  RandomSource a = sourceOf(r);
  RandomSource b = a;
  GridPair expected = makeInitialField({r.width, r.height, -500.0f, 500.0f, true}, a);
  const int expectedFinal = solveReferenceWrapped(expected, r.iterations, w);
  const WrappedField got = solveWrappedField({r.width, r.height, -500.0f, 500.0f, true}, b, r.iterations, w, options);
  ASSERT_EQ(got.finalIndex, expectedFinal);
  EXPECT_EQ(a.state(), b.state()) << "every node draws once";
  EXPECT_EQ(testing::firstDifference(got.final.samples(), expected[expectedFinal].samples()), -1)
      << r.width << "x" << r.height << " passes " << r.iterations << " speed " << r.waveSpeed
      << (r.stencil == Stencil::nineNeighbours ? " nine neighbours" : "");
}

TEST_P(SolverEquivalence, MatchesReferenceBitForBit) {
  const Configuration& c = GetParam();
  const SolverRun runs[] = {
      {1, 1, 3, 100},     {2, 9, 2, 100},     {3, 3, 1, 100},   {5, 5, 7, 100},
      {17, 17, 0, 100},   {17, 17, 1, 100},   {17, 17, 2, 100}, {17, 17, 33, 100},
      {1000, 3, 9, 100},  {3, 1000, 9, 100},  {67, 45, 40, 100}, {131, 97, 21, 100},
      {40, 36, 30, 1000}, {23, 61, 57, 1000},
  };
  const SolverOptions options = optionsOf(c);
  for (const SolverRun& r : withEachStencil(runs)) {
    expectPinnedMatches(r, options);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Wrapped maps: the solver's rings of tiles against the periodic
// reference, final field only (the fast path keeps no other).
TEST_P(SolverEquivalence, WrappedMatchesReferenceBitForBit) {
  const Configuration& c = GetParam();
  const SolverRun runs[] = {
      {0, 7, 3, 100},    {7, 0, 2, 100},    // empty: only the final index
      {1, 1, 3, 100},    {2, 2, 4, 100},    {1, 9, 5, 100},     {9, 1, 5, 100},
      {3, 3, 7, 100},    {5, 4, 0, 100},    {17, 17, 1, 100},   {17, 17, 2, 100},
      {17, 17, 33, 100}, {1000, 3, 9, 100}, {3, 1000, 9, 100},  {67, 45, 40, 100},
      {131, 97, 21, 100}, {40, 36, 30, 1000}, {23, 61, 57, 1000},
      {50, 30, 37, 100},  // 16 x 8 tiles: rings of three, the meeting tile after both others
  };
  const SolverOptions options = optionsOf(c);
  for (const SolverRun& r : withEachStencil(runs)) {
    expectWrappedMatches(r, options);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, SolverEquivalence, ::testing::ValuesIn(configurations()));

// Grids wide and tall enough for the plan to choose its deep blocks on two
// threads, pinned, and wrapped wider than a ring cut one tile across.
TEST(SolverEquivalenceOfLargeGrids, ChosenDeepBlocksMatchReference) {
  for (const KernelKind kernel : availableKernels()) {
    SCOPED_TRACE(kernelName(kernel));
    const SolverOptions options = optionsOf({kernel, 2, TileGeometry{}});
    for (const Stencil stencil : {Stencil::fourNeighbours, Stencil::nineNeighbours}) {
      expectPinnedMatches({1300, 200, 40, 100, stencil}, options);
      expectWrappedMatches({2100, 200, 37, 100, stencil}, options);
    }
  }
}

}  // namespace
}  // namespace morvane
