// The feature size: the passes the rule picks give maps whose correlation
// length, measured on the output, is the one asked for.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "driver/feature_size.hpp"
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

}  // namespace
}  // namespace morvane
