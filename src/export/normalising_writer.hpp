#pragma once
// The raw8 bytes of a field that has not been normalised: what
// normaliseField followed by writeRaw8 write, with each node normalised as
// it is encoded instead of in a sweep of its own over the whole field (at
// 8192 x 8192 that sweep read and wrote 512 MiB). The field is left as it
// was. For a program that needs nothing else of the normalised field.

#include <morvane/byte_sink.hpp>
#include <morvane/height_grid.hpp>

namespace morvane {

// Reports the stages "normalising" (the range) and "writing".
bool writeRaw8Normalising(ByteSink& sink, const HeightGrid& field, int threads);

}  // namespace morvane
