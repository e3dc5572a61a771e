#include "base/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace morvane {
namespace {

class WorkerPool {
 public:
  ~WorkerPool() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  void run(int threads, const std::function<void(int)>& body) {
    const std::lock_guard exclusive(runMutex_);  // one job at a time
    std::unique_lock lock(mutex_);
    while (static_cast<int>(workers_.size()) < threads - 1) {
      try {
        const int id = static_cast<int>(workers_.size()) + 1;
        workers_.emplace_back([this, id] { loop(id); });
      } catch (const std::system_error&) {
        break;  // out of threads: the ones running share the work
      }
    }
    job_ = &body;
    wanted_ = std::min(threads - 1, static_cast<int>(workers_.size()));
    finished_ = 0;
    ++generation_;
    lock.unlock();
    wake_.notify_all();
    insidePool() = true;
    body(0);
    insidePool() = false;
    lock.lock();
    done_.wait(lock, [this] { return finished_ == wanted_; });
    job_ = nullptr;
  }

  static bool& insidePool() {
    thread_local bool inside = false;
    return inside;
  }

 private:
  void loop(int id) {
    insidePool() = true;
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      if (id > wanted_) continue;
      const std::function<void(int)>* job = job_;
      lock.unlock();
      (*job)(id);
      lock.lock();
      if (++finished_ == wanted_) done_.notify_one();
    }
  }

  std::mutex runMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  const std::function<void(int)>* job_ = nullptr;
  int wanted_ = 0;
  int finished_ = 0;
  std::uint64_t generation_ = 0;
  bool stop_ = false;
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
      body(begin, std::min(count, begin + grain));
    }
  });
}

}  // namespace morvane
