#pragma once
// Running one stage on several threads. Work is handed out dynamically in
// small pieces, so a core that is busy with another process delays only the
// pieces it holds, not a whole static band of the grid.

#include <cstddef>
#include <functional>

namespace morvane {

// Calls body(worker) on `threads` threads (the calling thread is worker 0) and
// returns when all have returned. When a thread cannot be started the work
// runs on the threads that could; with threads <= 1 it runs inline.
void runOnThreads(int threads, const std::function<void(int worker)>& body);

// Calls body(begin, end) for consecutive pieces of [0, count), each of at most
// `grain` items, handed out to `threads` threads as they become free.
void parallelFor(std::size_t count, std::size_t grain, int threads,
                 const std::function<void(std::size_t begin, std::size_t end)>& body);

}  // namespace morvane
