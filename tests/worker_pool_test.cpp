// The worker pool's contract (base/worker_pool.hpp): every index visited
// exactly once, in the pieces the header promises, on any thread count, and
// nested calls that run inline.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/cpu.hpp"
#include "base/worker_pool.hpp"

namespace morvane {
namespace {

struct PoolCase {
  std::size_t count;
  std::size_t grain;
  int threads;
};

void PrintTo(const PoolCase& c, std::ostream* os) {
  *os << "count=" << c.count << " grain=" << c.grain << " threads=" << c.threads;
}

class ParallelFor : public ::testing::TestWithParam<PoolCase> {};

TEST_P(ParallelFor, VisitsEveryIndexOnceInThePromisedPieces) {
  const PoolCase c = GetParam();
  const auto visits = std::make_unique<std::atomic<int>[]>(c.count + 1);
  std::mutex mutex;
  std::set<std::pair<std::size_t, std::size_t>> pieces;
  parallelFor(c.count, c.grain, c.threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) visits[i].fetch_add(1);
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(pieces.emplace(begin, end).second) << "piece given twice";
  });
  for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(visits[i].load(), 1) << "index " << i;

  const std::size_t grain = c.grain == 0 ? 1 : c.grain;
  std::set<std::pair<std::size_t, std::size_t>> expected;
  for (std::size_t begin = 0; begin < c.count; begin += grain) {
    expected.emplace(begin, std::min(c.count, begin + grain));
  }
  EXPECT_EQ(pieces, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParallelFor,
    ::testing::Values(PoolCase{0, 4, 4},  // nothing to do: no call
                      PoolCase{1, 4, 4}, PoolCase{1, 1, 1}, PoolCase{7, 0, 3},  // grain 0 is 1
                      PoolCase{10, 3, 1}, PoolCase{10, 3, 2}, PoolCase{10, 10, 8},
                      PoolCase{10, 11, 8}, PoolCase{1000, 7, 3}, PoolCase{1000, 1, 16},
                      PoolCase{4096, 64, 0},  // 0 threads: the calling thread alone
                      PoolCase{100000, 333, availableCpuCount()},
                      PoolCase{5, 1, 64}));  // more threads than pieces

TEST(RunOnThreads, CallsEveryWorkerOnce) {
  for (const int threads : {0, 1, 2, 5, availableCpuCount()}) {
    const int expected = threads < 1 ? 1 : threads;
    std::vector<std::atomic<int>> calls(static_cast<std::size_t>(expected));
    runOnThreads(threads, [&](int worker) {
      ASSERT_GE(worker, 0);
      ASSERT_LT(worker, expected);
      calls[static_cast<std::size_t>(worker)].fetch_add(1);
    });
    for (int w = 0; w < expected; ++w) EXPECT_EQ(calls[static_cast<std::size_t>(w)].load(), 1);
  }
}

// Jobs one straight after another (the workers still polling for the next)
// and after a pause (the workers asleep), wanting more and fewer workers in
// turn: each worker of each job is called once, within its job.
TEST(RunOnThreads, BackToBackAndAfterPausesCallsEveryWorkerOnce) {
  const int threadCounts[] = {4, 2, 7, 1, 7, 3};
  for (int round = 0; round < 60; ++round) {
    const int threads = threadCounts[round % 6];
    if (round % 5 == 4) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<std::atomic<int>> calls(static_cast<std::size_t>(threads));
    std::atomic<bool> running{true};
    runOnThreads(threads, [&](int worker) {
      ASSERT_TRUE(running.load());
      calls[static_cast<std::size_t>(worker)].fetch_add(1);
    });
    running.store(false);
    for (int w = 0; w < threads; ++w) {
      EXPECT_EQ(calls[static_cast<std::size_t>(w)].load(), 1) << "round " << round << " worker " << w;
    }
  }
}

TEST(ParallelFor, NestedCallsRunInlineAndVisitEverything) {
  constexpr std::size_t kOuter = 12;
  constexpr std::size_t kInner = 50;
  std::vector<std::atomic<int>> visits(kOuter * kInner);
  parallelFor(kOuter, 1, 4, [&](std::size_t begin, std::size_t end) {
    for (std::size_t o = begin; o < end; ++o) {
      parallelFor(kInner, 7, 4, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) visits[o * kInner + i].fetch_add(1);
      });
    }
  });
  for (const auto& v : visits) EXPECT_EQ(v.load(), 1);
}

TEST(ParallelFor, ReturnsOnlyWhenEveryPieceHasFinished) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<std::size_t> finished{0};
    parallelFor(64, 1, 8, [&](std::size_t, std::size_t) { finished.fetch_add(1); });
    EXPECT_EQ(finished.load(), 64u);
  }
}

// A piece that cannot get its memory: the others that started finish, none
// starts after, and the caller gets the exception once all have returned
// (so nothing still runs on what the caller frees as it unwinds).
TEST(ParallelFor, APieceThatThrowsEndsTheJobOnTheCaller) {
  for (const int threads : {1, 4, 8}) {
    std::atomic<int> running{0};
    std::atomic<std::size_t> started{0};
    bool caught = false;
    try {
      parallelFor(1000, 1, threads, [&](std::size_t begin, std::size_t) {
        running.fetch_add(1);
        started.fetch_add(1);
        if (begin == 10) {
          running.fetch_sub(1);
          throw std::bad_alloc();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        running.fetch_sub(1);
      });
    } catch (const std::bad_alloc&) {
      caught = true;
    }
    EXPECT_TRUE(caught) << threads << " threads";
    EXPECT_EQ(running.load(), 0) << "a piece outlived the job, " << threads << " threads";
    EXPECT_LT(started.load(), 1000u) << "pieces went on after the failure, " << threads << " threads";
    // The pool takes the next job as before.
    std::atomic<std::size_t> visited{0};
    parallelFor(100, 1, threads, [&](std::size_t, std::size_t) { visited.fetch_add(1); });
    EXPECT_EQ(visited.load(), 100u);
  }
}

}  // namespace
}  // namespace morvane
