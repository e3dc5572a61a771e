#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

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

namespace {

// The optimal string alignment distance: the edits of Levenshtein's
// distance and a swap of two neighbours.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> last(b.size() + 1);
  std::vector<std::size_t> now(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    now[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      now[j] = std::min({last[j] + 1, now[j - 1] + 1, last[j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) now[j] = std::min(now[j], before[j - 2] + 1);
    }
    std::swap(before, last);
    std::swap(last, now);
  }
  return last[b.size()];
}

}  // namespace

std::string_view nearestWord(std::string_view word, std::span<const std::string_view> candidates) {
  std::string_view best;
  // A third of the word's letters may be wrong, and at least two.
  std::size_t bestDistance = std::max<std::size_t>(2, word.size() / 3) + 1;
  for (const std::string_view c : candidates) {
    const std::size_t d = editDistance(word, c);
    // The first of equals, in the candidates' order.
    if (d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace morvane
