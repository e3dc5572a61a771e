// A map cut into bands of rows, each solved on its own with ghost rows
// taken from its neighbours while the passes go on, as processes of a
// distributed run solve it: the bands joined must be the reference's field,
// bit for bit, for pinned and wrapped maps, uneven and empty bands.

#include <gtest/gtest.h>

#include <morvane/generation.hpp>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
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

// Ghost rows passed between bands solved side by side on their own
// threads, as letters: a band's rows sent to one side wait in the box
// until the neighbour there polls for them, which is all a RowExchange
// may assume of the processes it joins.
class Mailbox {
 public:
  struct Key {
    std::size_t from;
    std::size_t to;
    BandSide side;  // the sender's side the rows leave by
    int sequence;
    auto operator<=>(const Key&) const = default;
  };

  void post(const Key& key, std::vector<float> rows) {
    const std::lock_guard lock(mutex_);
    letters_[key] = std::move(rows);
  }
  std::optional<std::vector<float>> take(const Key& key) {
    const std::lock_guard lock(mutex_);
    const auto found = letters_.find(key);
    if (found == letters_.end()) return std::nullopt;
    std::vector<float> rows = std::move(found->second);
    letters_.erase(found);
    return rows;
  }

 private:
  std::mutex mutex_;
  std::map<Key, std::vector<float>> letters_;
};

class MailboxExchange final : public RowExchange {
 public:
  MailboxExchange(Mailbox& box, std::size_t me, std::size_t above, std::size_t below)
      : box_(box), me_(me), neighbour_{above, below} {}

  bool start(GhostedBand& band, BandSide side) override {
    const std::size_t floats = static_cast<std::size_t>(band.ghost()) * band.stride();
    std::vector<float> rows(2 * floats);
    for (int k = 0; k < 2; ++k) std::memcpy(rows.data() + k * floats, band.outgoing(k, side), floats * sizeof(float));
    const int s = index(side);
    box_.post({me_, neighbour_[s], side, sent_[s]++}, std::move(rows));
    band_ = &band;
    return true;
  }

  StartedTransfers::State poll(BandSide side) override {
    const int s = index(side);
    const BandSide theirs = side == BandSide::above ? BandSide::below : BandSide::above;
    std::optional<std::vector<float>> rows = box_.take({neighbour_[s], me_, theirs, received_[s]});
    if (!rows) return StartedTransfers::State::running;
    ++received_[s];
    const std::size_t floats = rows->size() / 2;
    for (int k = 0; k < 2; ++k) {
      std::memcpy(band_->ghostRows(k, side), rows->data() + k * floats, floats * sizeof(float));
    }
    return StartedTransfers::State::done;
  }

 private:
  static int index(BandSide side) { return side == BandSide::above ? 0 : 1; }

  Mailbox& box_;
  std::size_t me_;
  std::size_t neighbour_[2];
  int sent_[2] = {0, 0};
  int received_[2] = {0, 0};
  GhostedBand* band_ = nullptr;
};

// The nearest band that holds rows, `step` bands on from `k` (around the
// map when it wraps).
std::size_t neighbourOf(const std::vector<std::unique_ptr<GhostedBand>>& bands, std::size_t k, int step) {
  const auto n = static_cast<std::ptrdiff_t>(bands.size());
  for (std::ptrdiff_t other = static_cast<std::ptrdiff_t>(k) + step;; other += step) {
    const std::size_t at = static_cast<std::size_t>(((other % n) + n) % n);
    if (bands[at]) return at;
  }
}

class BandedSolver : public ::testing::TestWithParam<KernelKind> {};

// Each run with each stencil (the nine-neighbour one, grained so that each
// of its sums weighs differently, reads the ghost rows' and a wrapped
// band's padding at the diagonals).
template <std::size_t N>
std::vector<std::pair<BandedRun, Stencil>> everyStencil(const BandedRun (&runs)[N]) {
  std::vector<std::pair<BandedRun, Stencil>> out;
  for (const Stencil stencil : {Stencil::fourNeighbours, Stencil::nineNeighbours}) {
    for (const BandedRun& r : runs) out.emplace_back(r, stencil);
  }
  return out;
}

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
  for (const auto& run : everyStencil(runs)) {
    // Named, not bound: clang 14 lambdas cannot capture structured bindings.
    const BandedRun& r = run.first;
    const Stencil stencil = run.second;
    SCOPED_TRACE(r.name + std::string(stencil == Stencil::nineNeighbours ? ", nine neighbours" : ""));
    const WaveCoefficients w = computeWaveCoefficients(100.0f, r.waveSpeed, kDefaultTimestep, 10.0f, stencil, Grain{30.0, 1.0});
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
    Mailbox box;
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < bands.size(); ++k) {
      if (!bands[k]) continue;
      threads.emplace_back([&, k] {
        MailboxExchange exchange(box, k, neighbourOf(bands, k, -1), neighbourOf(bands, k, 1));
        EXPECT_TRUE(bands[k]->solve(r.iterations, w, &exchange));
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
