#include "field/tile_schedule.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// The tiles just before and just after each tile of one axis in the wave,
// and an order of the axis that keeps every tile after those before it.
class WaveAxis {
 public:
  struct Neighbours {
    std::int32_t tile[2] = {0, 0};
    int count = 0;

    void add(std::int32_t t) {
      for (int k = 0; k < count; ++k) {
        if (tile[k] == t) return;  // both neighbours on a ring of two
      }
      tile[count++] = t;
    }
    const std::int32_t* begin() const { return tile; }
    const std::int32_t* end() const { return tile + count; }
  };

  explicit WaveAxis(ScheduleAxis axis)
      : before_(static_cast<std::size_t>(axis.tiles)), after_(static_cast<std::size_t>(axis.tiles)) {
    const std::int32_t n = axis.tiles;
    const auto link = [&](std::int32_t from, std::int32_t to) {
      after_[static_cast<std::size_t>(from)].add(to);
      before_[static_cast<std::size_t>(to)].add(from);
    };
    order_.resize(static_cast<std::size_t>(n));
    if (!axis.ring || n == 1) {
      for (std::int32_t t = 0; t + 1 < n; ++t) link(t, t + 1);
      for (std::int32_t t = 0; t < n; ++t) order_[static_cast<std::size_t>(t)] = t;
    } else {
      // From the seam tile 0 forward to the meeting tile n / 2, and back
      // from it around the wrap to the same meeting tile. In order: one
      // side, then the other, so that each tile comes beside the one
      // before it, whose boundary is still in cache.
      const std::int32_t meeting = n / 2;
      for (std::int32_t t = 1; t <= meeting; ++t) link(t - 1, t);
      for (std::int32_t t = meeting; t < n; ++t) link((t + 1) % n, t);
      std::size_t at = 0;
      for (std::int32_t t = 0; t < meeting; ++t) order_[at++] = t;
      for (std::int32_t t = n - 1; t >= meeting; --t) order_[at++] = t;
    }
    // Where no tile follows, the tile itself stands in for the diagonal
    // dependency (the last tile of a line: the pinned corner's clamp).
    for (std::int32_t t = 0; t < n; ++t) {
      Neighbours& d = diagonal_.emplace_back(after_[static_cast<std::size_t>(t)]);
      if (d.count == 0) d.add(t);
    }
  }

  std::int32_t tiles() const { return static_cast<std::int32_t>(order_.size()); }
  const Neighbours& before(std::int32_t t) const { return before_[static_cast<std::size_t>(t)]; }
  const Neighbours& after(std::int32_t t) const { return after_[static_cast<std::size_t>(t)]; }
  const Neighbours& afterOrSelf(std::int32_t t) const { return diagonal_[static_cast<std::size_t>(t)]; }
  const std::vector<std::int32_t>& order() const { return order_; }

 private:
  std::vector<Neighbours> before_;
  std::vector<Neighbours> after_;
  std::vector<Neighbours> diagonal_;
  std::vector<std::int32_t> order_;
};

class TileSchedule {
 public:
  TileSchedule(const WaveAxis& x, const WaveAxis& y, std::int32_t blocks, int threads,
               const std::function<void(const TileTask&)>& run, const std::function<bool()>& stopped)
      : run_(run),
        stopped_(stopped),
        x_(x),
        y_(y),
        tilesX_(x.tiles()),
        tilesY_(y.tiles()),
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
    for (const std::int32_t u : x_.before(t.tx)) {
      if (doneBlocks(u, t.ty) <= t.block) return false;
    }
    for (const std::int32_t u : y_.before(t.ty)) {
      if (doneBlocks(t.tx, u) <= t.block) return false;
    }
    if (t.block > 0) {
      for (const std::int32_t a : x_.afterOrSelf(t.tx)) {
        for (const std::int32_t c : y_.afterOrSelf(t.ty)) {
          if (doneBlocks(a, c) < t.block) return false;
        }
      }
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
        if (remaining_.load() == 0 || abandoned_.load()) return false;
        if (queued_.load(std::memory_order_relaxed) > 0 && tryTake(worker, task)) return true;
        if (spin > kSpinsBeforeYield) std::this_thread::yield();
      }
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return queued_.load() > 0 || remaining_.load() == 0 || abandoned_.load(); });
      if (remaining_.load() == 0 || abandoned_.load()) return false;
    }
  }

  void work(int worker) {
    TileTask task;
    bool haveTask = pop(worker, task);
    while (haveTask) {
      if (abandoned_.load(std::memory_order_relaxed)) return;
      if (stopped_ && stopped_()) {
        // The tasks left are never run: every thread stops at its next.
        abandoned_.store(true);
        const std::lock_guard lock(mutex_);
        wake_.notify_all();
        return;
      }
      run_(task);
      done_[index(task.tx, task.ty)].store(task.block + 1);
      // Everything that may have been waiting for this task: the tiles
      // after it in this block, and in the next block itself and the tiles
      // before it. The first one claimed is run here next, while its
      // neighbour's data is in cache.
      TileTask claimed[kMostCandidates];
      int count = 0;
      const auto consider = [&](const TileTask& c) {
        if (claim(c)) claimed[count++] = c;
      };
      for (const std::int32_t d : x_.after(task.tx)) consider({d, task.ty, task.block});
      for (const std::int32_t d : y_.after(task.ty)) consider({task.tx, d, task.block});
      consider({task.tx, task.ty, task.block + 1});
      for (const std::int32_t u : x_.before(task.tx)) consider({u, task.ty, task.block + 1});
      for (const std::int32_t u : y_.before(task.ty)) consider({task.tx, u, task.block + 1});
      for (const std::int32_t u : x_.before(task.tx)) {
        for (const std::int32_t v : y_.before(task.ty)) consider({u, v, task.block + 1});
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

  // Two after along each axis, and one to three before along each.
  static constexpr int kMostCandidates = 2 + 2 + 1 + 2 + 2 + 4;

  const std::function<void(const TileTask&)>& run_;
  const std::function<bool()>& stopped_;
  const WaveAxis& x_;
  const WaveAxis& y_;
  std::int32_t tilesX_;
  std::int32_t tilesY_;
  std::int32_t blocks_;
  int threads_;
  std::unique_ptr<std::atomic<std::int32_t>[]> done_;
  std::unique_ptr<std::atomic<std::int32_t>[]> claimed_;
  std::unique_ptr<WorkerQueue[]> queues_;
  std::atomic<std::int64_t> remaining_;
  std::atomic<std::int64_t> queued_{0};
  std::atomic<bool> abandoned_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace

void runTileSchedule(ScheduleAxis x, ScheduleAxis y, std::int32_t blocks, int threads,
                     const std::function<void(const TileTask&)>& run, const std::function<bool()>& stopped) {
  const WaveAxis waveX(x);
  const WaveAxis waveY(y);
  if (threads <= 1) {
    for (std::int32_t block = 0; block < blocks; ++block) {
      for (const std::int32_t ty : waveY.order()) {
        for (const std::int32_t tx : waveX.order()) {
          if (stopped && stopped()) return;
          run({tx, ty, block});
        }
      }
    }
    return;
  }
  TileSchedule schedule(waveX, waveY, blocks, threads, run, stopped);
  schedule.runAll();
}

}  // namespace morvane
