#include "base/text.hpp"

#include <charconv>
#include <cstdio>

namespace morvane {

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

namespace {

// std::to_chars's exponent without its sign's '+' and leading zeros: 2e-05 as 2e-5.
std::string plainExponent(const char* begin, const char* end) {
  std::string text(begin, end);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) return text;
  std::size_t digits = e + 1;
  if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
    if (text[digits] == '+') text.erase(digits, 1); else ++digits;
  }
  while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  return text;
}

}  // namespace

std::string numberText(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return plainExponent(text, written.ptr);
}

std::string numberText(double value) {
  char text[40];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return plainExponent(text, written.ptr);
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
