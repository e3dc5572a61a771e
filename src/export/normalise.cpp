/*
 * Normalises through normaliseInPlace and drops the report it returns.
 */
#include <morvane/normalise.hpp>

#include "export/normalise_in_place.hpp"

namespace morvane {

void normaliseField(HeightGrid& grid, int threads) { normaliseInPlace(grid, threads); }

}  // namespace morvane
