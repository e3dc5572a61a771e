#include <gtest/gtest.h>

#include <new>

#include <atomic>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/command_line.hpp"
#include "driver/generation.hpp"
#include "field/grid_memory.hpp"
#include "field/initial_field.hpp"
#include "field/tile_schedule.hpp"
#include "field/random_source.hpp"
#include "field/reference_solver.hpp"
#include "field/wave_coefficients.hpp"
#include "field_hash.hpp"

namespace morvane {
namespace {

using testing::fieldHash;
using testing::firstDifference;

GenerationParameters parse(std::vector<std::string_view> arguments) {
  arguments.insert(arguments.begin(), "out");
  return *parseCommandLine(arguments);
}

// The straightforward stages in a row, without the library's generateField.
GeneratedField generate(const GenerationParameters& p) {
  RandomSource random;
  if (p.seed) random.seed(*p.seed);
  GeneratedField f;
  f.grids = makeInitialField({p.width, p.height, p.minInitialHeight, p.maxInitialHeight}, random);
  const WaveCoefficients w =
      computeWaveCoefficients(p.viscosity, p.waveSpeed, p.timestep, p.nodeDistance);
  f.finalIndex = solveReference(f.grids, p.iterations, w);
  return f;
}

TEST(RandomSource, DrawsFollowTheGenerator) {
  RandomSource r;
  // state 1 -> 1*214013 + 2531011 = 2745024, >> 16 = 41
  EXPECT_EQ(r.draw(), 41);
  EXPECT_EQ(r.state(), 2745024u);
  RandomSource negative;
  negative.seed(-1);
  EXPECT_EQ(negative.state(), 0xFFFFFFFFu);
  negative.draw();
  EXPECT_EQ(negative.state(), 0xFFFFFFFFu * 214013u + 2531011u);
}

TEST(RandomSource, DiscardEqualsDrawingOneByOne) {
  for (const std::int32_t seed : {1, 0, -1, 7, INT32_MIN, 123456789}) {
    RandomSource stepped;
    stepped.seed(seed);
    std::uint64_t drawn = 0;
    for (const std::uint64_t offset : {0ull, 1ull, 2ull, 3ull, 31ull, 1000ull, 65537ull}) {
      while (drawn < offset) {
        stepped.draw();
        ++drawn;
      }
      RandomSource jumped;
      jumped.seed(seed);
      jumped.discard(offset);
      EXPECT_EQ(jumped.state(), stepped.state()) << "seed " << seed << " offset " << offset;
    }
  }
  RandomSource fullPeriod;  // the period of the generator is 2^32
  fullPeriod.discard(1ull << 32);
  EXPECT_EQ(fullPeriod.state(), RandomSource::kStartState);
}

// Grids from 2 MiB up start on a 2 MiB boundary, inside a larger
// allocation that they must still free whole (the sanitizer builds check the
// delete); samples made with new float[] are taken over as they are.
TEST(HeightGrid, LargeGridsStartOnAHugePageAndFreeTheirAllocation) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  for (const auto& [w, h] : {std::pair{725, 725}, {1024, 1024}, {1500, 1001}}) {
    HeightGrid grid(w, h);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grid.data()) % kHugePage, 0u) << w << " x " << h;
    grid[0] = 1.0f;
    grid[grid.size() - 1] = 2.0f;
    HeightGrid moved = std::move(grid);
    EXPECT_EQ(moved[moved.size() - 1], 2.0f);
  }
  for (const std::size_t count : {std::size_t{1}, std::size_t{524287}, std::size_t{524288}, std::size_t{3000000}}) {
    SampleArray samples = allocateSamples(count);
    samples[0] = 0.0f;
    samples[count - 1] = 0.0f;
  }
  HeightGrid adopted(3, 2, std::make_unique<float[]>(6));
  EXPECT_EQ(adopted[5], 0.0f);
}

TEST(InitialField, BordersZeroInteriorInRangeGridsIdentical) {
  RandomSource r;
  r.seed(5);
  const GridPair g = makeInitialField({7, 5, -3.0f, 2.0f}, r);
  for (std::int32_t y = 0; y < 5; ++y) {
    for (std::int32_t x = 0; x < 7; ++x) {
      const float v = g[0][static_cast<std::size_t>(y * 7 + x)];
      if (x == 0 || y == 0 || x == 6 || y == 4) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0u);
      } else {
        EXPECT_GE(v, -3.0f);
        EXPECT_LE(v, 2.0f);
      }
    }
  }
  EXPECT_EQ(firstDifference(g[0].samples(), g[1].samples()), -1);
  RandomSource expected;  // 5 x 3 interior nodes took exactly 15 draws
  expected.seed(5);
  expected.discard(15);
  EXPECT_EQ(r.state(), expected.state());
}

TEST(InitialField, HeightFormulaOrder) {
  // (r / 32767) * (max - min) + min: a draw of 0 gives min, 32767 gives max,
  // also when min > max (nothing is swapped).
  EXPECT_EQ(initialHeight(0, 4.0, -6.0), 4.0f);
  EXPECT_EQ(initialHeight(32767, 4.0, -6.0), -2.0f);
  // An infinite span: inf - inf is not a number for every node.
  const double inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(std::isnan(initialHeight(100, inf, inf - inf)));
}

TEST(InitialField, NarrowGridsTakeNoDraws) {
  for (const auto& [w, h] : {std::pair{1, 9}, {2, 9}, {9, 1}, {9, 2}, {2, 2}}) {
    RandomSource r;
    const GridPair g = makeInitialField({w, h, -500.0f, 500.0f}, r);
    EXPECT_EQ(r.state(), RandomSource::kStartState);
    for (const float v : g[0].samples()) EXPECT_EQ(v, 0.0f);
  }
}

TEST(WaveCoefficients, DefaultsArePositive) {
  const WaveCoefficients w = computeWaveCoefficients(100.0f, 100.0f, kDefaultTimestep, 10.0f);
  EXPECT_GT(w.currentWeight, 0.0f);
  EXPECT_GT(w.previousWeight, 0.0f);
  EXPECT_GT(w.neighbourWeight, 0.0f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(kDefaultTimestep), 0x3D072B02u);
}

// A grain turns the nine-neighbour weights with it: a quarter turn swaps
// the row's and the column's, a mirror the two diagonals', a half turn
// changes nothing; with none, the stencil is the same in every direction.
TEST(WaveCoefficients, TheGrainTurnsTheWeights) {
  const auto weights = [](double angle, double strength) {
    return computeWaveCoefficients(100.0f, 100.0f, kDefaultTimestep, 10.0f, Stencil::nineNeighbours,
                                   Grain{angle, strength});
  };
  const WaveCoefficients none = weights(0.0, 0.0);
  EXPECT_EQ(none.rowWeight, none.columnWeight);
  EXPECT_EQ(none.risingWeight, none.fallingWeight);
  for (const double angle : {0.0, 20.0, 45.0, 110.0, -75.0}) {
    SCOPED_TRACE(angle);
    const WaveCoefficients w = weights(angle, 1.0);
    const WaveCoefficients turned = weights(angle + 90.0, 1.0);
    const WaveCoefficients mirrored = weights(-angle, 1.0);
    const WaveCoefficients opposite = weights(angle + 180.0, 1.0);
    EXPECT_EQ(turned.rowWeight, w.columnWeight);
    EXPECT_EQ(turned.risingWeight, w.fallingWeight);
    EXPECT_EQ(mirrored.risingWeight, w.fallingWeight);
    EXPECT_EQ(mirrored.rowWeight, w.rowWeight);
    EXPECT_EQ(opposite.rowWeight, w.rowWeight);
    EXPECT_EQ(opposite.risingWeight, w.risingWeight);
    EXPECT_GE(std::min({w.rowWeight, w.columnWeight, w.risingWeight, w.fallingWeight}), 0.0f);
  }
  // Along the rows the row's neighbours weigh most; up and to the right, the rising diagonal's.
  EXPECT_GT(weights(0.0, 1.0).rowWeight, weights(0.0, 1.0).columnWeight);
  EXPECT_GT(weights(45.0, 1.0).risingWeight, weights(45.0, 1.0).fallingWeight);
  for (const double degrees : {0.0, 30.0, 45.0, 90.0, 135.0, 180.0, -60.0, 1000.0, -720.5}) {
    const CosineSine cs = cosineSineOfDegrees(degrees);
    EXPECT_NEAR(cs.cosine, std::cos(degrees * 3.14159265358979323846 / 180.0), 1e-14) << degrees;
    EXPECT_NEAR(cs.sine, std::sin(degrees * 3.14159265358979323846 / 180.0), 1e-14) << degrees;
  }
}

TEST(Solver, FinalIndexAlternatesWithPasses) {
  const WaveCoefficients w = computeWaveCoefficients(100.0f, 100.0f, kDefaultTimestep, 10.0f);
  for (const auto& [width, height] : {std::pair{6, 4}, {2, 5}, {1, 1}, {0, 3}}) {
    for (const std::int32_t passes : {-3, 0, 1, 2, 5}) {
      RandomSource r;
      GridPair g = makeInitialField({width, height, -500.0f, 500.0f}, r);
      const std::uint64_t before = fieldHash(g[0].samples());
      const int final = solveReference(g, passes, w);
      EXPECT_EQ(final, passes > 0 ? passes % 2 : 0) << width << "x" << height << " " << passes;
      if (passes <= 0) {
        EXPECT_EQ(fieldHash(g[0].samples()), before);
      }
    }
  }
}

struct GoldenRun {
  std::vector<std::string_view> arguments;  // after the output path
  int final;
  std::uint64_t hash;
};

void PrintTo(const GoldenRun& r, std::ostream* os) {
  for (const std::string_view a : r.arguments) *os << a << ' ';
}

class GoldenField : public ::testing::TestWithParam<GoldenRun> {};

// Hashes of the solver's final float field, computed by an independent
// implementation of the arithmetic; an FMA or a reordered sum changes them.
TEST_P(GoldenField, FinalFieldBitsMatch) {
  const GeneratedField f = generate(parse(GetParam().arguments));
  EXPECT_EQ(f.finalIndex, GetParam().final);
  EXPECT_EQ(fieldHash(f.finalGrid().samples()), GetParam().hash);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GoldenField,
    ::testing::Values(
        GoldenRun{{"17", "13", "25", "12345"}, 1, 0x529506e22dd204eeull},
        GoldenRun{{"33", "9", "40", "-7", "-1", "3", "0.5", "30", "0.01", "1"}, 0,
                  0x40508187c00ffb38ull},
        // Unstable: the wave speed blows the field up into infinities and NaNs.
        GoldenRun{{"20", "20", "30", "99", "-500", "500", "100", "1000"}, 0,
                  0x8b1c4918c7286245ull},
        // Both initial heights beyond the single range: inf - inf everywhere inside.
        GoldenRun{{"24", "11", "7", "0", "1e39", "1e39"}, 1, 0x82da5471aa0dedb5ull},
        GoldenRun{{"5", "64", "33", "2147483647", "-2", "9", "0", "250", "0.05", "3.5"}, 1,
                  0xa3dda2beb8d1a1b5ull},
        // Node distance 0: the weights divide by zero.
        GoldenRun{{"9", "7", "5", "3", "0", "1", "100", "100", "0.033", "0"}, 1,
                  0x66c766fdd63de868ull}));

// A stop ends the schedule at the next task of each thread: the tasks left
// are never run, on one thread or several (as Ctrl-C from Python stops a
// solve); without one, every task runs once.
TEST(TileSchedule, AStopLeavesTheRestUnrun) {
  for (const int threads : {1, 2, 4}) {
    std::atomic<int> ran{0};
    const auto count = [&](const TileTask&) { ran.fetch_add(1); };
    runTileSchedule({8, false}, {6, false}, 50, threads, count);
    EXPECT_EQ(ran.load(), 8 * 6 * 50) << threads;
    ran.store(0);
    runTileSchedule({8, false}, {6, true}, 50, threads, count, [&] { return ran.load() >= 100; });
    EXPECT_GE(ran.load(), 100) << threads;
    EXPECT_LE(ran.load(), 100 + threads) << threads;
  }
}

// A task that throws (a tile's buffer that could not be allocated) ends the
// schedule on every thread and comes out of it, instead of leaving the
// others waiting for a tile that never finishes.
TEST(TileSchedule, ATaskThatThrowsEndsIt) {
  for (const int threads : {1, 2, 4}) {
    std::atomic<int> ran{0};
    const auto failing = [&](const TileTask& t) {
      if (t.block == 3 && t.tx == 2 && t.ty == 1) throw std::bad_alloc();
      ran.fetch_add(1);
    };
    EXPECT_THROW(runTileSchedule({8, false}, {6, false}, 50, threads, failing), std::bad_alloc) << threads;
    EXPECT_LT(ran.load(), 8 * 6 * 50) << threads;
  }
}

// Every task runs once, after the tiles before it in its wave have finished
// its block: along a line from the first tile, from both ends to a meeting
// tile (a band whose rows sent to both neighbours come first), or from one
// end to the other the other way.
TEST(TileSchedule, TasksFollowTheirWave) {
  struct Axes {
    const char* name;
    ScheduleAxis x;
    ScheduleAxis y;
  };
  const Axes cases[] = {
      {"lines", {5, false}, {7, false}},
      {"rows meeting in the middle", {5, false}, {7, false, 3}},
      {"rows from the last up", {5, false}, {7, false, 0}},
      {"rows meeting next to the last", {3, false}, {6, false, 4}},
      {"one tile row", {4, false}, {1, false, 0}},
  };
  constexpr std::int32_t kBlocks = 5;
  for (const Axes& c : cases) {
    for (const int threads : {1, 2, 4}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << threads << " threads");
      const std::int32_t n = c.y.tiles;
      const std::int32_t meeting = c.y.meeting < 0 ? n - 1 : c.y.meeting;
      std::vector<std::atomic<std::int32_t>> done(static_cast<std::size_t>(c.x.tiles * n));
      const auto doneAt = [&](std::int32_t tx, std::int32_t ty) {
        return done[static_cast<std::size_t>(ty * c.x.tiles + tx)].load();
      };
      std::atomic<int> ran{0};
      const auto run = [&](const TileTask& t) {
        EXPECT_EQ(doneAt(t.tx, t.ty), t.block);
        if (t.tx > 0) {
          EXPECT_GT(doneAt(t.tx - 1, t.ty), t.block);
        }
        if (t.ty > 0 && t.ty <= meeting) {
          EXPECT_GT(doneAt(t.tx, t.ty - 1), t.block);
        }
        if (t.ty >= meeting && t.ty + 1 < n) {
          EXPECT_GT(doneAt(t.tx, t.ty + 1), t.block);
        }
        done[static_cast<std::size_t>(t.ty * c.x.tiles + t.tx)].store(t.block + 1);
        ran.fetch_add(1);
      };
      EXPECT_TRUE(runTileSchedule(c.x, c.y, kBlocks, threads, run));
      EXPECT_EQ(ran.load(), c.x.tiles * n * kBlocks);
    }
  }
}

// Gates hold only their rows: a gate is asked on the calling thread once
// every task of its rows before it has finished, its rows' tasks wait for
// it, and the other rows finish every block that does not depend on them
// meanwhile (the gate below opens only once they have); a failed gate ends
// the schedule with its tasks unrun.
TEST(TileSchedule, GatesHoldOnlyTheirRows) {
  constexpr std::int32_t kX = 4;
  constexpr std::int32_t kY = 8;
  constexpr std::int32_t kBlocks = 6;
  for (const bool fail : {false, true}) {
    for (const int threads : {1, 2, 4}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads" << (fail ? ", failing" : ""));
      ScheduleGates gates;
      gates.gates = {{0, 2, 2}, {6, 8, 4}};
      std::vector<std::atomic<std::int32_t>> done(kX * kY);  // blocks finished per tile
      std::atomic<bool> open[2] = {false, false};
      std::atomic<int> ran{0};
      const auto caller = std::this_thread::get_id();
      gates.advance = [&](std::size_t i) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        const ScheduleGate& g = gates.gates[i];
        for (std::int32_t ty = 0; ty < kY; ++ty) {
          for (std::int32_t tx = 0; tx < kX; ++tx) {
            const std::int32_t blocks = done[static_cast<std::size_t>(ty * kX + tx)].load();
            if (ty >= g.firstRow && ty < g.endRow) {
              EXPECT_EQ(blocks, g.block);
            }
            // Not yet everything the others can do without the gate.
            if (blocks < g.block) return GateState::waiting;
          }
        }
        if (fail && i == 1) return GateState::failed;
        open[i].store(true);
        return GateState::open;
      };
      const auto run = [&](const TileTask& t) {
        for (std::size_t i = 0; i < 2; ++i) {
          const ScheduleGate& g = gates.gates[i];
          if (t.ty >= g.firstRow && t.ty < g.endRow && t.block >= g.block) {
            EXPECT_TRUE(open[i].load());
          }
        }
        done[static_cast<std::size_t>(t.ty * kX + t.tx)].store(t.block + 1);
        ran.fetch_add(1);
      };
      EXPECT_EQ(runTileSchedule({kX, false}, {kY, false}, kBlocks, threads, run, {}, &gates), !fail);
      if (fail) {
        EXPECT_LT(ran.load(), kX * kY * kBlocks);
        EXPECT_EQ(done[6 * kX].load(), 4);
      } else {
        EXPECT_EQ(ran.load(), kX * kY * kBlocks);
      }
    }
  }
}

TEST(GoldenField, NoSeedEqualsSeedOne) {
  const GeneratedField a = generate(parse({"31", "17", "9"}));
  const GeneratedField b = generate(parse({"31", "17", "9", "1"}));
  EXPECT_EQ(firstDifference(a.finalGrid().samples(), b.finalGrid().samples()), -1);
}

class WrappedGoldenField : public ::testing::TestWithParam<GoldenRun> {};

// Hashes of wrapped maps' final fields, from an independent implementation
// of the periodic scheme; the straightforward run and the fast one must
// both give them.
TEST_P(WrappedGoldenField, FinalFieldBitsMatch) {
  GenerationParameters p = parse(GetParam().arguments);
  p.wrap = true;
  for (const bool straightforward : {true, false}) {
    const GeneratedField f = generateField(
        p, straightforward ? straightforwardExecutionOptions() : defaultExecutionOptions());
    ASSERT_TRUE(f.ok()) << f.message;
    EXPECT_EQ(f.finalIndex, GetParam().final);
    EXPECT_EQ(f.grids[1 - f.finalIndex].size(), 0u) << "a wrapped map keeps the final grid only";
    EXPECT_EQ(fieldHash(f.finalGrid().samples()), GetParam().hash)
        << (straightforward ? "straightforward" : "fast");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WrappedGoldenField,
    ::testing::Values(
        // Sides of 1 and 2: a node is its own neighbour, or both of them.
        GoldenRun{{"1", "1", "3"}, 1, 0x232a032da17fafefull},
        GoldenRun{{"2", "3", "4", "5"}, 0, 0xcccf017c845bc777ull},
        GoldenRun{{"3", "2", "5", "9"}, 1, 0x0f1910f99aeacbd4ull},
        GoldenRun{{"1", "7", "6", "2"}, 0, 0xf2daa679a12cb293ull},
        GoldenRun{{"5", "4", "7", "11"}, 1, 0xfc0fc6d3af9eca18ull},
        // No pass: the start field, every node drawn.
        GoldenRun{{"7", "7", "0", "3"}, 0, 0x2b20f219fd72dc79ull},
        GoldenRun{{"16", "9", "20", "42"}, 0, 0xec1b63a459919b8aull},
        GoldenRun{{"33", "17", "40", "-7", "-3", "40", "50", "80", "0.02", "3"}, 0,
                  0x230271f5b586c0aeull},
        // Unstable: infinities and NaNs wrap around too.
        GoldenRun{{"20", "20", "30", "99", "-500", "500", "100", "1000"}, 0,
                  0x56c7e920fb5174a5ull}));

}  // namespace
}  // namespace morvane
