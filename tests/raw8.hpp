#pragma once
// morvane's export in memory: the field normalised in place, then its raw
// 8-bit bytes.

#include <morvane/byte_sink.hpp>
#include <morvane/normalise.hpp>
#include <morvane/raw_writers.hpp>

#include <cstdint>
#include <vector>

namespace morvane::testing {

inline std::vector<std::uint8_t> bytesOf(const MemorySink& sink) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(sink.bytes().size());
  for (const std::byte b : sink.bytes()) bytes.push_back(std::to_integer<std::uint8_t>(b));
  return bytes;
}

inline std::vector<std::uint8_t> exportRaw8(HeightGrid& grid, int threads = 1) {
  normaliseField(grid, threads);
  MemorySink sink;
  writeRaw8(sink, grid, threads);
  return bytesOf(sink);
}

}  // namespace morvane::testing
