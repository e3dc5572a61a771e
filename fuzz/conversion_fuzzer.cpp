// Fuzzes the integer and the real conversion with arbitrary text. The input
// is used as it comes, not NUL-terminated, so AddressSanitizer catches any
// read past its end. Where the C library reads the same grammar, both must
// give the same number:
// - strtoll in base 10 reads exactly the integer grammar (without wrapping),
//   so whenever its value fits 64 bits, ours is that value modulo 2^32;
// - strtod in the "C" locale agrees on plain decimals with an e exponent
//   (no hex, no inf/nan, no d exponent), bit for bit.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/conversions.hpp"

namespace {

bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [space] [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits], all of it.
bool isPlainDecimal(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && isCSpace(t[i])) ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < t.size() && isDigit(t[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == t.size();
}

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s for %zu bytes of input\n", what, text.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::int32_t integer = morvane::convertInteger(text);
  const double real = morvane::convertRealToDouble(text);
  const float stored = morvane::convertReal(text);
  (void)stored;

  const std::string terminated(text);  // the C library needs a terminator
  errno = 0;
  const long long wide = std::strtoll(terminated.c_str(), nullptr, 10);
  if (errno != ERANGE) {
    const auto wrapped = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
    if (integer != wrapped) fail("convertInteger differs from strtoll", text);
  }

  if (isPlainDecimal(text)) {
    const double expected = std::strtod(terminated.c_str(), nullptr);
    std::uint64_t a, b;
    std::memcpy(&a, &real, sizeof a);
    std::memcpy(&b, &expected, sizeof b);
    if (a != b) fail("convertRealToDouble differs from strtod", text);
  }
  return 0;
}
