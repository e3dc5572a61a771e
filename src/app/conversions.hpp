#pragma once
// The lenient number conversions of the command line. They never fail: text
// that is not a number converts to 0, trailing characters are ignored. They
// are locale-independent (the decimal point is always a full stop), which is
// why the C library's atoi/strtod are not used: strtod also accepts hex,
// "inf" and "nan" and follows the locale's decimal point.

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane {

// Skips leading white space (space, \t, \n, \v, \f, \r), reads one optional
// sign and decimal digits, accumulating in 32-bit two's complement (wrapping).
std::int32_t convertInteger(std::string_view text);

// Skips the same white space, then reads [sign] digits [. digits]
// [(e|E|d|D) [sign] digits]; the mantissa needs at least one digit. An
// exponent letter (and its sign) without a digit after it ends the number
// before the letter. Text that does not begin with a number gives +0.0.
// The result is correctly rounded; beyond the double range it is a signed
// infinity, below it a signed zero or subnormal.
double convertRealToDouble(std::string_view text);

// The real conversion as stored: the double rounded to single precision.
inline float convertReal(std::string_view text) {
  return static_cast<float>(convertRealToDouble(text));
}

// Whole-word forms, for a command line that refuses what the lenient ones
// would silently turn into something else ("0,033" into 0, "ten" into 0):
// the word must be exactly one number of the grammar, with no white space
// and nothing after it.

// [sign] digits, when its value fits 64 bits.
std::optional<std::int64_t> integerWord(std::string_view text);

// [sign] digits [. digits] [(e|E|d|D) [sign] digits], with at least one
// mantissa digit: a word convertReal reads in full.
bool isRealWord(std::string_view text);

}  // namespace morvane
