#include "field/random_source.hpp"

namespace morvane {

void RandomSource::discard(std::uint64_t count) {
  // Compose the affine step s -> a*s + c with itself by squaring:
  // applying (a, c) twice is (a*a, a*c + c), all modulo 2^32.
  std::uint32_t stepMul = kMultiplier;
  std::uint32_t stepAdd = kIncrement;
  std::uint32_t totalMul = 1;
  std::uint32_t totalAdd = 0;
  while (count != 0) {
    if (count & 1u) {
      totalMul = totalMul * stepMul;
      totalAdd = totalAdd * stepMul + stepAdd;
    }
    stepAdd = stepAdd * stepMul + stepAdd;
    stepMul = stepMul * stepMul;
    count >>= 1;
  }
  state_ = state_ * totalMul + totalAdd;
}

}  // namespace morvane
