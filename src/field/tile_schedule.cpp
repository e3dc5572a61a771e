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
    // From tile 0 forward to the meeting tile, and from the last back to
    // it: a line meets where its axis says (at its last tile unless told),
    // a ring opposite its seam tile 0, its last tile then following the
    // seam around the wrap. In order: one side, then the other, so that
    // each tile comes beside the one before it, whose boundary is still in
    // cache.
    const bool ring = axis.ring && n > 1;
    const std::int32_t meeting = ring                                 ? n / 2
                                 : axis.meeting < 0 || axis.meeting >= n ? n - 1
                                                                         : axis.meeting;
    for (std::int32_t t = 1; t <= meeting; ++t) link(t - 1, t);
    for (std::int32_t t = meeting; t + 1 < n; ++t) link(t + 1, t);
    if (ring) link(0, n - 1);
    std::size_t at = 0;
    for (std::int32_t t = 0; t < meeting; ++t) order_[at++] = t;
    for (std::int32_t t = n - 1; t >= meeting; --t) order_[at++] = t;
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
               const std::function<void(const TileTask&)>& run, const std::function<bool()>& stopped,
               const ScheduleGates* gates)
      : run_(run),
        stopped_(stopped),
        gates_(gates),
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
    const std::size_t gateCount = gates_ != nullptr ? gates_->gates.size() : 0;
    gateBlocks_.resize(static_cast<std::size_t>(blocks) + 1);
    gateLeft_ = std::make_unique<std::atomic<std::int64_t>[]>(gateCount);
    gateOpen_ = std::make_unique<std::atomic<bool>[]>(gateCount);
    for (std::size_t i = 0; i < gateCount; ++i) {
      const ScheduleGate& g = gates_->gates[i];
      const std::int64_t rows = std::max(0, std::min(g.endRow, tilesY_) - std::max(g.firstRow, 0));
      const std::int64_t before = g.block > 0 ? std::int64_t{tilesX_} * rows : 0;
      gateLeft_[i].store(before);
      gateOpen_[i].store(false);
      if (g.block >= 0 && g.block < blocks) gateBlocks_[static_cast<std::size_t>(g.block)].push_back(i);
      if (before == 0) pendingGates_.fetch_add(1);
    }
  }

  // False when tasks were left unrun.
  bool runAll() {
    if (remaining_.load() == 0) return true;
    // The tiles the waves start from: the first of each axis, and the last
    // of a line whose wave meets in between.
    std::vector<TileTask> first;
    for (const std::int32_t ty : {0, tilesY_ - 1}) {
      for (const std::int32_t tx : {0, tilesX_ - 1}) {
        if (claim({tx, ty, 0})) first.push_back({tx, ty, 0});
      }
    }
    push(first.data(), static_cast<int>(first.size()));
    runOnThreads(threads_, [this](int worker) { work(worker); });
    return !abandoned_.load();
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
    for (const std::size_t i : gateBlocks_[static_cast<std::size_t>(t.block)]) {
      const ScheduleGate& g = gates_->gates[i];
      if (t.ty >= g.firstRow && t.ty < g.endRow && !gateOpen_[i].load()) return false;
    }
    return true;
  }

  // A task of `block` in tile row `ty` has finished: the gates one block on
  // that hold the row come nearer to ready; the last one makes it so.
  void countTowardGates(std::int32_t ty, std::int32_t block) {
    if (block + 1 >= blocks_) return;
    for (const std::size_t i : gateBlocks_[static_cast<std::size_t>(block) + 1]) {
      const ScheduleGate& g = gates_->gates[i];
      if (ty < g.firstRow || ty >= g.endRow) continue;
      if (gateLeft_[i].fetch_sub(1) == 1) {
        pendingGates_.fetch_add(1);
        const std::lock_guard lock(mutex_);
        wake_.notify_all();
      }
    }
  }

  // On the calling thread (worker 0) only: asks every ready gate whether it
  // opens, and hands out the tasks an opened one held.
  void serviceGates() {
    if (pendingGates_.load() == 0) return;
    for (std::size_t i = 0; i < gates_->gates.size(); ++i) {
      if (gateOpen_[i].load() || gateLeft_[i].load() != 0) continue;
      const GateState state = gates_->advance(i);
      if (state == GateState::waiting) continue;
      if (state == GateState::failed) {
        abandon();
        return;
      }
      gateOpen_[i].store(true);
      pendingGates_.fetch_sub(1);
      const ScheduleGate& g = gates_->gates[i];
      std::vector<TileTask> released;
      for (std::int32_t ty = std::max(g.firstRow, 0); ty < std::min(g.endRow, tilesY_); ++ty) {
        for (std::int32_t tx = 0; tx < tilesX_; ++tx) {
          if (claim({tx, ty, g.block})) released.push_back({tx, ty, g.block});
        }
      }
      push(released.data(), static_cast<int>(released.size()));
    }
  }

  void abandon() {
    abandoned_.store(true);
    const std::lock_guard lock(mutex_);
    wake_.notify_all();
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
    // The calling thread answers for the gates: it does not sleep while one
    // is ready (an exchange in flight is polled, not waited for).
    const auto gatesCall = [&] { return worker == 0 && pendingGates_.load() > 0; };
    for (;;) {
      for (int spin = 0; spin < kSpinsBeforeSleep || gatesCall(); ++spin) {
        if (worker == 0) serviceGates();
        if (remaining_.load() == 0 || abandoned_.load()) return false;
        if (queued_.load(std::memory_order_relaxed) > 0 && tryTake(worker, task)) return true;
        if (spin > kSpinsBeforeYield) std::this_thread::yield();
      }
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] {
        return queued_.load() > 0 || remaining_.load() == 0 || abandoned_.load() || gatesCall();
      });
      if (remaining_.load() == 0 || abandoned_.load()) return false;
    }
  }

  void work(int worker) {
    TileTask task;
    bool haveTask = pop(worker, task);
    while (haveTask) {
      if (worker == 0) serviceGates();
      if (abandoned_.load(std::memory_order_relaxed)) return;
      if (stopped_ && stopped_()) {
        // The tasks left are never run: every thread stops at its next.
        abandon();
        return;
      }
      try {
        run_(task);
      } catch (...) {
        // A task that cannot be run (a buffer it could not allocate) is
        // never done: every thread stops, and the pool hands the exception
        // to the caller once they have.
        abandon();
        throw;
      }
      done_[index(task.tx, task.ty)].store(task.block + 1);
      countTowardGates(task.ty, task.block);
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
  const ScheduleGates* gates_;
  // Gates by the block they hold, and per gate the tasks still to finish
  // before it is ready, and whether it has opened.
  std::vector<std::vector<std::size_t>> gateBlocks_;
  std::unique_ptr<std::atomic<std::int64_t>[]> gateLeft_;
  std::unique_ptr<std::atomic<bool>[]> gateOpen_;
  std::atomic<std::int64_t> pendingGates_{0};  // ready and not yet open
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

bool runTileSchedule(ScheduleAxis x, ScheduleAxis y, std::int32_t blocks, int threads,
                     const std::function<void(const TileTask&)>& run, const std::function<bool()>& stopped,
                     const ScheduleGates* gates) {
  const WaveAxis waveX(x);
  const WaveAxis waveY(y);
  if (threads <= 1) {
    for (std::int32_t block = 0; block < blocks; ++block) {
      // Every task before the block has finished: its gates are ready, and
      // are asked in turn until all have opened (not one after the other:
      // on a wrapped map every band's first gate may wait for a neighbour's
      // second).
      std::vector<std::size_t> closed;
      for (std::size_t i = 0; gates != nullptr && i < gates->gates.size(); ++i) {
        if (gates->gates[i].block == block) closed.push_back(i);
      }
      while (!closed.empty()) {
        for (std::size_t k = 0; k < closed.size();) {
          const GateState state = gates->advance(closed[k]);
          if (state == GateState::failed) return false;
          if (state == GateState::open) {
            closed.erase(closed.begin() + static_cast<std::ptrdiff_t>(k));
          } else {
            ++k;
          }
        }
        if (!closed.empty()) std::this_thread::yield();
      }
      for (const std::int32_t ty : waveY.order()) {
        for (const std::int32_t tx : waveX.order()) {
          if (stopped && stopped()) return false;
          run({tx, ty, block});
        }
      }
    }
    return true;
  }
  TileSchedule schedule(waveX, waveY, blocks, threads, run, stopped, gates);
  return schedule.runAll();
}

}  // namespace morvane
