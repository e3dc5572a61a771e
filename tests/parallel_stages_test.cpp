// The initial field and the export on several threads give the sequential
// result, bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <morvane/normalise.hpp>
#include <morvane/raw_writers.hpp>

#include "base/cpu.hpp"
#include "export/height_range.hpp"
#include "export/quantise.hpp"
#include "field/initial_field.hpp"
#include "field/kernels.hpp"
#include "field_hash.hpp"
#include "raw8.hpp"

namespace morvane {
namespace {

class ParallelStages : public ::testing::TestWithParam<int> {};

bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

TEST_P(ParallelStages, InitialFieldMatchesDrawingOneByOne) {
  const int threads = GetParam();
  const std::pair<std::int32_t, std::int32_t> sizes[] = {
      {1, 1}, {2, 2}, {3, 3}, {5, 17}, {1000, 3}, {3, 1000}, {300, 700}, {2, 40000}};
  for (const auto& [w, h] : sizes) {
    for (const std::int32_t seed : {1, 0, -5}) {
      RandomSource one;
      one.seed(seed);
      RandomSource many = one;
      const GridPair expected = makeInitialField({w, h, -7.0f, 3.0f}, one, 1);
      const GridPair got = makeInitialField({w, h, -7.0f, 3.0f}, many, threads);
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(testing::firstDifference(got[k].samples(), expected[k].samples()), -1)
            << w << "x" << h << " seed " << seed << " grid " << k;
      }
      EXPECT_EQ(many.state(), one.state()) << "the source must end after every draw";
    }
  }
}

// Large enough for the heights to come from the initial field's table of
// every draw's height, with each kernel's fill; checked against drawing and
// computing node by node. The rows' interiors end on every remainder of the
// kernels' eight nodes at a time, and some are shorter than eight.
class LargeInitialField : public ::testing::TestWithParam<std::tuple<KernelKind, int>> {};

TEST_P(LargeInitialField, IsTheFormulaNodeByNode) {
  const auto [kernel, threads] = GetParam();
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{300, 700}, {266, 300}, {7, 10000}, {9, 8000}, {13, 6000}};
  for (const auto& [w, h] : sizes) {
    for (const bool wrap : {false, true}) {
      RandomSource random;
      random.seed(-5);
      RandomSource drawn = random;
      const GridPair got = makeInitialField({w, h, -7.0f, 3.0f, wrap}, random, threads, kernel);
      const double span = 3.0 - static_cast<double>(-7.0f);
      for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
          const bool draws = wrap || (x > 0 && y > 0 && x < w - 1 && y < h - 1);
          const float expected = draws ? initialHeight(drawn.draw(), -7.0, span) : 0.0f;
          const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
          ASSERT_TRUE(sameBits(got[0][i], expected) && sameBits(got[1][i], expected))
              << w << "x" << h << (wrap ? " wrapped" : " pinned") << " node " << x << "," << y;
        }
      }
      EXPECT_EQ(random.state(), drawn.state());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, LargeInitialField,
                         ::testing::Combine(::testing::ValuesIn(availableKernels()),
                                            ::testing::Values(1, 3, availableCpuCount())),
                         [](const auto& test) {
                           return std::string(kernelName(std::get<0>(test.param))) + "_" +
                                  std::to_string(std::get<1>(test.param)) + "threads";
                         });

std::vector<float> samplesWith(std::size_t n, std::uint32_t seed) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 65536.0f - 128.0f;
  }
  return v;
}

TEST_P(ParallelStages, RangeMatchesTheScanInOrder) {
  const int threads = GetParam();
  constexpr std::size_t n = 3'000'000;  // many pieces
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::vector<float>> fields;
  fields.push_back(samplesWith(n, 1));
  {
    // Equal extremes in different pieces: the first one found must win,
    // which shows for -0.0 against +0.0.
    std::vector<float> v(n, 1.0f);
    v[5] = -0.0f;
    v[n - 5] = 0.0f;
    v[n / 2] = 2.0f;
    v[n - 1] = 2.0f;
    fields.push_back(v);
    std::vector<float> w(n, -1.0f);
    w[7] = 0.0f;
    w[n - 7] = -0.0f;
    fields.push_back(w);
  }
  {
    // A NaN far into the field changes lo from there on.
    std::vector<float> v = samplesWith(n, 2);
    v[n - 1000] = nan;
    fields.push_back(v);
    std::vector<float> w = samplesWith(n, 3);
    w[0] = nan;
    fields.push_back(w);
  }
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const HeightRange expected = findHeightRange(fields[f]);
    const HeightRange got = findHeightRange(fields[f], threads);
    EXPECT_TRUE(sameBits(got.lo, expected.lo) || (std::isnan(got.lo) && std::isnan(expected.lo)))
        << "field " << f;
    EXPECT_TRUE(sameBits(got.hi, expected.hi) || (std::isnan(got.hi) && std::isnan(expected.hi)))
        << "field " << f;
  }
}

TEST_P(ParallelStages, ExportBytesMatch) {
  struct Size {
    std::int32_t width;
    std::int32_t height;
  };
  // 2300 x 2100 spans more of the writer's slices than it has buffers, the
  // last slice partly filled, so buffers are reused while others are written;
  // 16 x 16 is one piece, fewer than the threads.
  for (const Size size : {Size{2300, 2100}, Size{16, 16}}) {
    SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
    HeightGrid one(size.width, size.height);
    HeightGrid many(size.width, size.height);
    const std::vector<float> v = samplesWith(one.size(), 9);
    std::copy(v.begin(), v.end(), one.data());
    std::copy(v.begin(), v.end(), many.data());
    const std::vector<std::uint8_t> bytes = testing::exportRaw8(many, GetParam());
    EXPECT_EQ(bytes, testing::exportRaw8(one, 1));
    EXPECT_EQ(testing::firstDifference(many.samples(), one.samples()), -1);
    // Every node's own byte, in storage order.
    std::vector<std::uint8_t> direct(one.size());
    for (std::size_t i = 0; i < one.size(); ++i) direct[i] = quantiseSample(one[i]);
    EXPECT_EQ(bytes, direct);
  }
}

// Fails (or throws) at its `failAt`-th write and keeps what came before.
class BrokenSink final : public ByteSink {
 public:
  BrokenSink(int failAt, bool throws) : failAt_(failAt), throws_(throws) {}
  bool write(std::span<const std::byte> bytes) override {
    if (writes_++ == failAt_) {
      if (throws_) throw std::runtime_error("sink broke");
      return false;
    }
    kept_.insert(kept_.end(), bytes.begin(), bytes.end());
    return true;
  }
  const std::vector<std::byte>& kept() const { return kept_; }

 private:
  int failAt_;
  bool throws_;
  int writes_ = 0;
  std::vector<std::byte> kept_;
};

TEST_P(ParallelStages, ExportStopsAtAFailingWrite) {
  HeightGrid field(2300, 2100);
  const std::vector<float> v = samplesWith(field.size(), 4);
  std::copy(v.begin(), v.end(), field.data());
  normaliseField(field, 1);
  MemorySink whole;
  ASSERT_TRUE(writeRaw8(whole, field, 1));
  for (const int failAt : {0, 1, 4}) {  // the first write, the second, one after the buffers come round
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "write " << failAt << (throws ? " throws" : " fails"));
      BrokenSink sink(failAt, throws);
      if (throws) {
        EXPECT_THROW(writeRaw8(sink, field, GetParam()), std::runtime_error);
      } else {
        EXPECT_FALSE(writeRaw8(sink, field, GetParam()));
      }
      ASSERT_LE(sink.kept().size(), whole.bytes().size());
      EXPECT_TRUE(std::equal(sink.kept().begin(), sink.kept().end(), whole.bytes().begin()));
      EXPECT_EQ(sink.kept().size(), static_cast<std::size_t>(failAt) << 20) << "one slice per write";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, ParallelStages,
                         ::testing::Values(1, 2, 3, 7, availableCpuCount()));

}  // namespace
}  // namespace morvane
