/*
 * Checks how a height field becomes 8-bit samples, first in its steps and then whole. Tables of
 * cases pin down the range search and the conversion of one normalised height to a byte, including
 * what not-a-numbers and infinities do to each. The later tests run small grids through
 * exportRaw8, which rewrites the grid it is given, so they look at the samples only after the
 * call. The last test holds the writer that normalises as it goes to the same bytes.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "export/height_range.hpp"
#include "export/raw_writers.hpp"
#include "export/quantise.hpp"
#include "raw8.hpp"

namespace morvane {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct RangeCase {
  std::vector<float> samples;
  float lo;
  float hi;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.samples.size() << " samples"; }

class HeightRangeRule : public ::testing::TestWithParam<RangeCase> {};

// Any not-a-number matches any other, since == would reject even identical ones. All else is
// compared by bits, so -0.0 and +0.0 differ.
bool sameValue(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST_P(HeightRangeRule, VisitsInStorageOrder) {
  const HeightRange r = findHeightRange(GetParam().samples);
  EXPECT_TRUE(sameValue(r.lo, GetParam().lo)) << r.lo;
  EXPECT_TRUE(sameValue(r.hi, GetParam().hi)) << r.hi;
}

// The order of the two tests shows in the third sample of {1, NaN, 5}: 5 raises hi and is then not
// tested against lo, or lo would become 5 instead of staying NaN. In the longer case 3 does not
// exceed 5, reaches the test for lo and replaces the NaN.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeightRangeRule,
    ::testing::Values(
        RangeCase{{0.0f}, 0.0f, 0.0f}, RangeCase{{3.0f, -1.0f, 7.0f, 2.0f}, -1.0f, 7.0f},
        RangeCase{{-kInf, 1.0f, kInf}, -kInf, kInf},
        // A NaN fails "v > hi" and passes "not v >= lo": it becomes lo ...
        RangeCase{{1.0f, kNaN, 5.0f}, kNaN, 5.0f},
        // ... and every later sample then fails "v >= NaN", so lo follows it.
        RangeCase{{1.0f, kNaN, 5.0f, 3.0f}, 3.0f, 5.0f},
        // A NaN first: hi stays NaN for good, lo follows the later minimum.
        RangeCase{{kNaN, 4.0f, 2.0f, 9.0f}, 2.0f, kNaN}));

struct QuantiseCase {
  float normalised;
  std::uint8_t byte;
};

void PrintTo(const QuantiseCase& c, std::ostream* os) { *os << c.normalised; }

class Quantisation : public ::testing::TestWithParam<QuantiseCase> {};

TEST_P(Quantisation, TruncatesAndKeepsLowByte) {
  EXPECT_EQ(quantiseSample(GetParam().normalised), GetParam().byte) << GetParam().normalised;
}

// The product with 255 is cut, not rounded: 0.5 gives 127.5 and so 127, and just below 1 still
// gives 254. 3.0e16 scales to about 7.65e18, which still fits int64, so its low byte is kept;
// products beyond that range give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Quantisation,
    ::testing::Values(QuantiseCase{0.0f, 0}, QuantiseCase{1.0f, 255}, QuantiseCase{0.5f, 127},
                      QuantiseCase{0.99999994f, 254}, QuantiseCase{-0.0f, 0},
                      QuantiseCase{-0.001f, 0},             // -0.255 truncates toward zero
                      QuantiseCase{-0.004f, 255},           // -1.02 -> -1 -> low byte 0xFF
                      QuantiseCase{2.0f, 254},              // 510 -> 0x1FE
                      QuantiseCase{kNaN, 0}, QuantiseCase{kInf, 0}, QuantiseCase{-kInf, 0},
                      QuantiseCase{3.0e16f, static_cast<std::uint8_t>(
                                                static_cast<std::int64_t>(3.0e16f * 255.0))},
                      QuantiseCase{4.0e16f, 0},             // 1.02e19 is beyond int64
                      QuantiseCase{-4.0e16f, 0}));

// Lowest and highest are both 2, so each node becomes 0 / 0.
TEST(Normalise, FlatFieldIsAllNaN) {
  HeightGrid g(3, 1);
  for (std::size_t i = 0; i < 3; ++i) g[i] = 2.0f;
  const std::vector<std::uint8_t> bytes = testing::exportRaw8(g);
  for (const float x : g.samples()) EXPECT_TRUE(std::isnan(x));
  for (const std::uint8_t b : bytes) EXPECT_EQ(b, 0);
}

// The range is -2 to 6, so the first sample becomes (0 + 2) / 8 = 0.25, and 63.75 is cut to 63.
TEST(Raw8, EncodesRowMajorAndNormalisesInPlace) {
  HeightGrid g(3, 2);
  const float samples[] = {0.0f, -2.0f, 2.0f, 1.0f, 6.0f, -2.0f};
  for (std::size_t i = 0; i < 6; ++i) g[i] = samples[i];
  EXPECT_EQ(testing::exportRaw8(g), (std::vector<std::uint8_t>{63, 0, 127, 95, 255, 0}));
  EXPECT_EQ(g[1], 0.0f);
  EXPECT_EQ(g[4], 1.0f);
  EXPECT_EQ(g[0], 0.25f);
}

TEST(Raw8, EmptyGridGivesNoBytes) {
  HeightGrid g(0, 5);
  EXPECT_TRUE(testing::exportRaw8(g).empty());
}

// Normalising node by node as the bytes are encoded gives what normalising
// the field in place and then writing gives, and leaves the field as it was.
TEST(Raw8, NormalisingWhileWritingGivesTheSameBytes) {
  struct Field {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    std::vector<float> pattern;  // repeated over the field
  };
  const Field fields[] = {
      {"ordinary, over several of the writer's slices", 1500, 1100, {-3.5f, 0.25f, 7.0f, 1e-3f, -2.0f}},
      {"flat", 40, 30, {2.0f}},
      {"not-a-numbers and infinities", 37, 11, {1.0f, kNaN, -5.0f, kInf, 3.0f, -kInf}},
      {"one node", 1, 1, {4.0f}},
      {"empty", 0, 3, {}},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    HeightGrid field(f.width, f.height);
    // The empty pattern is never used as a divisor, because its field has no nodes and the loop
    // does not run.
    for (std::size_t i = 0; i < field.size(); ++i) field[i] = f.pattern[i % f.pattern.size()];
    // The in-place export overwrites its input, so it gets a copy and the original stays available
    // for the check that it is unchanged.
    HeightGrid copy(f.width, f.height);
    for (std::size_t i = 0; i < field.size(); ++i) copy[i] = field[i];
    MemorySink sink;
    ASSERT_TRUE(writeRaw8Normalising(sink, field, 7));
    EXPECT_EQ(testing::bytesOf(sink), testing::exportRaw8(copy, 7));
    for (std::size_t i = 0; i < field.size(); ++i) {
      ASSERT_TRUE(sameValue(field[i], f.pattern[i % f.pattern.size()])) << "node " << i << " changed";
    }
  }
}

}  // namespace
}  // namespace morvane
