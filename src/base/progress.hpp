#pragma once
// Progress of the stage that is running, for a program that shows it. A
// stage counts its finished work in a StageProgress; a caller that wants to
// show it installs a listener on the thread that runs the stages (each
// thread has its own, so that two generations at once, as from two Python
// threads, each hear their own). Nobody listens by default, and then
// counting costs one relaxed atomic addition per piece of work.
//
// A listener may also ask the work to stop: the solve then skips its
// remaining tiles, and its result is of no use; the caller discards it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace morvane {

class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  // A stage begins, with `total` units of work; ends with end().
  virtual void begin(std::string_view stage, std::int64_t total) = 0;
  // `done` of the stage's units are finished. Called from any of the stage's
  // threads, never two at once, at most about a thousand times a stage.
  virtual void advance(std::int64_t done) = 0;
  virtual void end() = 0;
  // Whether the stages should stop; asked by any of their threads.
  virtual bool stopRequested() const { return false; }
  // The stage about to begin counts `unit`s ("step"): told just before its
  // begin() by a stage whose units a reader counts, not for the others.
  virtual void counting(std::string_view /*unit*/) {}
  // A part of the run over several stages begins (`index` of `count`, from
  // 1: "octave", 3, 7) or ends (count 0).
  virtual void part(std::string_view /*name*/, std::int64_t /*index*/, std::int64_t /*count*/) {}
};

// Installs this thread's listener (null: none). Set it before stages run.
void setProgressListener(ProgressListener* listener);

// One stage's count of finished work, told to the listener as it grows.
class StageProgress {
 public:
  // `unit`: what the total counts, for a reader ("step"), or empty.
  StageProgress(std::string_view stage, std::int64_t total, std::string_view unit = {});
  ~StageProgress();
  StageProgress(const StageProgress&) = delete;
  StageProgress& operator=(const StageProgress&) = delete;

  // Adds `amount` finished units; safe from any thread.
  void add(std::int64_t amount);
  // Whether the listener asks the work to stop; safe from any thread.
  bool stopped() const { return listener_ != nullptr && listener_->stopRequested(); }

 private:
  ProgressListener* listener_;
  std::int64_t total_;
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> reportedStep_{0};
  std::mutex reporting_;
};

// A part of the run told to this thread's listener for the lifetime of
// this object.
class ProgressPart {
 public:
  ProgressPart(std::string_view name, std::int64_t index, std::int64_t count);
  ~ProgressPart();
  ProgressPart(const ProgressPart&) = delete;
  ProgressPart& operator=(const ProgressPart&) = delete;

 private:
  ProgressListener* listener_;
  std::string_view name_;
};

// This thread's listener for the lifetime of this object.
class ListeningTo {
 public:
  explicit ListeningTo(ProgressListener* listener) { setProgressListener(listener); }
  ~ListeningTo() { setProgressListener(nullptr); }
  ListeningTo(const ListeningTo&) = delete;
  ListeningTo& operator=(const ListeningTo&) = delete;
};

}  // namespace morvane
