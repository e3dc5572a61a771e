#pragma once
// Running one stage on several threads, on worker threads started once and
// reused by every stage (starting fifteen threads per stage cost about a
// millisecond each time, a visible share of a 1024 x 1024 run).
//
// Contract:
// - runOnThreads(n, body) calls body(w) once for each w in [0, n') and
//   returns when every call has returned, where n' = max(n, 1) unless a
//   thread cannot be started, in which case n' is the number that could
//   (at least 1). The calling thread is worker 0. Calls overlap in time.
// - parallelFor(count, grain, n, body) cuts [0, count) into pieces
//   [k * grain, min(count, (k + 1) * grain)) for k = 0, 1, ... (grain 0 is
//   taken as 1) and calls body(begin, end) exactly once per piece, on at most
//   n threads, each piece handed to whichever thread is free next. So every
//   index is visited exactly once, pieces never straddle a multiple of
//   `grain` (a caller may keep per-piece results at begin / grain), and
//   count 0 calls nothing. Dynamic hand-out: a core busy with another
//   process delays only the pieces it holds, not a static band of the grid.
// - Nested calls (from inside a body) run inline on the calling thread, as
//   if n were 1: the pool runs one job at a time. So does a call made while
//   another thread's job runs: it does not wait for the pool.
// - Both return only after every body call has finished. A body that throws
//   (a buffer that cannot be allocated) ends its own call; parallelFor starts
//   no further piece; once every call has returned, the first exception is
//   rethrown on the calling thread. So no worker outlives what the caller
//   frees as the exception unwinds.

#include <cstddef>
#include <functional>

namespace morvane {

void runOnThreads(int threads, const std::function<void(int worker)>& body);


void parallelFor(std::size_t count, std::size_t grain, int threads,
                 const std::function<void(std::size_t begin, std::size_t end)>& body);

}  // namespace morvane
