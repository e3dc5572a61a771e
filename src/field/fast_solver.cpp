#include "morvane/field/fast_solver.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "morvane/field/cpu_info.hpp"
#include "morvane/field/parallel.hpp"

namespace morvane {
namespace {

constexpr std::int32_t kDefaultPassesPerBlock = 8;
constexpr std::int32_t kDefaultTileWidth = 256;
constexpr std::int32_t kDefaultTileHeight = 64;
// Enough tiles per thread that a slow core does not hold the others up.
constexpr std::int64_t kTilesPerThread = 8;
// Progress is reported in steps of a thousandth of the work at most.
constexpr std::int64_t kProgressSteps = 1000;

// Band boundaries along one axis of `size` nodes: cuts[0] = 1 and
// cuts.back() = size - 1, every band at least `minBand` wide (when the
// interior allows more than one band).
std::vector<std::int32_t> splitAxis(std::int32_t size, std::int32_t band, std::int32_t minBand) {
  const std::int64_t interior = size - 2;
  const std::int64_t bands = std::max<std::int64_t>(1, interior / std::max(band, minBand));
  std::vector<std::int32_t> cuts(static_cast<std::size_t>(bands + 1));
  for (std::int64_t b = 0; b <= bands; ++b) {
    cuts[static_cast<std::size_t>(b)] = static_cast<std::int32_t>(1 + interior * b / bands);
  }
  return cuts;
}

struct Plan {
  std::vector<std::int32_t> xCuts;
  std::vector<std::int32_t> yCuts;
  std::int32_t passesPerBlock = 1;
  int threads = 1;

  std::int32_t tilesX() const { return static_cast<std::int32_t>(xCuts.size()) - 1; }
  std::int32_t tilesY() const { return static_cast<std::int32_t>(yCuts.size()) - 1; }
};

Plan makePlan(std::int32_t width, std::int32_t height, std::int32_t iterations,
              const SolverOptions& options) {
  Plan plan;
  plan.passesPerBlock = options.passesPerBlock > 0 ? options.passesPerBlock
                                                   : std::min(iterations, kDefaultPassesPerBlock);
  const std::int32_t minBand = plan.passesPerBlock + 2;
  std::int32_t tileWidth = options.tileWidth > 0 ? options.tileWidth : kDefaultTileWidth;
  std::int32_t tileHeight = options.tileHeight > 0 ? options.tileHeight : kDefaultTileHeight;
  const int threads = std::max(options.threads, 1);
  const auto tileCount = [&] {
    return std::max<std::int64_t>(1, (width - 2) / std::max(tileWidth, minBand)) *
           std::max<std::int64_t>(1, (height - 2) / std::max(tileHeight, minBand));
  };
  if (options.tileWidth <= 0 && options.tileHeight <= 0) {
    // Smaller tiles for small grids, until every thread has several.
    while (tileCount() < kTilesPerThread * threads &&
           (tileWidth > 2 * minBand || tileHeight > 2 * minBand)) {
      if (tileWidth >= 2 * tileHeight && tileWidth > 2 * minBand) {
        tileWidth /= 2;
      } else if (tileHeight > 2 * minBand) {
        tileHeight /= 2;
      } else {
        tileWidth /= 2;
      }
    }
  }
  plan.xCuts = splitAxis(width, tileWidth, minBand);
  plan.yCuts = splitAxis(height, tileHeight, minBand);
  plan.threads = static_cast<int>(
      std::min<std::int64_t>(threads, std::int64_t{plan.tilesX()} * plan.tilesY()));
  return plan;
}

class TiledRun {
 public:
  TiledRun(GridPair& pair, std::int32_t iterations, const WaveCoefficients& weights,
           PassKernel kernel, const Plan& plan,
           const std::function<void(std::int64_t, std::int64_t)>& progress)
      : plan_(plan),
        progress_(progress),
        kernel_(kernel),
        weights_(weights),
        grids_{pair[0].data(), pair[1].data()},
        width_(pair.width()),
        iterations_(iterations),
        blocks_((iterations + plan.passesPerBlock - 1) / plan.passesPerBlock),
        tilesX_(plan.tilesX()),
        tilesY_(plan.tilesY()),
        total_(std::int64_t{tilesX_} * tilesY_ * blocks_) {}

  void runSequential() {
    std::int64_t completed = 0;
    for (std::int32_t block = 0; block < blocks_; ++block) {
      for (std::int32_t ty = 0; ty < tilesY_; ++ty) {
        for (std::int32_t tx = 0; tx < tilesX_; ++tx) {
          runTile(tx, ty, block);
          report(++completed);
        }
      }
    }
  }

  void runParallel() {
    const std::size_t tiles = static_cast<std::size_t>(tilesX_) * static_cast<std::size_t>(tilesY_);
    done_ = std::make_unique<std::atomic<std::int32_t>[]>(tiles);
    claimed_ = std::make_unique<std::atomic<std::int32_t>[]>(tiles);
    for (std::size_t t = 0; t < tiles; ++t) {
      done_[t].store(0);
      claimed_[t].store(0);
    }
    queues_ = std::make_unique<WorkerQueue[]>(static_cast<std::size_t>(plan_.threads));
    remaining_ = static_cast<std::int64_t>(tiles) * blocks_;
    if (claim(0, 0, 0)) {
      const Task first{0, 0, 0};
      push(&first, 1);
    }
    runOnThreads(plan_.threads, [this](int worker) { work(worker); });
  }

 private:
  struct Task {
    std::int32_t tx;
    std::int32_t ty;
    std::int32_t block;
  };

  // Boundaries of band b during pass p of a block: inner cuts move back by p.
  static std::int32_t cut(const std::vector<std::int32_t>& cuts, std::int32_t b, std::int32_t p) {
    if (b == 0 || b + 1 == static_cast<std::int32_t>(cuts.size())) return cuts[static_cast<std::size_t>(b)];
    return cuts[static_cast<std::size_t>(b)] - p;
  }

  void runTile(std::int32_t tx, std::int32_t ty, std::int32_t block) {
    const std::int64_t firstPass = std::int64_t{block} * plan_.passesPerBlock;
    const std::int32_t passes =
        static_cast<std::int32_t>(std::min<std::int64_t>(plan_.passesPerBlock, iterations_ - firstPass));
    for (std::int32_t p = 0; p < passes; ++p) {
      const int k = static_cast<int>((firstPass + p) & 1);
      kernel_(grids_[k], grids_[1 - k], width_, cut(plan_.yCuts, ty, p), cut(plan_.yCuts, ty + 1, p),
              cut(plan_.xCuts, tx, p), cut(plan_.xCuts, tx + 1, p), weights_);
    }
  }

  // Skips the report when another thread is reporting: the next finished
  // tile reports instead.
  void report(std::int64_t completed) {
    if (!progress_) return;
    const std::int64_t step = completed * kProgressSteps / total_;
    if (step <= reportedStep_.load(std::memory_order_relaxed)) return;
    const std::unique_lock lock(progressMutex_, std::try_to_lock);
    if (!lock.owns_lock() || step <= reportedStep_.load(std::memory_order_relaxed)) return;
    reportedStep_.store(step, std::memory_order_relaxed);
    progress_(completed, total_);
  }

  std::size_t index(std::int32_t tx, std::int32_t ty) const {
    return static_cast<std::size_t>(ty) * static_cast<std::size_t>(tilesX_) + static_cast<std::size_t>(tx);
  }

  std::int32_t doneBlocks(std::int32_t tx, std::int32_t ty) const {
    return done_[index(tx, ty)].load();
  }

  // A tile may run block b once its left and upper neighbours have finished
  // block b, and the tile diagonally below-right (clamped to the grid) has
  // finished block b - 1: by then nothing it reads is still to be written and
  // nothing it overwrites is still to be read.
  bool ready(std::int32_t tx, std::int32_t ty, std::int32_t block) const {
    if (tx < 0 || ty < 0 || tx >= tilesX_ || ty >= tilesY_ || block >= blocks_) return false;
    if (doneBlocks(tx, ty) != block) return false;
    if (tx > 0 && doneBlocks(tx - 1, ty) <= block) return false;
    if (ty > 0 && doneBlocks(tx, ty - 1) <= block) return false;
    if (block > 0 &&
        doneBlocks(std::min(tx + 1, tilesX_ - 1), std::min(ty + 1, tilesY_ - 1)) < block) {
      return false;
    }
    return true;
  }

  bool claim(std::int32_t tx, std::int32_t ty, std::int32_t block) {
    if (!ready(tx, ty, block)) return false;
    std::int32_t expected = block;
    // Several finishing tiles may see the same task become ready; one claims it.
    return claimed_[index(tx, ty)].compare_exchange_strong(expected, block + 1);
  }

  // Tiles have an owner, by bands of tile rows: the dependencies of a tile
  // are mostly in its own band, so its data stays in that core's cache.
  // An idle thread takes work from any other queue.
  int owner(const Task& t) const {
    return static_cast<int>(std::int64_t{t.ty} * plan_.threads / tilesY_);
  }

  void push(const Task* tasks, int count) {
    if (count == 0) return;
    for (int i = 0; i < count; ++i) {
      WorkerQueue& q = queues_[static_cast<std::size_t>(owner(tasks[i]))];
      const std::lock_guard lock(q.mutex);
      q.tasks.push_back(tasks[i]);
    }
    queued_.fetch_add(count);
    {
      // A sleeper checks queued_ under this mutex: taking it here means the
      // notify cannot fall between its check and its wait.
      const std::lock_guard lock(mutex_);
    }
    wake_.notify_all();
  }

  bool tryTake(int worker, Task& task) {
    const int n = plan_.threads;
    for (int k = 0; k < n; ++k) {
      WorkerQueue& q = queues_[static_cast<std::size_t>((worker + k) % n)];
      const std::lock_guard lock(q.mutex);
      if (q.tasks.empty()) continue;
      task = q.tasks.front();
      q.tasks.pop_front();
      queued_.fetch_sub(1);
      return true;
    }
    return false;
  }

  // Spins briefly before sleeping: a tile takes tens of microseconds, about
  // what waking a sleeping thread costs.
  bool pop(int worker, Task& task) {
    for (;;) {
      for (int spin = 0; spin < 2000; ++spin) {
        if (remaining_.load() == 0) return false;
        if (queued_.load(std::memory_order_relaxed) > 0 && tryTake(worker, task)) return true;
        if (spin > 50) std::this_thread::yield();
      }
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return queued_.load() > 0 || remaining_.load() == 0; });
      if (remaining_.load() == 0) return false;
    }
  }

  void work(int worker) {
    Task task;
    bool haveTask = pop(worker, task);
    while (haveTask) {
      runTile(task.tx, task.ty, task.block);
      done_[index(task.tx, task.ty)].store(task.block + 1);
      // Everything that may have been waiting for this task; the first one
      // claimed is run here next, while its neighbour's data is in cache.
      const Task candidates[] = {{task.tx + 1, task.ty, task.block},
                                 {task.tx, task.ty + 1, task.block},
                                 {task.tx, task.ty, task.block + 1},
                                 {task.tx - 1, task.ty, task.block + 1},
                                 {task.tx, task.ty - 1, task.block + 1},
                                 {task.tx - 1, task.ty - 1, task.block + 1}};
      Task claimed[6];
      int count = 0;
      for (const Task& c : candidates) {
        if (claim(c.tx, c.ty, c.block)) claimed[count++] = c;
      }
      const std::int64_t left = remaining_.fetch_sub(1) - 1;
      report(total_ - left);
      if (left == 0) {
        const std::lock_guard lock(mutex_);
        wake_.notify_all();
        return;
      }
      if (count > 0) {
        push(claimed + 1, count - 1);
        task = claimed[0];
      } else {
        haveTask = pop(worker, task);
      }
    }
  }

  const Plan& plan_;
  const std::function<void(std::int64_t, std::int64_t)>& progress_;
  PassKernel kernel_;
  WaveCoefficients weights_;
  float* grids_[2];
  std::int32_t width_;
  std::int32_t iterations_;
  std::int32_t blocks_;
  std::int32_t tilesX_;
  std::int32_t tilesY_;
  std::int64_t total_;

  std::unique_ptr<std::atomic<std::int32_t>[]> done_;
  std::unique_ptr<std::atomic<std::int32_t>[]> claimed_;
  std::mutex mutex_;
  std::condition_variable wake_;
  struct WorkerQueue {
    std::mutex mutex;
    std::deque<Task> tasks;
  };
  std::unique_ptr<WorkerQueue[]> queues_;
  std::atomic<std::int64_t> remaining_{0};
  std::atomic<std::int64_t> queued_{0};
  std::mutex progressMutex_;
  std::atomic<std::int64_t> reportedStep_{0};
};

}  // namespace

SolverOptions defaultSolverOptions() {
  SolverOptions options;
  options.threads = availableCpuCount();
  options.kernel = bestKernel();
  return options;
}

int solve(GridPair& pair, std::int32_t iterations, const WaveCoefficients& weights,
          const SolverOptions& options) {
  const std::int32_t width = pair.width();
  const std::int32_t height = pair.height();
  if (iterations <= 0) return 0;
  const int final = iterations % 2;
  if (pair[0].size() == 0 || width <= 2 || height <= 2) return final;

  const Plan plan = makePlan(width, height, iterations, options);
  TiledRun run(pair, iterations, weights, passKernel(options.kernel), plan, options.progress);
  if (plan.threads <= 1) {
    run.runSequential();
  } else {
    run.runParallel();
  }
  return final;
}

}  // namespace morvane
