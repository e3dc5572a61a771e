#include "base/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace morvane {
namespace {

// Between two stages (the initial field and the solver, one tile schedule
// and the next) the workers wait a little while polling before they sleep:
// waking fourteen sleeping threads, which then took the pool's mutex one
// after another, delayed the start of every stage on a virtual machine
// whose idle processors the host had put to sleep. A job is published in one
// atomic word (its generation and the number of workers it wants), so a
// polling worker needs no lock to see it.
class WorkerPool {
 public:
  ~WorkerPool() {
    stop_.store(true);
    wakeSleepers(wake_);
    for (std::thread& t : workers_) t.join();
  }

  void run(int threads, const std::function<void(int)>& body) {
    // One job at a time; a job started while another runs (from another
    // thread of the program: two Python threads generating) runs on its
    // own thread alone rather than waiting, so that it goes on, and can be
    // stopped, while the first holds the workers (Ctrl-C waited for every
    // other thread's generation to end).
    const std::unique_lock exclusive(runMutex_, std::try_to_lock);
    if (!exclusive.owns_lock()) {
      body(0);
      return;
    }
    while (static_cast<int>(workers_.size()) < std::min(threads - 1, kMostWorkers)) {
      try {
        const int id = static_cast<int>(workers_.size()) + 1;
        workers_.emplace_back([this, id] { loop(id); });
      } catch (const std::system_error&) {
        break;  // out of threads: the ones running share the work
      }
    }
    const int wanted = std::min(threads - 1, static_cast<int>(workers_.size()));
    job_ = &body;
    finished_.store(0);
    ++generation_;
    jobWord_.store(generation_ << kWantedBits | static_cast<std::uint64_t>(wanted));
    if (sleepers_.load() > 0) wakeSleepers(wake_);
    insidePool() = true;
    runGuarded(body, 0);
    insidePool() = false;
    if (!pollFor([&] { return finished_.load(std::memory_order_acquire) == wanted; })) {
      std::unique_lock lock(mutex_);
      mainSleeping_.store(true);
      done_.wait(lock, [&] { return finished_.load() == wanted; });
      mainSleeping_.store(false);
    }
    job_ = nullptr;
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

  // Runs one worker's call; the first exception of a job is kept for run().
  void runGuarded(const std::function<void(int)>& body, int id) {
    try {
      body(id);
    } catch (...) {
      const std::lock_guard lock(thrownMutex_);
      if (!thrown_) thrown_ = std::current_exception();
    }
  }

  static bool& insidePool() {
    thread_local bool inside = false;
    return inside;
  }

 private:
  static constexpr int kWantedBits = 16;
  static constexpr int kMostWorkers = (1 << kWantedBits) - 1;
  static constexpr auto kPollFor = std::chrono::microseconds(200);

  // Polls `ready` for up to kPollFor; true once it holds. It yields the core
  // now and then, so that ranks or other programs sharing the machine lose
  // little to the polling.
  template <typename Ready>
  static bool pollFor(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kPollFor;
    for (int polls = 1;; ++polls) {
      if (ready()) return true;
      if (polls % 64 == 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
      }
    }
  }

  // A sleeper checks its condition under mutex_: taking it here means the
  // notify cannot fall between that check and its wait.
  void wakeSleepers(std::condition_variable& sleepers) {
    { const std::lock_guard lock(mutex_); }
    sleepers.notify_all();
  }

  void loop(int id) {
    insidePool() = true;
    std::uint64_t seen = 0;
    for (;;) {
      // Sequentially consistent, as sleepers_: run() publishes, then reads sleepers_.
      const auto changed = [&] { return stop_.load() || jobWord_.load() >> kWantedBits != seen; };
      if (!pollFor(changed)) {
        std::unique_lock lock(mutex_);
        sleepers_.fetch_add(1);  // before the check under the lock: run() reads it after publishing
        wake_.wait(lock, changed);
        sleepers_.fetch_sub(1);
      }
      if (stop_.load()) return;
      const std::uint64_t word = jobWord_.load(std::memory_order_acquire);
      seen = word >> kWantedBits;
      if (id > static_cast<int>(word & kMostWorkers)) continue;
      runGuarded(*job_, id);
      if (finished_.fetch_add(1) + 1 == static_cast<int>(word & kMostWorkers) &&
          mainSleeping_.load()) {
        wakeSleepers(done_);
      }
    }
  }

  std::mutex runMutex_;
  std::mutex thrownMutex_;
  std::exception_ptr thrown_;  // read by run() once every worker has finished
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  const std::function<void(int)>* job_ = nullptr;  // set before jobWord_ is published
  std::uint64_t generation_ = 0;                    // run()'s own count
  std::atomic<std::uint64_t> jobWord_{0};          // generation << kWantedBits | workers wanted
  std::atomic<int> finished_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> mainSleeping_{false};
  std::atomic<bool> stop_{false};
};

WorkerPool& pool() {
  static WorkerPool instance;
  return instance;
}

}  // namespace

void runOnThreads(int threads, const std::function<void(int worker)>& body) {
  // A stage started from inside another runs on the calling thread alone.
  if (threads <= 1 || WorkerPool::insidePool()) {
    body(0);
    return;
  }
  pool().run(threads, body);
}

void parallelFor(std::size_t count, std::size_t grain, int threads,
                 const std::function<void(std::size_t begin, std::size_t end)>& body) {
  if (count == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t pieces = (count + grain - 1) / grain;
  const int used = static_cast<int>(
      std::min<std::size_t>(pieces, static_cast<std::size_t>(std::max(threads, 1))));
  std::atomic<std::size_t> next{0};
  runOnThreads(used, [&](int) {
    for (;;) {
      const std::size_t piece = next.fetch_add(1, std::memory_order_relaxed);
      if (piece >= pieces) return;
      const std::size_t begin = piece * grain;
      try {
        body(begin, std::min(count, begin + grain));
      } catch (...) {
        next.store(pieces, std::memory_order_relaxed);  // no piece after a failed one
        throw;
      }
    }
  });
}

}  // namespace morvane
