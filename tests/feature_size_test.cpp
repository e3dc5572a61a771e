// The feature size: the passes the rule picks give maps whose correlation
// length, measured on the output, is the one asked for.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "driver/feature_size.hpp"
#include "driver/free_edge.hpp"
#include "driver/generation.hpp"

namespace morvane {
namespace {

struct FeatureCase {
  std::int32_t side;
  double length;
  float viscosity;
};

// Up to a sixteenth of the side, where one map's own largest features do not
// yet stand out (docs/guide.md): within a fifth of the length asked for.
TEST(FeatureSize, TheMeasuredLengthIsTheOneAskedFor) {
  const FeatureCase cases[] = {{257, 8, 10}, {257, 16, 10}, {513, 16, 100}, {513, 32, 10}, {385, 20, 1000}};
  for (const FeatureCase& c : cases) {
    GenerationParameters p;
    p.width = c.side;
    p.height = c.side;
    p.viscosity = c.viscosity;
    p.seed = 7;
    const auto passes = passesForFeatureSize(c.length, p);
    ASSERT_TRUE(std::holds_alternative<std::int32_t>(passes)) << std::get<std::string>(passes);
    p.iterations = std::get<std::int32_t>(passes);
    const GeneratedField field = generateField(p, defaultExecutionOptions());
    ASSERT_TRUE(field.ok());
    const auto measured = correlationLength(field.finalGrid());
    ASSERT_TRUE(measured.has_value());
    EXPECT_NEAR(*measured / c.length, 1.0, 0.2)
        << c.side << " nodes, viscosity " << c.viscosity << ": " << p.iterations << " passes gave " << *measured;
  }
}

TEST(FeatureSize, TheRuleAndItsLimits) {
  GenerationParameters p;
  p.width = 1025;
  p.height = 1025;
  p.viscosity = 10.0f;
  // L = 2 sqrt(2 c^2 n dt / mu) / d: 18 nodes at viscosity 10 are 123 passes.
  EXPECT_EQ(std::get<std::int32_t>(passesForFeatureSize(18.0, p)), 123);
  EXPECT_EQ(std::get<std::string>(passesForFeatureSize(7.0, p)),
            "--feature-size takes 8 to an eighth of the map's shorter side (128 nodes here), not 7");
  EXPECT_TRUE(std::holds_alternative<std::string>(passesForFeatureSize(129.0, p)));
  p.viscosity = -1.0f;
  EXPECT_TRUE(std::holds_alternative<std::string>(passesForFeatureSize(18.0, p)));
}

// The free edge's margin: the feature size's length, no more than the passes.
TEST(FreeEdge, TheMarginAndItsLimits) {
  struct MarginCase {
    std::int32_t side;
    std::int32_t passes;
    float viscosity;
    std::int32_t margin;
  };
  const MarginCase cases[] = {
      {1025, 2000, 10.0f, 73},  // L = 2 sqrt(2 c^2 n dt / mu) / d = 72.7
      {1025, 125, 10.0f, 19},
      {513, 100, 100.0f, 6},
      {513, 60, 1.0f, 40},
      {513, 20, 1.0f, 20},    // weak damping: L = 23, bound by the passes
      {513, 30, 0.0f, 30},    // no damping at all
      {513, 30, -2.0f, 30},
      {513, 0, 10.0f, 0},     // no passes, no border to move away from
      {0, 300, 10.0f, 0},     // an empty map
  };
  for (const MarginCase& c : cases) {
    GenerationParameters p;
    p.width = c.side;
    p.height = c.side;
    p.iterations = c.passes;
    p.viscosity = c.viscosity;
    const auto margin = freeEdgeMargin(p);
    ASSERT_TRUE(std::holds_alternative<std::int32_t>(margin)) << std::get<std::string>(margin);
    EXPECT_EQ(std::get<std::int32_t>(margin), c.margin) << c.side << " " << c.passes << " " << c.viscosity;
  }
  GenerationParameters wide;
  wide.width = 2147483000;
  wide.height = 10;
  wide.iterations = 1000;
  wide.viscosity = 0.0f;
  EXPECT_EQ(std::get<std::string>(freeEdgeMargin(wide)),
            "--edge free solves the map with 1000 more nodes on every side, and 2147485000 x 2010 is beyond the "
            "sides a run takes (2147483647)");
}

}  // namespace
}  // namespace morvane
