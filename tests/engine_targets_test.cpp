// Engine sizes and shared-edge tiles: which sizes each engine takes, how a
// map divides into tiles, and what the tiles are called.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "driver/engine_targets.hpp"

namespace morvane {
namespace {

// A width and height are judged together, since two sides that are each allowed can still be
// refused as a pair.
struct SizeCase {
  EngineTarget target;
  std::int64_t width, height;
  const char* problem;  // the start of the reason; null when the size is taken
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << " x " << c.height; }

class EngineSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EngineSizes, AcceptOrNameTheNearest) {
  const SizeCase& c = GetParam();
  const auto problem = checkEngineSize(c.target, c.width, c.height);
  if (c.problem == nullptr) {
    // The streamed message is evaluated only when the check fails, that is when a problem is
    // present, so the dereference never meets an empty optional.
    EXPECT_FALSE(problem.has_value()) << *problem;
  } else {
    // ASSERT leaves the test body on failure, which keeps the next line from dereferencing an
    // empty optional.
    ASSERT_TRUE(problem.has_value());
    // The whole message is compared, so a change of wording or of the suggested sides has to be
    // made in the table as well.
    EXPECT_EQ(*problem, c.problem);
  }
}

// For 1021 x 1009 the quads are 1020 and 1008. With at most 32 components a side, 1020 divides
// only by components of 255 or 510 quads, and neither divides 1008, so the pair is refused though
// each side alone is valid. At the ends of a range only one neighbour is named, as for 7 or 8193.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineSizes,
    ::testing::Values(
        // Unreal's recommended sides, and others of its rule.
        SizeCase{EngineTarget::unreal, 127, 127, nullptr}, SizeCase{EngineTarget::unreal, 253, 253, nullptr},
        SizeCase{EngineTarget::unreal, 505, 505, nullptr}, SizeCase{EngineTarget::unreal, 1009, 1009, nullptr},
        SizeCase{EngineTarget::unreal, 2017, 2017, nullptr}, SizeCase{EngineTarget::unreal, 4033, 4033, nullptr},
        SizeCase{EngineTarget::unreal, 8129, 8129, nullptr}, SizeCase{EngineTarget::unreal, 8, 8, nullptr},
        SizeCase{EngineTarget::unreal, 1024, 1024,
                 "Unreal cannot import a side of 1024; the nearest it takes are 1021 or 1055"},
        SizeCase{EngineTarget::unreal, 7, 7, "Unreal cannot import a side of 7; the nearest it takes are 8"},
        // Rectangles of square components of one size, counted apart.
        SizeCase{EngineTarget::unreal, 1009, 505, nullptr}, SizeCase{EngineTarget::unreal, 127, 2017, nullptr},
        SizeCase{EngineTarget::unreal, 1009, 500,
                 "Unreal cannot import a side of 500; the nearest it takes are 497 or 505"},
        SizeCase{EngineTarget::unreal, 1021, 1009,
                 "Unreal cannot import 1021 x 1009: no size of its components divides both sides (each side is a "
                 "component's quads times their count, plus 1)"},
        SizeCase{EngineTarget::unity, 1025, 513, "Unity imports square heightmaps, not 1025 x 513"},
        SizeCase{EngineTarget::unity, 33, 33, nullptr}, SizeCase{EngineTarget::unity, 1025, 1025, nullptr},
        SizeCase{EngineTarget::unity, 4097, 4097, nullptr},
        SizeCase{EngineTarget::unity, 1024, 1024,
                 "Unity cannot import a side of 1024; the nearest it takes are 513 or 1025"},
        SizeCase{EngineTarget::unity, 8193, 8193, "Unity cannot import a side of 8193; the nearest it takes are 4097"},
        SizeCase{EngineTarget::unity, 17, 17, "Unity cannot import a side of 17; the nearest it takes are 33"}));

TEST(EngineSizes, UnrealSidesFollowTheRule) {
  const auto sides = engineSides(EngineTarget::unreal);
  EXPECT_TRUE(std::is_sorted(sides.begin(), sides.end()));
  for (const std::int64_t side : sides) {
    bool made = false;
    for (const std::int64_t quads : {7, 15, 31, 63, 127, 255}) {
      for (const std::int64_t sections : {1, 2}) {
        // A component is one or two sections wide, and a side holds at most 32 components. For
        // 1055 the quads are 1054: 31 would need 34 components, too many, but two sections of 31
        // make 62, and 17 of those fit.
        made |= (side - 1) % (quads * sections) == 0 && (side - 1) / (quads * sections) <= 32;
      }
    }
    EXPECT_TRUE(made) << side;
  }
}

// Neighbouring tiles both hold the sample on their common edge, so the side is (samples - 1) /
// tiles + 1. For 1025 samples in 4 tiles that is 1024 / 4 + 1 = 257, and 4 x 257 less the 3 shared
// samples is 1025 again.
TEST(Tiles, SidesShareOneSampleWithTheNeighbour) {
  EXPECT_EQ(tileSide(1025, 4, "width").side, 257);
  EXPECT_EQ(tileSide(4033, 4, "width").side, 1009);
  EXPECT_EQ(tileSide(9, 1, "width").side, 9);
  EXPECT_EQ(tileSide(1024, 4, "width").problem,
            "4 tiles sharing their edges need a width of 4 k + 1 samples, such as 1021 or 1025, not 1024");
  // The smaller candidate would be 4 x 0 + 1 = 1, which is not offered, so only 5 is named.
  EXPECT_EQ(tileSide(3, 4, "height").problem,
            "4 tiles sharing their edges need a height of 4 k + 1 samples, such as 5, not 3");
}

// The column and row go in front of the extension. A dot in a directory name does not start one,
// so maps.v2/terrain gets its suffix at the very end.
TEST(Tiles, NamedAfterTheirColumnAndRow) {
  EXPECT_EQ(tilePath("out/terrain.png", 1, 0), "out/terrain_x1_y0.png");
  EXPECT_EQ(tilePath("terrain.r16", 0, 3), "terrain_x0_y3.r16");
  EXPECT_EQ(tilePath("maps.v2/terrain", 2, 2), "maps.v2/terrain_x2_y2");
}

}  // namespace
}  // namespace morvane
