#include "app/conversions.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <system_error>

namespace morvane {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipSpace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  return i;
}

// Exponents are saturated here: anything this large already means an
// infinity or a zero, and the saturated value cannot overflow when the digit
// count is added to it.
constexpr std::int64_t kExponentLimit = 1'000'000'000;

}  // namespace

std::int32_t convertInteger(std::string_view text) {
  std::size_t i = skipSpace(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t value = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

double convertRealToDouble(std::string_view text) {
  std::size_t i = skipSpace(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The value is significand * 10^exponent, the significand without leading
  // zeros. Leading zeros of the fraction still move the exponent.
  std::string significand;
  std::int64_t exponent = 0;
  bool anyDigit = false;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    anyDigit = true;
    if (significand.empty() && text[i] == '0') continue;
    significand.push_back(text[i]);
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      anyDigit = true;
      --exponent;
      if (significand.empty() && text[i] == '0') continue;
      significand.push_back(text[i]);
    }
  }
  if (!anyDigit) return 0.0;  // a lone sign or point is not a number: +0.0

  if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    std::size_t j = i + 1;
    bool negativeExponent = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      negativeExponent = text[j] == '-';
      ++j;
    }
    if (j < text.size() && isDigit(text[j])) {
      std::int64_t written = 0;
      for (; j < text.size() && isDigit(text[j]); ++j) {
        if (written < kExponentLimit) written = written * 10 + (text[j] - '0');
      }
      exponent += negativeExponent ? -written : written;
    }
  }

  const double signedZero = negative ? -0.0 : 0.0;
  if (significand.empty()) return signedZero;
  while (significand.back() == '0') {
    significand.pop_back();
    ++exponent;
  }
  // Decimal exponent of the leading digit: the value lies in [10^lead, 10^(lead+1)).
  const std::int64_t lead = exponent + static_cast<std::int64_t>(significand.size()) - 1;
  const double infinity = std::numeric_limits<double>::infinity();
  if (lead > 308) return negative ? -infinity : infinity;  // >= 1e309 > DBL_MAX
  if (lead < -325) return signedZero;                      // < 1e-325, below half the least subnormal

  significand.push_back('e');
  significand += std::to_string(exponent);
  double magnitude = 0.0;
  const auto [end, error] = std::from_chars(significand.data(),
                                            significand.data() + significand.size(), magnitude,
                                            std::chars_format::scientific);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Rounded beyond the largest double, or below half the least subnormal.
    magnitude = lead >= 308 ? infinity : 0.0;
  }
  return negative ? -magnitude : magnitude;
}

std::optional<std::int64_t> integerWord(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return std::nullopt;
  for (std::size_t j = i; j < text.size(); ++j) {
    if (!isDigit(text[j])) return std::nullopt;
  }
  std::int64_t value = 0;
  // from_chars takes no '+'; the digits alone, then the sign.
  const std::string_view digits = text.substr(i);
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  (void)end;
  if (error != std::errc()) return std::nullopt;
  const bool negative = text[0] == '-';
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (magnitude > kMax + (negative ? 1u : 0u)) return std::nullopt;
  value = negative ? static_cast<std::int64_t>(0u - magnitude) : static_cast<std::int64_t>(magnitude);
  return value;
}

bool isRealWord(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && isDigit(text[i]); ++i) ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

}  // namespace morvane
