#pragma once
// Numbers written into headers and tags as the shortest text that reads
// back as the same double, so a scale or an offset survives the round trip.

#include <charconv>
#include <string>

namespace morvane {

inline std::string shortestText(double value) {
  char text[40];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  (void)error;  // 40 characters hold every double
  return std::string(text, end);
}

// The same in plain decimals ("500000", not "5e+05"), as world files and
// ENVI's map info are read by people too; beyond 1e-6 .. 1e15 (and 0) the
// shortest text, as plain decimals would run long.
inline std::string decimalText(double value) {
  const double magnitude = value < 0 ? -value : value;
  if (value != 0.0 && !(magnitude >= 1e-6 && magnitude <= 1e15)) return shortestText(value);
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  (void)error;  // 64 characters hold every double in this range
  return std::string(text, end);
}

// A single-precision value as its shortest text reads, 0.033 rather than
// 0.032999999821186066: the double of that text, which reads back to the
// same float (as the metadata writes a parameter, and Python shows one).
inline double asTyped(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double shortest = value;
  std::from_chars(text, written.ptr, shortest);
  return shortest;
}

}  // namespace morvane
