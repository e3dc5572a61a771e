// Octaves: the spline that brings a coarse octave to the map gives its
// reference's bits on every thread count and on every kind of side; the
// summed map is one map on every thread count and edge; one octave is the
// plain map; and the sum's spectrum falls with the roughness.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <variant>
#include <optional>
#include <tuple>
#include <vector>

#include "driver/edges.hpp"
#include "driver/execution.hpp"
#include "driver/octaves.hpp"
#include "field/random_source.hpp"
#include "field/upsample.hpp"
#include "field_hash.hpp"

namespace morvane {
namespace {

using testing::fieldHash;

// Reseeds its own source on each call, so the same size and seed give the same grid again. The
// tests rely on this to give a fast and a reference map identical starting heights. Subtracting
// 16384 gives draws below that value a negative sign, so sums are tried with both signs.
HeightGrid noise(std::int32_t width, std::int32_t height, std::int32_t seed) {
  HeightGrid grid(width, height);
  RandomSource random;
  random.seed(seed);
  for (float& v : grid.samples()) v = static_cast<float>(random.draw()) - 16384.0f;
  return grid;
}

struct UpsampleCase {
  std::int32_t mapWidth;
  std::int32_t mapHeight;
  std::int32_t coarseWidth;
  std::int32_t coarseHeight;
  CoarseSides sides;
};

// The int beside the case is the thread count; it reaches only the fast routines, as the
// references take none.
class Upsample : public ::testing::TestWithParam<std::tuple<UpsampleCase, int>> {};

// Both maps accumulate: the warped octave is added on top of the upsampled one, so a mismatch in
// the first hash carries into the second. The last part rebuilds the same two-step sum in bands
// and compares it with the reference, which by then holds both additions.
TEST_P(Upsample, GivesTheReferencesBits) {
  // Named, not a structured binding: the lambda below captures c, which
  // clang 14 refuses for a binding.
  const auto& c = std::get<0>(GetParam());
  const auto threads = std::get<1>(GetParam());
  const HeightGrid coarse = noise(c.coarseWidth, c.coarseHeight, 5);
  HeightGrid fast = noise(c.mapWidth, c.mapHeight, 9);
  HeightGrid reference = noise(c.mapWidth, c.mapHeight, 9);
  addUpsampled(fast, coarse, c.sides, 0.37, threads);
  referenceAddUpsampled(reference, coarse, c.sides, 0.37);
  EXPECT_EQ(fieldHash(fast.samples()), fieldHash(reference.samples()));
  // Warped places, some far beyond the sides.
  HeightGrid dx = noise(c.mapWidth, c.mapHeight, 21);
  HeightGrid dy = noise(c.mapWidth, c.mapHeight, 22);
  // A noise value of 16384 becomes an offset of about 32.8 in dx and 49.2 in dy.
  for (float& v : dx.samples()) v *= 0.002f;
  for (float& v : dy.samples()) v *= 0.003f;
  addWarped(fast, coarse, c.sides, 0.5, dx, dy, threads);
  referenceAddWarped(reference, coarse, c.sides, 0.5, dx, dy);
  EXPECT_EQ(fieldHash(fast.samples()), fieldHash(reference.samples()));
  // Band by band, as a team's processes add them: each band's rows are
  // the whole map's.
  const auto width = static_cast<std::size_t>(c.mapWidth);
  // A fresh copy of the starting heights is needed because fast already holds both additions.
  const HeightGrid start = noise(c.mapWidth, c.mapHeight, 9);
  HeightGrid joined(c.mapWidth, c.mapHeight);
  // A height of 33 gives cuts 0, 11, 12, 33, so bands of 11, 1 and 21 rows. The middle band is a
  // single row, which also tries more threads than rows. The cuts meet without gaps, so every row
  // of joined is written.
  const std::int32_t cuts[] = {0, c.mapHeight / 3, c.mapHeight / 3 + 1, c.mapHeight};
  for (std::size_t b = 0; b + 1 < std::size(cuts); ++b) {
    const std::int32_t rows = cuts[b + 1] - cuts[b];
    const auto offset = static_cast<std::size_t>(cuts[b]) * width;
    const auto count = static_cast<std::size_t>(rows) * width;
    // Copies the current band's rows out of a whole-map grid, relying on samples lying row after
    // row. It captures offset and count by reference, so it serves only the band of this pass.
    const auto slice = [&](const HeightGrid& whole) {
      HeightGrid band(c.mapWidth, rows);
      std::copy_n(whole.data() + offset, count, band.data());
      return band;
    };
    HeightGrid band = slice(start);
    // The band's first row and the full map height go along, since the band's own height can't
    // tell where its rows lie on the coarse grid, which is passed whole.
    addUpsampled(band, coarse, c.sides, 0.37, threads, cuts[b], c.mapHeight);
    addWarped(band, coarse, c.sides, 0.5, slice(dx), slice(dy), threads, cuts[b], c.mapHeight);
    std::copy_n(band.data(), count, joined.data() + offset);
  }
  EXPECT_EQ(fieldHash(joined.samples()), fieldHash(reference.samples()));
}

// Seven cases by three thread counts make 21 tests. Some spacings are whole, as 64 / 8 = 8 on the
// first pinned map; others are not, as 99 / 12 = 8.25 on the second. The clamped case has a coarse
// grid of the map's own size.
INSTANTIATE_TEST_SUITE_P(
    Cases, Upsample,
    ::testing::Combine(::testing::Values(UpsampleCase{65, 33, 9, 5, CoarseSides::pinned},
                                         UpsampleCase{100, 37, 13, 6, CoarseSides::pinned},
                                         UpsampleCase{64, 48, 8, 6, CoarseSides::ring},
                                         UpsampleCase{50, 70, 7, 9, CoarseSides::ring},
                                         UpsampleCase{65, 33, 11, 7, CoarseSides::extended},
                                         UpsampleCase{300, 17, 40, 4, CoarseSides::extended},
                                         UpsampleCase{60, 45, 60, 45, CoarseSides::clamped}),
                       ::testing::Values(1, 3, 16)));

// The spline passes through the coarse nodes where the map's nodes lie on
// them, holds a pinned side at 0 and continues a ring across its seam.
TEST(Upsample, LiesOnTheCoarseNodes) {
  const HeightGrid coarse = noise(9, 5, 3);
  HeightGrid map(65, 33);
  for (float& v : map.samples()) v = 0.0f;
  referenceAddUpsampled(map, coarse, CoarseSides::pinned, 1.0);
  for (std::int32_t j = 0; j < 5; ++j) {
    for (std::int32_t i = 0; i < 9; ++i) {
      // Coarse node (i, j) lies at column 8i, row 8j, as 64 / 8 and 32 / 4 are both 8. The last
      // one, (8, 4), compares map sample 32 * 65 + 64 = 2144 with coarse sample 44, the final
      // sample of each. Equality can be exact because the map began at 0 and the weight is 1.
      EXPECT_EQ(map[static_cast<std::size_t>(8 * j * 65 + 8 * i)], coarse[static_cast<std::size_t>(j * 9 + i)]);
    }
  }
  // At a quarter the weights are -0.0703125, 0.8671875, 0.2265625 and -0.0234375, all exact in
  // binary, so their sum can be compared with 1 without a tolerance.
  const std::array<double, 4> w = catmullRomWeights(0.25);
  EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 1.0);
}

struct StackCase {
  EdgeMode edge;
  std::int32_t width;
  std::int32_t height;
  double warp = 0.0;
};

class OctaveStack : public ::testing::TestWithParam<StackCase> {};

// The wrap flag must agree with the edge mode, so it is derived from it. Seed 11 is the one
// ThePlan counts its octave seeds from.
GenerationParameters stackParameters(const StackCase& c) {
  GenerationParameters p;
  p.width = c.width;
  p.height = c.height;
  p.seed = 11;
  p.viscosity = 10.0f;
  p.wrap = c.edge == EdgeMode::wrap;
  return p;
}

// Octaves of 40 nodes down to 2.5: the first two on coarser grids.
const Octaves kFiveOctaves{5, 0.8, 40.0, false};

TEST_P(OctaveStack, IsOneMapOnEveryThreadCount) {
  const StackCase& c = GetParam();
  const GenerationParameters p = stackParameters(c);
  Octaves octaves = kFiveOctaves;
  octaves.warp = c.warp;
  const auto plans = planOctaves(p, c.edge, octaves);
  ASSERT_TRUE(std::holds_alternative<std::vector<OctavePlan>>(plans));
  // Makes sure the first octave is on a coarser grid; otherwise the hashes below would agree
  // without upsampling having been tried.
  EXPECT_GT(std::get<std::vector<OctavePlan>>(plans).front().scale, 1);
  std::optional<std::uint64_t> first;
  for (const int threads : {1, 2, 5, 16}) {
    ExecutionOptions execution = defaultExecutionOptions();
    execution.solver.threads = threads;
    const EdgedField field = generateOctaves(p, c.edge, 0, octaves, execution);
    ASSERT_TRUE(field.ok()) << field.message;
    ASSERT_EQ(field.heights.width(), c.width);
    ASSERT_EQ(field.heights.height(), c.height);
    const std::uint64_t hash = fieldHash(field.heights.samples());
    // The one-thread run sets the hash that the runs on 2, 5 and 16 threads must match.
    if (!first) first = hash;
    EXPECT_EQ(hash, *first) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, OctaveStack,
                         ::testing::Values(StackCase{EdgeMode::pinned, 201, 161}, StackCase{EdgeMode::wrap, 192, 160},
                                           StackCase{EdgeMode::free, 181, 150},
                                           StackCase{EdgeMode::island, 201, 201},
                                           StackCase{EdgeMode::pinned, 201, 161, 12.0},
                                           StackCase{EdgeMode::wrap, 192, 160, 12.0},
                                           StackCase{EdgeMode::free, 181, 150, 12.0}),
                         [](const ::testing::TestParamInfo<StackCase>& row) {
                           // The suffix keeps names unique, which GoogleTest requires: pinned,
                           // wrap and free each appear twice, with and without a warp.
                           return std::string(edgeName(row.param.edge)) + (row.param.warp > 0 ? "_warped" : "");
                         });

TEST(OctaveStack, OneOctaveIsThePlainMap) {
  GenerationParameters p = stackParameters({EdgeMode::pinned, 120, 90});
  p.iterations = 300;
  const ExecutionOptions execution = defaultExecutionOptions();
  const EdgedField plain = generateEdgedField(p, EdgeMode::pinned, 0, execution);
  const EdgedField one = generateOctaves(p, EdgeMode::pinned, 0, Octaves{}, execution);
  EXPECT_EQ(fieldHash(one.heights.samples()), fieldHash(plain.heights.samples()));
}

// Octave k's grid, passes and seed, by the rule: features of 40 / 2^k nodes
// spanning 16 or more coarse nodes; the seed stepped by 0x9E3779B9.
TEST(OctaveStack, ThePlan) {
  const GenerationParameters p = stackParameters({EdgeMode::pinned, 201, 161});
  const auto planned = planOctaves(p, EdgeMode::pinned, kFiveOctaves);
  const auto& plans = std::get<std::vector<OctavePlan>>(planned);
  ASSERT_EQ(plans.size(), 5u);
  const std::int32_t scales[] = {2, 1, 1, 1, 1};
  // Scale 2 keeps every second node with both sides included: 200 / 2 + 1 = 101.
  const std::int32_t widths[] = {101, 201, 201, 201, 201};
  for (std::size_t k = 0; k < plans.size(); ++k) {
    EXPECT_EQ(plans[k].scale, scales[k]) << k;
    EXPECT_EQ(plans[k].parameters.width, widths[k]) << k;
    // Each octave weighs 2^-0.8, about 0.574, of the one before, so the fifth has about 0.109.
    EXPECT_DOUBLE_EQ(plans[k].weight, std::pow(2.0, -0.8 * static_cast<double>(k))) << k;
  }
  EXPECT_EQ(plans[0].parameters.seed, 11);
  // The sum is taken unsigned, where wrapping is defined; it exceeds the int32 range and becomes
  // -1640531516.
  EXPECT_EQ(plans[1].parameters.seed, static_cast<std::int32_t>(11u + 0x9E3779B9u));
  // A sixth octave would have features of 40 / 32 = 1.25 nodes, while the fifth still has 2.5. A
  // refused plan comes back as the variant's string, not as a list of plans.
  const auto tooMany = planOctaves(p, EdgeMode::pinned, Octaves{6, 0.8, 40.0, false});
  EXPECT_EQ(std::get<std::string>(tooMany),
            "--octaves 6: the finest octave's features would be 1.25 nodes, below 2; a feature size of 40.0 takes "
            "at most 5");
}

}  // namespace
}  // namespace morvane
