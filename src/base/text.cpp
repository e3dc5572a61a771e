#include "base/text.hpp"

#include <cstdio>

namespace morvane {

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Built by appending: "'" + std::string(text) trips a false -Wrestrict in g++ 12.
std::string quoted(std::string_view text) {
  std::string q;
  q.reserve(text.size() + 2);
  q += '\'';
  q += text;
  q += '\'';
  return q;
}

}  // namespace morvane
