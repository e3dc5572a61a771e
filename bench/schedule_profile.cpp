// morvane-schedule-profile: where the time of one large solve goes. Runs
// the tiled solver's schedule on a pinned map as solve() plans it and times
// every task, then prints, side by side in one run:
// - the wall time, the threads' busy time (inside tasks) and what is left:
//   time spent looking for work, waiting at tile dependencies;
// - the wavefront's fill (until every thread has started its first task)
//   and drain (from the first thread that finds no more work to the end);
// - the mean task time in the schedule against the same tasks run alone,
//   one after another on one thread, so the difference is what the busy
//   machine costs each tile (shared cache, memory traffic);
// - the memory traffic the plan implies: both grids read and written once
//   per block of passes.
//
//   morvane-schedule-profile [--rounds N] [--no-alone] [SIZE [PASSES [THREADS [TILE_W TILE_H BLOCK]]]]
//
// THREADS 0 and tile sizes 0 are chosen as solve() chooses them.

#include <morvane/generation.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "base/cpu.hpp"
#include "field/initial_field.hpp"
#include "field/kernels.hpp"
#include "field/tile_plan.hpp"
#include "field/tile_schedule.hpp"
#include "field/tiled_solver.hpp"

namespace {

using namespace morvane;
using Clock = std::chrono::steady_clock;

const WaveCoefficients kWeights = computeWaveCoefficients(100.0f, 100.0f, kDefaultTimestep, 10.0f);

struct TaskTime {
  double start;
  double end;
  int thread;
};

// Each thread's number in the current round (pool threads live on).
thread_local int tRound = -1;
thread_local int tThread = -1;

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  bool alone = true;
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--no-alone") {
      alone = false;
    } else {
      numbers.push_back(std::atoi(argv[i]));
    }
  }
  const auto number = [&](std::size_t i, int otherwise) { return i < numbers.size() ? numbers[i] : otherwise; };
  const std::int32_t size = number(0, 4096);
  const std::int32_t passes = number(1, 400);
  const int threads = number(2, 0) > 0 ? number(2, 0) : availableCpuCount();
  const TileGeometry geometry{number(3, 0), number(4, 0), number(5, 0)};

  const TilePlan plan = makeTilePlan(size, size, passes, threads, geometry);
  const PassKernel kernel = passKernel(bestKernel());
  const std::int32_t blocks = (passes + plan.passesPerBlock - 1) / plan.passesPerBlock;
  const std::size_t tasks = static_cast<std::size_t>(plan.tilesX()) * plan.tilesY() * blocks;
  std::printf("%d x %d, %d passes, %d threads: %d x %d tiles (%d x %d nodes), blocks of %d passes, %zu tasks\n",
              size, size, passes, plan.threads, plan.tilesX(), plan.tilesY(), plan.xCuts[1] - plan.xCuts[0],
              plan.yCuts[1] - plan.yCuts[0], plan.passesPerBlock, tasks);

  RandomSource random;
  GridPair pair = makeInitialField({size, size, -500.0f, 500.0f}, random, threads);
  float* grids[2] = {pair[0].data(), pair[1].data()};
  const auto runTile = [&](const TileTask& t) {
    advancePinnedTile(grids, size, passes, plan, kernel, kWeights, t);
  };
  const auto indexOf = [&](const TileTask& t) {
    return (static_cast<std::size_t>(t.block) * plan.tilesY() + t.ty) * plan.tilesX() + t.tx;
  };

  for (int round = 0; round < rounds; ++round) {
    std::vector<TaskTime> times(tasks);
    std::atomic<int> nextThread{0};
    const Clock::time_point start = Clock::now();
    runTileSchedule({plan.tilesX(), false}, {plan.tilesY(), false}, blocks, plan.threads, [&](const TileTask& t) {
      if (tRound != round) {
        tRound = round;
        tThread = nextThread.fetch_add(1);
      }
      const Clock::time_point a = Clock::now();
      runTile(t);
      const Clock::time_point b = Clock::now();
      times[indexOf(t)] = {seconds(start, a), seconds(start, b), tThread};
    });
    const double wall = seconds(start, Clock::now());

    std::vector<double> busy(static_cast<std::size_t>(plan.threads), 0.0);
    std::vector<double> firstStart(busy.size(), wall);
    std::vector<double> lastEnd(busy.size(), 0.0);
    double lastStart = 0.0;
    for (const TaskTime& t : times) {
      const auto w = static_cast<std::size_t>(t.thread);
      busy[w] += t.end - t.start;
      firstStart[w] = std::min(firstStart[w], t.start);
      lastEnd[w] = std::max(lastEnd[w], t.end);
      lastStart = std::max(lastStart, t.start);
    }
    const double busySum = std::accumulate(busy.begin(), busy.end(), 0.0);
    const double fill = *std::max_element(firstStart.begin(), firstStart.end());
    const double drain = wall - *std::min_element(lastEnd.begin(), lastEnd.end());
    const double updates = static_cast<double>(size - 2) * (size - 2) * passes;
    const double traffic = 4.0 * static_cast<double>(size) * size * sizeof(float) * blocks;
    std::printf("schedule: %.1f ms, %.2f G upd/s; busy %.1f %% of threads x wall (least %.1f %%, most %.1f %%); "
                "fill %.2f ms, drain %.2f ms; mean task %.1f us; plan's memory traffic %.1f GB/s\n",
                wall * 1e3, updates / wall / 1e9, 100.0 * busySum / (wall * plan.threads),
                100.0 * *std::min_element(busy.begin(), busy.end()) / wall,
                100.0 * *std::max_element(busy.begin(), busy.end()) / wall, fill * 1e3, drain * 1e3,
                busySum / static_cast<double>(tasks) * 1e6, traffic / wall / 1e9);
  }

  // The same tasks one after another on one thread, nothing else running.
  if (alone) {
    const Clock::time_point start = Clock::now();
    runTileSchedule({plan.tilesX(), false}, {plan.tilesY(), false}, blocks, 1, runTile);
    const double wall = seconds(start, Clock::now());
    std::printf("alone, one thread: mean task %.1f us, %.2f G upd/s\n", wall / static_cast<double>(tasks) * 1e6,
                static_cast<double>(size - 2) * (size - 2) * passes / wall / 1e9);
  }
  return 0;
}
