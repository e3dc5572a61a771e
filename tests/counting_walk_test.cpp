// The walk by counting as a scheduler of its own: on graphs of every shape
// and every thread count, each task is visited once, after every task it
// waits for, and a visit that throws ends the walk with its exception
// instead of leaving a thread waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/counting_walk.hpp"

namespace morvane {
namespace {

// A dependency graph of `rows` x `width` items: `after[j]` are the items j
// waits for.
struct Graph {
  std::string name;
  std::size_t width;
  std::size_t rows;
  std::vector<std::vector<std::uint32_t>> after;
};

Graph chain(std::size_t n) {
  Graph g{"a chain", n, 1, std::vector<std::vector<std::uint32_t>>(n)};
  // Each waits for the one after it: the walk goes against the rows' order.
  for (std::size_t i = 0; i + 1 < n; ++i) g.after[i] = {static_cast<std::uint32_t>(i + 1)};
  return g;
}

Graph star(std::size_t n) {
  Graph g{"a star", 16, (n + 15) / 16, std::vector<std::vector<std::uint32_t>>(n)};
  // The first waits for all the others, which wait for none (a count is a
  // byte: at most 255).
  for (std::size_t i = 1; i < n; ++i) g.after[0].push_back(static_cast<std::uint32_t>(i));
  return g;
}

Graph diamonds(std::size_t levels) {
  // Level k's two items wait for both of level k + 1's.
  Graph g{"diamonds", 2, levels, std::vector<std::vector<std::uint32_t>>(2 * levels)};
  for (std::size_t k = 0; k + 1 < levels; ++k) {
    for (std::size_t side = 0; side < 2; ++side) {
      g.after[2 * k + side] = {static_cast<std::uint32_t>(2 * k + 2), static_cast<std::uint32_t>(2 * k + 3)};
    }
  }
  return g;
}

Graph randomDag(std::size_t width, std::size_t rows, unsigned seed) {
  Graph g{"a random graph, seed " + std::to_string(seed), width, rows,
          std::vector<std::vector<std::uint32_t>>(width * rows)};
  std::mt19937 random(seed);
  // Each item waits for up to eight items of higher index (so no cycle),
  // near it as a map's neighbours are, or anywhere.
  const std::size_t n = width * rows;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::size_t count = random() % 9;
    for (std::size_t c = 0; c < count; ++c) {
      const std::size_t span = random() % 4 == 0 ? n - i - 1 : std::min<std::size_t>(2 * width, n - i - 1);
      const auto j = static_cast<std::uint32_t>(i + 1 + random() % span);
      bool have = false;
      for (const std::uint32_t k : g.after[i]) have |= k == j;
      if (!have) g.after[i].push_back(j);
    }
  }
  return g;
}

void PrintTo(const Graph& g, std::ostream* os) { *os << g.name; }

// Walks `g` on `threads` threads; `thrower` is an item whose visit throws.
// Returns each item's visit number (from 1), and how often it was visited.
struct Walked {
  std::vector<std::uint64_t> when;
  std::vector<int> visits;
};
Walked walk(const Graph& g, int threads, std::size_t handOver, std::int64_t thrower = -1) {
  const std::size_t n = g.after.size();
  std::vector<std::vector<std::uint32_t>> before(n);  // who waits for each
  std::vector<std::uint8_t> waiting(n);
  std::vector<std::uint8_t> source(n);
  for (std::size_t j = 0; j < n; ++j) {
    waiting[j] = static_cast<std::uint8_t>(g.after[j].size());
    source[j] = g.after[j].empty() ? 1 : 0;
    for (const std::uint32_t i : g.after[j]) before[i].push_back(static_cast<std::uint32_t>(j));
  }
  std::vector<std::atomic<std::uint64_t>> when(n);
  std::vector<std::atomic<int>> visits(n);
  std::atomic<std::uint64_t> clock{0};
  walkByCounting(
      g.width, g.rows, waiting, threads, [&](std::size_t i) { return source[i] != 0; },
      [&](std::uint32_t i) {
        if (static_cast<std::int64_t>(i) == thrower) throw std::runtime_error("a visit failed");
        // Every item it waits for is done, and seen done.
        for (const std::uint32_t k : g.after[i]) {
          if (when[k].load(std::memory_order_relaxed) == 0) throw std::logic_error("visited too soon");
        }
        visits[i].fetch_add(1, std::memory_order_relaxed);
        when[i].store(clock.fetch_add(1) + 1, std::memory_order_relaxed);
      },
      [&](std::uint32_t i, const auto& f) {
        for (const std::uint32_t j : before[i]) f(j);
      },
      handOver);
  Walked w;
  for (std::size_t i = 0; i < n; ++i) {
    w.when.push_back(when[i].load());
    w.visits.push_back(visits[i].load());
  }
  return w;
}

class CountingWalk : public ::testing::TestWithParam<std::tuple<Graph, int>> {};

TEST_P(CountingWalk, VisitsEachOnceAfterAllItWaitsFor) {
  const auto& [g, threads] = GetParam();
  // d8's hand-over and the shared water's.
  for (const std::size_t handOver : {std::size_t{128}, std::size_t{4}}) {
    const Walked w = walk(g, threads, handOver);
    for (std::size_t i = 0; i < g.after.size(); ++i) {
      ASSERT_EQ(w.visits[i], 1) << "item " << i << ", hand-over " << handOver;
      for (const std::uint32_t k : g.after[i]) ASSERT_LT(w.when[k], w.when[i]) << i << " after " << k;
    }
  }
}

TEST_P(CountingWalk, AVisitThatThrowsEndsTheWalk) {
  const auto& [g, threads] = GetParam();
  EXPECT_THROW(walk(g, threads, 4, static_cast<std::int64_t>(g.after.size() / 2)), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Graphs, CountingWalk,
                         ::testing::Combine(::testing::Values(chain(5000), star(200), diamonds(2000),
                                                              randomDag(64, 40, 1), randomDag(7, 300, 2),
                                                              randomDag(200, 3, 3)),
                                            ::testing::Values(1, 2, 3, 8)));

}  // namespace
}  // namespace morvane
