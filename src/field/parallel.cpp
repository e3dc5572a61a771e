/*
 * Shares a range of work among threads through one atomic counter, from which each worker takes
 * piece numbers until none is left, so a thread that failed to start leaves no piece undone.
 */
#include "field/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace morvane {

void runOnThreads(int threads, const std::function<void(int worker)>& body) {
  std::vector<std::thread> started;
  for (int worker = 1; worker < threads; ++worker) {
    try {
      started.emplace_back(body, worker);
    } catch (const std::system_error&) {
      break;  // out of threads: the ones running share the work
    }
  }
  body(0);
  for (std::thread& t : started) t.join();
}

void parallelFor(std::size_t count, std::size_t grain, int threads,
                 const std::function<void(std::size_t begin, std::size_t end)>& body) {
  if (count == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  // Rounded up, so the last piece may be short: 100 items at a grain of 16 make 7 pieces, the last
  // [96, 100).
  const std::size_t pieces = (count + grain - 1) / grain;
  const int used = static_cast<int>(std::min<std::size_t>(pieces, static_cast<std::size_t>(std::max(threads, 1))));
  std::atomic<std::size_t> next{0};
  runOnThreads(used, [&](int) {
    for (;;) {
      // Relaxed order is enough: the counter only hands out each number once, and the joins
      // publish the results.
      const std::size_t piece = next.fetch_add(1, std::memory_order_relaxed);
      if (piece >= pieces) return;
      const std::size_t begin = piece * grain;
      body(begin, std::min(count, begin + grain));
    }
  });
}

}  // namespace morvane
