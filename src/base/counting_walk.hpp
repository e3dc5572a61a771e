#pragma once
// A walk of tasks on every thread, each after every task it waits for: a
// scheduler of a dependency graph by counting, for work that computes each
// item from items already final (the erosion's walks along a map's
// drainage, d8's and the multiple-flow router's alike). Each task is
// visited once, in no fixed order; a visit that reads only what it waits
// for, in a fixed order of its own, gives the same bits whatever the
// threads do. The items lie in rows (a map's nodes), which the threads
// share out in pieces of rows.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/worker_pool.hpp"

namespace morvane {

// The ready tasks the threads of one walk hand to each other, and who is
// working: a thread with much ready work offers half of it; one with none
// takes up to `most` of what was offered. Each on a cache line of its own,
// apart from the two that every visit reads (idle, sharedCount): the idle
// threads' turns at the lock, and the counts of pieces and visits, took
// their line from every busy thread at each visit.
template <typename Task>
struct TaskShare {
  alignas(64) std::atomic<int> idle{0};  // threads waiting for work to be handed over
  std::atomic<std::size_t> sharedCount{0};
  alignas(64) std::mutex sharing;
  std::vector<Task> shared;
  // Threads with work (their pieces, or work handed over); when none has
  // any and none is handed over, no node is left that can become ready.
  std::atomic<int> working{0};

  void startWorking() {
    const std::lock_guard lock(sharing);
    ++working;
  }
  void stopWorking() {
    const std::lock_guard lock(sharing);
    --working;
  }
  // Half of `ready` handed over if it holds more than `keep` and nothing
  // waits to be taken. A thread that finds the lock taken (the idle ones
  // taking what was handed over) goes on: waiting for it, while every idle
  // thread took its turn, made a walk that hands over from few ready nodes
  // half again as slow.
  void offer(std::vector<Task>& ready, std::size_t keep) {
    if (ready.size() <= keep || sharedCount.load(std::memory_order_relaxed) != 0) return;
    const std::unique_lock lock(sharing, std::try_to_lock);
    if (!lock) return;
    const auto half = static_cast<std::ptrdiff_t>(ready.size() / 2);
    shared.insert(shared.end(), ready.begin(), ready.begin() + half);
    ready.erase(ready.begin(), ready.begin() + half);
    sharedCount.store(shared.size(), std::memory_order_relaxed);
  }
  // Into `ready`, up to `most` of the tasks handed over; false once none
  // is left and no thread works (so none can be handed over).
  bool take(std::vector<Task>& ready, std::size_t most) {
    const std::lock_guard lock(sharing);
    if (shared.empty() && working == 0) return false;
    const std::size_t count = std::min<std::size_t>(shared.size(), most);
    ready.assign(shared.end() - static_cast<std::ptrdiff_t>(count), shared.end());
    shared.resize(shared.size() - count);
    sharedCount.store(shared.size(), std::memory_order_relaxed);
    if (!ready.empty()) ++working;
    return true;
  }
};

// Runs visit(t) on every task t once, each after every task it waits for:
// `count(t)` of them, at most 255 (a byte, counted down here, the last
// wait's left as it is: the counts end neither zero nor as they were; a
// count of 1 is taken by the one visit it waits for without an atomic
// change), `next(t, f)` calling f for each
// task that waits for t; `tasks` of them in all, one a node or several (each
// a phase of the work there). Each thread takes pieces of rows (first those
// of a band of its own) and starts from the task `start(node)` gives, if
// any, for each of their nodes (a task that waits for none; `start` must
// not read the counts, which fall as the walk goes), going on to each task
// whose last count it takes down; a thread with much ready work hands half
// of it to the threads that have none, so that a large drainage basin is
// not left to one. A count's release and acquire (or the hand-over's lock)
// make what visit wrote for the tasks counted visible to the task's visit.
//
// Walks that need each other's results run as the phases of one walk (the
// areas from the ridges down, then the incision from the outlets up): the
// threads that the long chains of one large basin leave idle take up the
// next phase of the basins done.
//
// `handOverToIdle`: the ready tasks a thread keeps while another has
// nothing to do. A walk whose nodes each wait for several (shared water:
// a lake's bed, where a node waits for all its lower neighbours) seldom
// makes many ready at once and stays on one thread unless it hands over
// early; a tree's walk (d8's) makes them fast and loses to the hand-overs.
template <typename Task, typename Start, typename Visit, typename Next, typename Count>
void walkTasksByCounting(std::size_t rowLength, std::size_t rows, std::size_t nodes, std::size_t tasks,
                         int threads, const Start& start, const Visit& visit, const Next& next, const Count& count,
                         std::size_t handOverToIdle = 128) {
  // Ready nodes a thread keeps before it shares. Twice as many left a
  // wrapped map's incision, which starts from its whole sea, to few threads
  // on its long rivers; half as many cost the pinned maps the hand-overs.
  constexpr std::size_t kHandOver = 128;
  constexpr std::size_t kRowsPerPiece = 16;
  const std::size_t width = rowLength;
  const std::size_t total = tasks;
  const std::size_t pieces = (rows + kRowsPerPiece - 1) / kRowsPerPiece;
  TaskShare<Task> share;
  // The pieces in one band of rows for each thread, which it takes first,
  // in order, and then those left in the other bands: a thread's chains
  // then run mostly through rows no other thread is writing (pieces handed
  // out in turn put each thread's rows between two others', whose cache
  // lines they then share).
  struct alignas(64) Band {
    std::atomic<std::size_t> next{0};
    std::size_t end = 0;
  };
  const auto bandCount = static_cast<std::size_t>(std::max(threads, 1));
  std::vector<Band> bands(bandCount);
  for (std::size_t b = 0; b < bandCount; ++b) {
    bands[b].next.store(b * pieces / bandCount, std::memory_order_relaxed);
    bands[b].end = (b + 1) * pieces / bandCount;
  }
  alignas(64) std::atomic<std::size_t> visited{0};
  std::atomic<bool> failed{false};
  runOnThreads(threads, [&](int worker) {
    share.startWorking();
    try {
      std::vector<Task> ready;
      std::size_t mine = 0;
      const auto work = [&] {
        while (!ready.empty()) {
          const Task t = ready.back();
          ready.pop_back();
          visit(t);
          ++mine;
          next(t, [&](Task u) {
            // A count of one is this visit's alone (each count is that of
            // the visits still to take it down), so it needs no atomic
            // change; the load's acquire sees what the others' visits wrote.
            const std::atomic_ref<std::uint8_t> waits(count(u));
            if (waits.load(std::memory_order_acquire) == 1 || waits.fetch_sub(1, std::memory_order_acq_rel) == 1) {
              ready.push_back(u);
            }
          });
          share.offer(ready, share.idle.load(std::memory_order_relaxed) > 0 ? handOverToIdle : kHandOver);
        }
      };
      // What this thread visited, told at the end of each phase of work
      // (a count per node, or per start, would have every thread wait on
      // the one counter).
      const auto tell = [&] {
        visited.fetch_add(mine, std::memory_order_acq_rel);
        mine = 0;
      };
      for (std::size_t tried = 0, b = static_cast<std::size_t>(worker) % bandCount; tried < bandCount;
           ++tried, b = (b + 1) % bandCount) {
        for (std::size_t piece; (piece = bands[b].next.fetch_add(1)) < bands[b].end;) {
          const std::size_t end = std::min(nodes, (piece + 1) * kRowsPerPiece * width);
          for (std::size_t i = piece * kRowsPerPiece * width; i < end; ++i) {
            const std::optional<Task> first = start(i);
            if (!first) continue;
            ready.push_back(*first);
            work();
          }
        }
      }
      tell();
      // Then the work others hand over, till every node is visited.
      share.stopWorking();
      ++share.idle;
      while (visited.load(std::memory_order_acquire) < total && !failed.load(std::memory_order_relaxed)) {
        if (share.sharedCount.load(std::memory_order_relaxed) == 0 &&
            share.working.load(std::memory_order_relaxed) > 0) {
          std::this_thread::yield();
          continue;
        }
        if (!share.take(ready, kHandOver)) break;
        if (ready.empty()) {
          std::this_thread::yield();
          continue;
        }
        --share.idle;
        work();
        tell();
        ++share.idle;
        share.stopWorking();
      }
    } catch (...) {
      failed.store(true);
      throw;
    }
  });
}

// The walk of one phase: visit(i) on every node once, each after every node
// it waits for, `waiting[i]` of them; `next(i, f)` calls f for each node
// that waits for i.
template <typename Starts, typename Visit, typename Next>
void walkByCounting(std::size_t rowLength, std::size_t rows, std::span<std::uint8_t> waiting, int threads,
                    const Starts& starts, const Visit& visit, const Next& next, std::size_t handOverToIdle = 128) {
  walkTasksByCounting<std::uint32_t>(
      rowLength, rows, waiting.size(), waiting.size(), threads,
      [&](std::size_t i) { return starts(i) ? std::optional(static_cast<std::uint32_t>(i)) : std::nullopt; }, visit, next,
      [&](std::uint32_t i) -> std::uint8_t& { return waiting[i]; }, handOverToIdle);
}

}  // namespace morvane
