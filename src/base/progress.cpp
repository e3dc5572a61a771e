/*
 * Counts a stage's finished work and passes it to the listener installed on the thread that
 * creates the counter. Each object keeps that pointer from construction, so add() called on a
 * worker thread, which has its own slot, still reaches it.
 */
#include "base/progress.hpp"

#include <algorithm>

namespace morvane {
namespace {

// Reports come in steps of a thousandth of the stage at most.
constexpr std::int64_t kSteps = 1000;

thread_local ProgressListener* tListener = nullptr;

}  // namespace

void setProgressListener(ProgressListener* listener) { tListener = listener; }

StageProgress::StageProgress(std::string_view stage, std::int64_t total, std::string_view unit)
    : listener_(tListener), total_(std::max<std::int64_t>(total, 1)) {
  if (listener_ == nullptr) return;
  if (!unit.empty()) listener_->counting(unit);
  listener_->begin(stage, total_);
}

// Keeps a view of the name, not a copy: its characters must outlive this object, whose destructor
// reports them again.
ProgressPart::ProgressPart(std::string_view name, std::int64_t index, std::int64_t count)
    : listener_(tListener), name_(name) {
  if (listener_ != nullptr) listener_->part(name, index, count);
}

ProgressPart::~ProgressPart() {
  if (listener_ != nullptr) listener_->part(name_, 0, 0);
}

StageProgress::~StageProgress() {
  if (listener_ != nullptr) listener_->end();
}

void StageProgress::add(std::int64_t amount) {
  const std::int64_t done = done_.fetch_add(amount, std::memory_order_relaxed) + amount;
  if (listener_ == nullptr) return;
  // With a total of 5000, 12 finished units give step 2, and so do 13 and 14.
  const std::int64_t step = done * kSteps / total_;
  if (step <= reportedStep_.load(std::memory_order_relaxed)) return;
  // Another thread reporting now: the next finished piece reports instead.
  const std::unique_lock lock(reporting_, std::try_to_lock);
  // Checked again under the lock: a thread with a later count may have reported meanwhile, and
  // advance() would then go backwards.
  if (!lock.owns_lock() || step <= reportedStep_.load(std::memory_order_relaxed)) return;
  reportedStep_.store(step, std::memory_order_relaxed);
  listener_->advance(std::min(done, total_));
}

}  // namespace morvane
