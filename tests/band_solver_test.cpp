// A map cut into bands of rows, each solved on its own with ghost rows
// taken from its neighbours between blocks of passes, as processes of a
// distributed run solve it: the bands joined must be the reference's field,
// bit for bit, for pinned and wrapped maps, uneven and empty bands.

#include <gtest/gtest.h>

#include <morvane/generation.hpp>

#include <barrier>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "field/ghosted_band.hpp"
#include "field/initial_field.hpp"
#include "field/kernels.hpp"
#include "field/reference_solver.hpp"
#include "field_hash.hpp"

namespace morvane {
namespace {

struct BandedRun {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  bool wrap;
  std::int32_t iterations;
  std::vector<std::int32_t> cuts;  // band boundaries from 0 to height
  GhostDepths depths;              // ghost no deeper than the thinnest band
  float waveSpeed = 100.0f;        // 1000 blows the field up
};

// Ghost rows of `band` from the bands that hold the rows they stand for.
void copyGhostRows(std::vector<std::unique_ptr<GhostedBand>>& bands, GhostedBand& band) {
  const BandShape& s = band.shape();
  const std::int32_t g = band.ghost();
  const auto holder = [&](std::int32_t y) -> GhostedBand& {
    for (auto& other : bands) {
      if (other && y >= other->shape().firstRow && y < other->shape().endRow) return *other;
    }
    ADD_FAILURE() << "no band holds row " << y;
    return band;
  };
  const auto copy = [&](std::int32_t y) {
    const std::int32_t from = ((y % s.height) + s.height) % s.height;
    for (int k = 0; k < 2; ++k) {
      std::memcpy(band.row(k, y), holder(from).row(k, from), static_cast<std::size_t>(s.width) * sizeof(float));
    }
  };
  if (band.ghostsAbove()) {
    for (std::int32_t y = s.firstRow - g; y < s.firstRow; ++y) copy(y);
  }
  if (band.ghostsBelow()) {
    for (std::int32_t y = s.endRow; y < s.endRow + g; ++y) copy(y);
  }
}

class BandedSolver : public ::testing::TestWithParam<KernelKind> {};

TEST_P(BandedSolver, BandsJoinedAreTheWholeMap) {
  const BandedRun runs[] = {
      {"pinned even", 40, 30, false, 21, {0, 10, 20, 30}, {2, 4}},
      {"pinned uneven", 37, 30, false, 13, {0, 3, 17, 30}, {3, 3}},
      {"pinned one-row bands at the edges", 20, 12, false, 9, {0, 1, 11, 12}, {1, 1}},
      {"pinned empty bands", 25, 30, false, 17, {0, 0, 15, 15, 30, 30}, {4, 8}},
      {"pinned three rows, a band each", 9, 3, false, 5, {0, 1, 2, 3}, {1, 1}},
      {"pinned blowing up", 31, 28, false, 40, {0, 9, 28}, {3, 6}, 1000.0f},
      {"wrapped two bands", 33, 29, true, 30, {0, 7, 29}, {4, 7}},
      {"wrapped uneven", 26, 41, true, 25, {0, 5, 6, 30, 41}, {1, 1}},
      {"wrapped empty bands", 19, 24, true, 19, {0, 12, 12, 24}, {3, 9}},
      {"wrapped blowing up", 24, 20, true, 35, {0, 8, 13, 20}, {5, 5}, 1000.0f},
  };
  SolverOptions options;
  options.kernel = GetParam();
  options.threads = 1;  // the bands themselves run side by side
  for (const BandedRun& r : runs) {
    SCOPED_TRACE(r.name);
    const WaveCoefficients w = computeWaveCoefficients(100.0f, r.waveSpeed, kDefaultTimestep, 10.0f);
    RandomSource start;
    start.seed(r.width * 31 + r.height);
    RandomSource whole = start;
    GridPair expected = r.wrap ? makeInitialField({r.width, r.height, -500.0f, 500.0f, true}, whole)
                               : makeInitialField({r.width, r.height, -500.0f, 500.0f}, whole);
    const int final = r.wrap ? solveReferenceWrapped(expected, r.iterations, w)
                             : solveReference(expected, r.iterations, w);

    std::vector<std::unique_ptr<GhostedBand>> bands;
    for (std::size_t k = 0; k + 1 < r.cuts.size(); ++k) {
      if (r.cuts[k] == r.cuts[k + 1]) {
        bands.emplace_back();  // holds no rows and takes no part
        continue;
      }
      bands.push_back(std::make_unique<GhostedBand>(
          BandShape{r.width, r.height, r.cuts[k], r.cuts[k + 1], r.wrap}, r.depths, options));
      bands.back()->fill(-500.0f, 500.0f, start);
    }
    std::ptrdiff_t running = 0;
    for (const auto& b : bands) running += b ? 1 : 0;
    // Between two refreshes every band has finished its passes and nobody
    // writes; the first barrier waits for that, the second for the copies.
    std::barrier sync(running);
    std::vector<std::thread> threads;
    for (auto& b : bands) {
      if (!b) continue;
      threads.emplace_back([&, band = b.get()] {
        band->solve(r.iterations, w, [&](GhostedBand& self) {
          sync.arrive_and_wait();
          copyGhostRows(bands, self);
          sync.arrive_and_wait();
          return true;
        });
      });
    }
    for (auto& t : threads) t.join();

    HeightGrid joined(r.width, r.height);
    for (auto& b : bands) {
      if (!b) continue;
      const BandShape shape = b->shape();
      const HeightGrid rows = b->takeFinal(r.iterations);
      std::copy_n(rows.data(), rows.size(),
                  joined.data() + static_cast<std::size_t>(shape.firstRow) * static_cast<std::size_t>(r.width));
    }
    EXPECT_EQ(testing::firstDifference(joined.samples(), expected[final].samples()), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, BandedSolver, ::testing::ValuesIn(availableKernels()),
                         [](const ::testing::TestParamInfo<KernelKind>& k) {
                           return std::string(kernelName(k.param));
                         });

}  // namespace
}  // namespace morvane
