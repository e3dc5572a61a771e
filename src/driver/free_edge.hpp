#pragma once
// The free edge: a map with no border of its own. The run solves a larger
// pinned map, MARGIN rows and columns more on every side, and writes its
// middle, so that the heights near the map's edges move as freely as those
// inside it.
//
// The margin. Near a pinned border the heights are those of an unbounded
// map less their mirror image in the border, so at d nodes from it they
// vary as sqrt(1 - r(2 d)) of the interior, r the autocorrelation: with the
// correlation length L of the feature-size rule (feature_size.hpp), 80 % of
// the interior's standard deviation is reached at d = L / 2 and 99 % at
// d = L, as the rows' standard deviations measured on real runs agree
// (docs/guide.md, the free edge). The margin is L, rounded up, and never more than the passes: a pass moves
// the border's influence one node in, so after n passes the nodes n or more
// from it are those of a map without one (the case of weak damping, whose
// L grows without bound).

#include <cstdint>
#include <string>
#include <variant>

#include <morvane/generation.hpp>
#include <morvane/height_grid.hpp>

namespace morvane {

// The margin of a free-edged map of these parameters, or why it cannot be
// made (the larger map beyond the sides a run takes). 0 for an empty map
// or one with no passes.
std::variant<std::int32_t, std::string> freeEdgeMargin(const GenerationParameters& parameters);

// The parameters of the larger map solved for a margin.
GenerationParameters withMargin(const GenerationParameters& parameters, std::int32_t margin);

}  // namespace morvane
