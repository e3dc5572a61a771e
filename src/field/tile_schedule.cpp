#include "field/tile_schedule.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/worker_pool.hpp"

namespace morvane {
namespace {

// An idle thread first polls the queues: a tile takes tens of microseconds,
// about what waking a sleeping thread costs, so the next task usually
// arrives while it spins. It yields the core after kSpinsBeforeYield polls
// (a machine shared with other work should not lose a core to polling) and
// sleeps on the condition variable after kSpinsBeforeSleep.
constexpr int kSpinsBeforeYield = 50;
constexpr int kSpinsBeforeSleep = 2000;

class TileSchedule {
 public:
  TileSchedule(std::int32_t tilesX, std::int32_t tilesY, std::int32_t blocks, int threads,
               const std::function<void(const TileTask&)>& run)
      : run_(run),
        tilesX_(tilesX),
        tilesY_(tilesY),
        blocks_(blocks),
        threads_(threads),
        done_(std::make_unique<std::atomic<std::int32_t>[]>(tileCount())),
        claimed_(std::make_unique<std::atomic<std::int32_t>[]>(tileCount())),
        queues_(std::make_unique<WorkerQueue[]>(static_cast<std::size_t>(threads))),
        remaining_(static_cast<std::int64_t>(tileCount()) * blocks) {
    for (std::size_t t = 0; t < tileCount(); ++t) {
      done_[t].store(0);
      claimed_[t].store(0);
    }
  }

  void runAll() {
    if (remaining_.load() == 0) return;
    if (claim({0, 0, 0})) {
      const TileTask first{0, 0, 0};
      push(&first, 1);
    }
    runOnThreads(threads_, [this](int worker) { work(worker); });
  }

 private:
  std::size_t tileCount() const {
    return static_cast<std::size_t>(tilesX_) * static_cast<std::size_t>(tilesY_);
  }

  std::size_t index(std::int32_t tx, std::int32_t ty) const {
    return static_cast<std::size_t>(ty) * static_cast<std::size_t>(tilesX_) +
           static_cast<std::size_t>(tx);
  }

  std::int32_t doneBlocks(std::int32_t tx, std::int32_t ty) const {
    return done_[index(tx, ty)].load();
  }

  bool ready(const TileTask& t) const {
    if (t.tx < 0 || t.ty < 0 || t.tx >= tilesX_ || t.ty >= tilesY_ || t.block >= blocks_) {
      return false;
    }
    if (doneBlocks(t.tx, t.ty) != t.block) return false;
    if (t.tx > 0 && doneBlocks(t.tx - 1, t.ty) <= t.block) return false;
    if (t.ty > 0 && doneBlocks(t.tx, t.ty - 1) <= t.block) return false;
    if (t.block > 0 &&
        doneBlocks(std::min(t.tx + 1, tilesX_ - 1), std::min(t.ty + 1, tilesY_ - 1)) < t.block) {
      return false;
    }
    return true;
  }

  bool claim(const TileTask& t) {
    if (!ready(t)) return false;
    std::int32_t expected = t.block;
    // Several finishing tiles may see the same task become ready; one claims it.
    return claimed_[index(t.tx, t.ty)].compare_exchange_strong(expected, t.block + 1);
  }

  // Tiles have an owner, by bands of tile rows: the dependencies of a tile
  // are mostly in its own band, so its data stays in that core's cache.
  // An idle thread takes work from any other queue.
  int owner(const TileTask& t) const {
    return static_cast<int>(std::int64_t{t.ty} * threads_ / tilesY_);
  }

  void push(const TileTask* tasks, int count) {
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

  bool tryTake(int worker, TileTask& task) {
    for (int k = 0; k < threads_; ++k) {
      WorkerQueue& q = queues_[static_cast<std::size_t>((worker + k) % threads_)];
      const std::lock_guard lock(q.mutex);
      if (q.tasks.empty()) continue;
      task = q.tasks.front();
      q.tasks.pop_front();
      queued_.fetch_sub(1);
      return true;
    }
    return false;
  }

  bool pop(int worker, TileTask& task) {
    for (;;) {
      for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
        if (remaining_.load() == 0) return false;
        if (queued_.load(std::memory_order_relaxed) > 0 && tryTake(worker, task)) return true;
        if (spin > kSpinsBeforeYield) std::this_thread::yield();
      }
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return queued_.load() > 0 || remaining_.load() == 0; });
      if (remaining_.load() == 0) return false;
    }
  }

  void work(int worker) {
    TileTask task;
    bool haveTask = pop(worker, task);
    while (haveTask) {
      run_(task);
      done_[index(task.tx, task.ty)].store(task.block + 1);
      // Everything that may have been waiting for this task; the first one
      // claimed is run here next, while its neighbour's data is in cache.
      const TileTask candidates[] = {{task.tx + 1, task.ty, task.block},
                                     {task.tx, task.ty + 1, task.block},
                                     {task.tx, task.ty, task.block + 1},
                                     {task.tx - 1, task.ty, task.block + 1},
                                     {task.tx, task.ty - 1, task.block + 1},
                                     {task.tx - 1, task.ty - 1, task.block + 1}};
      TileTask claimed[6];
      int count = 0;
      for (const TileTask& c : candidates) {
        if (claim(c)) claimed[count++] = c;
      }
      if (remaining_.fetch_sub(1) == 1) {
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

  struct WorkerQueue {
    std::mutex mutex;
    std::deque<TileTask> tasks;
  };

  const std::function<void(const TileTask&)>& run_;
  std::int32_t tilesX_;
  std::int32_t tilesY_;
  std::int32_t blocks_;
  int threads_;
  std::unique_ptr<std::atomic<std::int32_t>[]> done_;
  std::unique_ptr<std::atomic<std::int32_t>[]> claimed_;
  std::unique_ptr<WorkerQueue[]> queues_;
  std::atomic<std::int64_t> remaining_;
  std::atomic<std::int64_t> queued_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace

void runTileSchedule(std::int32_t tilesX, std::int32_t tilesY, std::int32_t blocks, int threads,
                     const std::function<void(const TileTask&)>& run) {
  TileSchedule schedule(tilesX, tilesY, blocks, std::max(threads, 1), run);
  schedule.runAll();
}

}  // namespace morvane
