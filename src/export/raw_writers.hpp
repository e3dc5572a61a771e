#pragma once
// The raw writers' entry points for the programs and the band writers,
// beside the public ones of <morvane/raw_writers.hpp>.

#include <morvane/byte_sink.hpp>
#include <morvane/height_grid.hpp>

namespace morvane {

// The raw8 bytes of a field that has not been normalised: what
// normaliseField followed by writeRaw8 write, with each node normalised as
// it is encoded instead of in a sweep of its own over the whole field. The
// field is left as it was. For a program that needs nothing else of the
// normalised field. Reports the stages "normalising" (the range) and
// "writing". `facts`, when given, tells what the map was.
struct RawMapFacts {
  bool notFinite = false;  // some node is not finite: the run blew up
  bool flat = false;       // every node at one height: written as all zeros
};
bool writeRaw8Normalising(ByteSink& sink, const HeightGrid& field, int threads, RawMapFacts* facts = nullptr);

// The samples of writePgm16 without the header: for a band of rows written
// where it lies in the file.
bool writePgm16Samples(ByteSink& sink, const HeightGrid& normalised, int threads);

}  // namespace morvane
