#pragma once
// RandomSource: the process's one pseudo-random generator. A 32-bit linear
// congruential generator whose every state is part of the observable output:
// the same seed must give the same heights on every machine.

#include <cstdint>

namespace morvane {

class RandomSource {
 public:
  static constexpr std::uint32_t kStartState = 1;
  static constexpr std::uint32_t kMultiplier = 214013;
  static constexpr std::uint32_t kIncrement = 2531011;
  static constexpr int kMaxDraw = 32767;

  // A negative seed is used through its two's-complement pattern.
  void seed(std::int32_t value) { state_ = static_cast<std::uint32_t>(value); }

  // Advances the state and returns a value from 0 to 32767.
  int draw() {
    state_ = state_ * kMultiplier + kIncrement;
    return static_cast<int>((state_ >> 16) & 0x7FFFu);
  }

  // Advances the state by `count` draws in O(log count) steps; the result is
  // the same as making that many draws one by one.
  void discard(std::uint64_t count);

  std::uint32_t state() const { return state_; }

 private:
  std::uint32_t state_ = kStartState;
};

}  // namespace morvane
