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

}  // namespace morvane
