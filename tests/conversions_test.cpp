/*
 * Checks how command text becomes numbers. convertInteger, convertRealToDouble and convertReal
 * read the longest number at the start of the text and give zero when there is none, while
 * integerWord and isRealWord judge the word as a whole. Each group is a table of rows run through
 * one parameterised test body, so a new input needs only a new row. Results are compared exactly,
 * real ones by their bit patterns, and no state passes from one row to the next.
 */
#include "app/conversions.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace morvane {
namespace {

// The expected value is the low 32 bits of the number read, taken as signed, so a row for an input
// out of range holds the wrapped value and not a limit or an error.
struct IntegerCase {
  const char* text;
  std::int32_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. Without it a failing row would be shown as the raw bytes of the struct instead of its
// text.
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class IntegerConversion : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerConversion, ReadsLeadingDecimal) {
  EXPECT_EQ(convertInteger(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// Reading stops at the first character that cannot continue the decimal, so 1e3 gives 1 and 0x10
// gives 0. One sign may come first, with a digit right after it. Overflow wraps modulo 2^32:
// 4294967301 - 4294967296 = 5, and -4294967295 + 4294967296 = 1. The last row is past 64 bits too
// and still keeps the low 32 bits of the true value.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerConversion,
    ::testing::Values(
        IntegerCase{"0", 0}, IntegerCase{"42", 42}, IntegerCase{"-17", -17}, IntegerCase{"+8", 8},
        IntegerCase{"-0", 0}, IntegerCase{" \t\n\v\f\r12", 12}, IntegerCase{"12abc", 12},
        IntegerCase{"1e3", 1}, IntegerCase{"3.9", 3}, IntegerCase{"0x10", 0},
        IntegerCase{"", 0}, IntegerCase{"abc", 0}, IntegerCase{"-", 0}, IntegerCase{"+", 0},
        IntegerCase{"+-5", 0}, IntegerCase{"- 5", 0}, IntegerCase{" 5 6", 5},
        IntegerCase{"\xc2\xa0" "5", 0},  // no-break space is not white space here
        IntegerCase{"2147483647", 2147483647}, IntegerCase{"2147483648", INT32_MIN},
        IntegerCase{"-2147483648", INT32_MIN}, IntegerCase{"4294967296", 0},
        IntegerCase{"4294967301", 5}, IntegerCase{"-4294967295", 1},
        IntegerCase{"99999999999999999999", 1661992959}));

struct RealCase {
  const char* text;
  double expected;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class RealConversion : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealConversion, ReadsLeadingNumberBitExact) {
  const double got = convertRealToDouble(GetParam().text);
  // Comparing bits tells -0.0 from 0.0, which == would treat as equal, and allows no rounding
  // slack.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(GetParam().expected))
      << '"' << GetParam().text << "\" gave " << got;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// An exponent may be marked by e or d in either case, and counts only if digits follow: 2e+ gives
// 2. The sign survives on a zero that was really read, as in -0 or the underflowing -1e-400.
// 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one. Exponents
// too long for an integer type must still end in infinity or zero, and a zero mantissa stays zero
// whatever its exponent.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealConversion,
    ::testing::Values(
        RealCase{"0", 0.0}, RealCase{"1", 1.0}, RealCase{"-2.5", -2.5}, RealCase{"+3", 3.0},
        RealCase{" \t\n\v\f\r7", 7.0}, RealCase{".5", 0.5}, RealCase{"5.", 5.0},
        RealCase{"-.25", -0.25}, RealCase{".", 0.0}, RealCase{"-", 0.0}, RealCase{"+", 0.0},
        RealCase{"-.", 0.0}, RealCase{"", 0.0}, RealCase{"abc", 0.0}, RealCase{"- 5", 0.0},
        RealCase{"-0", -0.0}, RealCase{"-0.0e7", -0.0}, RealCase{"+0", 0.0},
        RealCase{"-x", 0.0},  // not a number at all: positive zero
        RealCase{"1e3", 1000.0}, RealCase{"1E3", 1000.0}, RealCase{"1d3", 1000.0},
        RealCase{"1D-3", 0.001}, RealCase{"2.5e+2", 250.0}, RealCase{".5e1", 5.0},
        RealCase{"5.e1", 50.0}, RealCase{"2e", 2.0}, RealCase{"2e+", 2.0}, RealCase{"2e-x", 2.0},
        RealCase{"2d", 2.0}, RealCase{"1+5", 1.0}, RealCase{"1-5", 1.0}, RealCase{"1.5.5", 1.5},
        RealCase{"1e5e5", 1e5}, RealCase{"1,5", 1.0}, RealCase{"0x1p3", 0.0},
        RealCase{"inf", 0.0}, RealCase{"-infinity", 0.0}, RealCase{"nan", 0.0},
        RealCase{"0.1", 0.1}, RealCase{"0.3", 0.3}, RealCase{"123456789012345", 123456789012345.0},
        RealCase{"1.00000000000001", 1.00000000000001}, RealCase{"9007199254740993", 9007199254740992.0},
        RealCase{"00000.000001e+6", 1.0}, RealCase{"1e0000000000000000002", 100.0},
        RealCase{"1.7976931348623157e308", 1.7976931348623157e308},
        RealCase{"1.8e308", kInf}, RealCase{"-1e400", -kInf},
        RealCase{"1e99999999999999999999", kInf}, RealCase{"4.9406564584124654e-324", 4.9406564584124654e-324},
        RealCase{"2.2250738585072009e-308", 2.2250738585072009e-308}, RealCase{"1e-400", 0.0},
        RealCase{"-1e-400", -0.0}, RealCase{"1e-99999999999999999999", 0.0},
        RealCase{"0e99999", 0.0}, RealCase{"-0e-99999", -0.0}));

// The expected value is given as bits so that signed zeros, infinities and the smallest subnormal
// can be told apart exactly.
struct SingleCase {
  const char* text;
  std::uint32_t bits;
};

void PrintTo(const SingleCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class RealToSingle : public ::testing::TestWithParam<SingleCase> {};

// The double is rounded to single precision, not the text directly.
TEST_P(RealToSingle, RoundsTheDoubleToNearestEven) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(convertReal(GetParam().text)), GetParam().bits)
      << '"' << GetParam().text << '"';
}

// The smallest single above zero is about 1.4e-45, so 8e-46 lies just over half of it and rounds
// up to bit pattern 1, while 7e-46 lies just under and becomes zero. 16777217 is 2^24 + 1, a tie
// between 2^24 and 2^24 + 2 that goes to the even 2^24.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealToSingle,
    ::testing::Values(SingleCase{"0.033", 0x3D072B02u}, SingleCase{"-0", 0x80000000u},
                      SingleCase{"3.4028235e38", 0x7F7FFFFFu},
                      SingleCase{"3.4028235677973366e38", 0x7F800000u},  // the tie rounds to even: infinity
                      SingleCase{"3.4028235677973362e38", 0x7F7FFFFFu},
                      SingleCase{"1e39", 0x7F800000u}, SingleCase{"-1e39", 0xFF800000u},
                      SingleCase{"1e-45", 0x00000001u}, SingleCase{"8e-46", 0x00000001u}, SingleCase{"7e-46", 0x00000000u},
                      SingleCase{"1e-46", 0x00000000u}, SingleCase{"-1e-46", 0x80000000u},
                      SingleCase{"16777217", 0x4B800000u}));

struct WordCase {
  const char* text;
  std::optional<std::int64_t> integer;  // what integerWord gives
  bool real;                            // isRealWord
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class WholeWords : public ::testing::TestWithParam<WordCase> {};

// The strict forms accept a word exactly when the lenient conversion reads
// all of it.
TEST_P(WholeWords, AcceptOnlyOneNumberAndNothingElse) {
  const WordCase& c = GetParam();
  // An empty optional differs from one holding 0, so a refused word cannot pass for a zero.
  EXPECT_EQ(integerWord(c.text), c.integer);
  EXPECT_EQ(isRealWord(c.text), c.real);
}

// White space on either side is refused, though the lenient forms skip it in front.
// 9223372036854775808 is one past the 64-bit range, so it is no integer here but still a real.
// 1e39 counts as a real even though convertReal turns it into infinity: the form of the word
// decides, not its size.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeWords,
    ::testing::Values(WordCase{"42", 42, true}, WordCase{"+7", 7, true}, WordCase{"-0", 0, true},
                      WordCase{"9223372036854775807", INT64_MAX, true},
                      WordCase{"-9223372036854775808", INT64_MIN, true},
                      WordCase{"9223372036854775808", std::nullopt, true},
                      WordCase{"", std::nullopt, false}, WordCase{"-", std::nullopt, false},
                      WordCase{" 5", std::nullopt, false}, WordCase{"5 ", std::nullopt, false},
                      WordCase{"12abc", std::nullopt, false}, WordCase{"ten", std::nullopt, false},
                      WordCase{".5", std::nullopt, true}, WordCase{"5.", std::nullopt, true},
                      WordCase{".", std::nullopt, false}, WordCase{"-.5e-3", std::nullopt, true},
                      WordCase{"1d3", std::nullopt, true}, WordCase{"1D+3", std::nullopt, true},
                      WordCase{"2e+", std::nullopt, false}, WordCase{"2e", std::nullopt, false},
                      WordCase{"1+5", std::nullopt, false}, WordCase{"0,033", std::nullopt, false},
                      WordCase{"0x10", std::nullopt, false}, WordCase{"inf", std::nullopt, false},
                      WordCase{"nan", std::nullopt, false}, WordCase{"1e39", std::nullopt, true}));

}  // namespace
}  // namespace morvane
