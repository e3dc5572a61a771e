#pragma once
// The lowest and highest heights of a field, by the rule the output is
// defined with: a sample above hi raises hi; otherwise a sample that is not
// greater than or equal to lo becomes lo. A not-a-number fails the first test
// and passes the second, so it becomes lo; the visiting order therefore matters
// once not-a-numbers are present.

#include <optional>
#include <span>

#include "team/team.hpp"

namespace morvane {

struct HeightRange {
  float lo = 0.0f;
  float hi = 0.0f;
};

// Visits the samples in storage order; `samples` must not be empty.
HeightRange findHeightRange(std::span<const float> samples);

// The same result on several threads. Without not-a-numbers the rule keeps
// the first lowest and the first highest sample, so pieces scanned apart and
// merged in order with strict comparisons agree with the scan in order (even
// for +0.0 against -0.0). With a not-a-number present the order of the whole
// scan matters, and it is redone in order.
HeightRange findHeightRange(std::span<const float> samples, int threads);

// A piece's part in the range of a whole it is cut from: the piece's range,
// and whether it holds a not-a-number. Pieces without one merge in order
// with strict comparisons, as above; once any piece holds one, the whole
// must be scanned in order, the range carried from piece to piece with
// continueHeightRange.
struct RangePiece {
  HeightRange range;
  bool sawNaN = false;
};
RangePiece scanHeightRange(std::span<const float> samples, int threads);  // not empty
HeightRange continueHeightRange(HeightRange range, std::span<const float> samples);

// One step of the rule, for callers that visit the samples themselves.
inline void extendHeightRange(HeightRange& range, float v) {
  if (v > range.hi) {
    range.hi = v;
  } else if (!(v >= range.lo)) {
    range.lo = v;
  }
}

// The range of a whole map whose samples are the team's bands (some empty)
// in rank order, by the rule above; nothing when every band is empty.
// Collective.
std::optional<HeightRange> teamHeightRange(const Team& team, std::span<const float> band, int threads);

}  // namespace morvane
