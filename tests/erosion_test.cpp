// The erosion stage: the fast path against the straightforward reference,
// bit for bit, on every thread count, pinned and wrapped; and the physics on
// cases with known answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <queue>
#include <string>
#include <tuple>
#include <vector>

#include <morvane/erosion.hpp>
#include <morvane/generation.hpp>
#include <morvane/normalise.hpp>

#include "erosion/d8_routing.hpp"
#include "erosion/flow_graph.hpp"
#include "erosion/grid_topology.hpp"
#include "erosion/pipeline.hpp"

namespace morvane {
namespace {

// A map of the solver's, spread over 0..1000 m.
HeightGrid terrain(std::int32_t width, std::int32_t height, std::int32_t passes, bool wrap) {
  GenerationParameters p;
  p.width = width;
  p.height = height;
  p.iterations = passes;
  p.seed = 7;
  p.viscosity = 10.0f;
  p.wrap = wrap;
  GeneratedField field = generateField(p);
  HeightGrid h = std::move(field.finalGrid());
  normaliseField(h);
  for (float& v : h.samples()) v *= 1000.0f;
  return h;
}

bool sameBits(const HeightGrid& a, const HeightGrid& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct ErosionCase {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  bool wrap;
  ErosionParameters parameters;
};

ErosionParameters with(std::int32_t steps, double uplift = 0.0, double m = 0.5, double n = 1.0) {
  ErosionParameters p;
  p.steps = steps;
  // The cases' thresholds were chosen at d8's erodibility, for both routings.
  p.erodibility = kSteepestDescentErodibility;
  p.uplift = uplift;
  p.areaExponent = m;
  p.slopeExponent = n;
  return p;
}

const ErosionCase kCases[] = {
    {"pinned", 97, 71, false, with(12)},
    {"wrapped, the sea the lowest third", 96, 64, true, with(12)},
    {"uplift, diffusion in three sub-steps", 80, 90, false, [] {
       ErosionParameters p = with(8, 2e-3);
       p.diffusivity = 0.06;  // 4 D dt / dx^2 = 2.4
       return p;
     }()},
    {"other exponents (Newton's steps, pow)", 70, 50, false, with(6, 0.0, 0.4, 1.5)},
    {"thin", 200, 3, false, with(5)},
    {"wrapped, sinking, no sea: the lowest node the one outlet", 60, 48, true, [] {
       ErosionParameters p = with(6, -2e-3);
       p.seaLevel = -1e9;
       return p;
     }()},
    {"a sea inside the border (an island's)", 90, 64, false, [] {
       ErosionParameters p = with(10);
       p.sea = true;
       p.seaLevel = 300.0;
       return p;
     }()},
    // Multiple-flow routing's own parts (d8 leaves them alone).
    {"deposition, talus, uplift", 90, 70, false, [] {
       ErosionParameters p = with(10, 1e-3);
       p.deposition = 1.0;
       p.talusAngle = 30.0;
       return p;
     }()},
    {"wrapped, deposition more than the area takes", 64, 60, true, [] {
       ErosionParameters p = with(8, 0.0, 0.4, 1.5);
       p.deposition = 5.0;
       p.talusAngle = 10.0;
       return p;
     }()},
};

// Every case with each routing.
std::vector<std::pair<ErosionCase, FlowRouting>> everyRouting() {
  std::vector<std::pair<ErosionCase, FlowRouting>> all;
  for (const FlowRouting routing : {FlowRouting::d8, FlowRouting::mfd}) {
    for (const ErosionCase& c : kCases) all.emplace_back(c, routing);
  }
  return all;
}

class ErosionPaths : public ::testing::TestWithParam<int> {};

TEST_P(ErosionPaths, TheFastPathGivesTheReferencesBits) {
  for (const auto& [c, routing] : everyRouting()) {
    SCOPED_TRACE(std::string(c.name) + (routing == FlowRouting::d8 ? ", d8" : ", mfd"));
    ErosionParameters p = c.parameters;
    p.wrap = c.wrap;
    p.routing = routing;
    HeightGrid start = terrain(c.width, c.height, 60, c.wrap);
    if (c.wrap && p.seaLevel == 0.0) {
      std::vector<float> sorted(start.data(), start.data() + start.size());
      std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 3), sorted.end());
      p.seaLevel = sorted[sorted.size() / 3];
    }
    HeightGrid reference(c.width, c.height);
    std::memcpy(reference.data(), start.data(), start.size() * sizeof(float));
    erodeFieldReference(reference, p);
    erodeField(start, p, GetParam());
    EXPECT_TRUE(sameBits(start, reference)) << GetParam() << " threads";
    const Routing fast = routeHeights(start, p, GetParam());
    const Routing plain = routeHeightsReference(start, p);
    EXPECT_EQ(fast.receiver, plain.receiver);
    EXPECT_EQ(fast.area, plain.area);
  }
}

// `steps` of the fast path on `threads` against the reference, from the
// same start, with each routing.
void bothRoutingsGiveTheReferencesBits(const HeightGrid& start, std::int32_t steps, int threads) {
  for (const FlowRouting routing : {FlowRouting::d8, FlowRouting::mfd}) {
    SCOPED_TRACE(routing == FlowRouting::d8 ? "d8" : "mfd");
    ErosionParameters p = with(steps);
    p.routing = routing;
    HeightGrid fast(start.width(), start.height());
    std::memcpy(fast.data(), start.data(), start.size() * sizeof(float));
    HeightGrid reference(start.width(), start.height());
    std::memcpy(reference.data(), start.data(), start.size() * sizeof(float));
    erodeFieldReference(reference, p);
    erodeField(fast, p, threads);
    EXPECT_TRUE(sameBits(fast, reference)) << threads << " threads";
  }
}

// A closed bowl that spills through one notch is one tree of nearly every
// node, whose drainage one thread follows while the others go on.
TEST_P(ErosionPaths, OneLargeTreeGivesTheReferencesBits) {
  const std::int32_t side = 600;
  HeightGrid start(side, side);
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; ++x) {
      const double r = std::hypot(x - 300.0, y - 300.0);
      double v = r < 280.0 ? 500.0 + r : 780.0 - 2.0 * (r - 280.0);
      if (y == 300 && x > 560) v = std::min(v, 600.0);  // the notch, east
      v += 0.001 * ((x * 7 + y * 13) % 17);             // no two slopes alike
      start[static_cast<std::size_t>(y) * side + x] = static_cast<float>(v);
    }
  }
  bothRoutingsGiveTheReferencesBits(start, 3, GetParam());
}

// Uniform noise: a pit at about every ninth node, so many passes between
// basins that they are sorted in parts on the threads.
TEST_P(ErosionPaths, PitDenseNoiseGivesTheReferencesBits) {
  const std::int32_t side = 512;
  HeightGrid start(side, side);
  std::uint64_t state = 12345;
  for (float& v : start.samples()) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<float>(static_cast<double>(state >> 40) / 16777216.0 * 1000.0);
  }
  bothRoutingsGiveTheReferencesBits(start, 2, GetParam());
  const ErosionParameters p = with(1);
  EXPECT_EQ(routeHeights(start, p, GetParam()).receiver, routeHeightsReference(start, p).receiver);
  // The sink resolver part by part: the basins it labels, the tree it
  // joins them by (in the order of joining), and the drainage over the
  // passes; pinned and wrapped.
  for (const bool wrap : {false, true}) {
    ErosionParameters q = p;
    q.wrap = wrap;
    q.seaLevel = 100.0;
    const SinkResolution fast = resolveSinks(start, q, GetParam());
    const SinkResolution reference = resolveSinksReference(start, q);
    ASSERT_GT(reference.joints.size(), 10000u) << "a pit-dense map joins many basins";
    EXPECT_TRUE(fast.basin == reference.basin) << "the basins, wrap " << wrap;
    EXPECT_TRUE(fast.joints == reference.joints) << "the tree of lowest passes, wrap " << wrap;
    EXPECT_TRUE(fast.receiver == reference.receiver) << "the drainage over the passes, wrap " << wrap;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, ErosionPaths, ::testing::Values(1, 2, 3, 8));

// The filled surface, by a priority flood from the outlets: each node at
// the lowest level water can leave it by.
std::vector<double> filledSurface(const HeightGrid& h, const ErosionParameters& p) {
  const std::int32_t w = h.width();
  const std::int32_t ht = h.height();
  std::vector<double> filled(h.size(), INFINITY);
  using Entry = std::pair<double, std::size_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
  const std::size_t lowest = p.wrap ? lowestNode(h) : 0;
  for (std::int32_t y = 0; y < ht; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      if (!isOutlet(h, p, x, y, lowest)) continue;
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      filled[i] = h[i];
      open.emplace(filled[i], i);
    }
  }
  while (!open.empty()) {
    const auto [level, i] = open.top();
    open.pop();
    if (level > filled[i]) continue;
    const auto x = static_cast<std::int32_t>(i % w);
    const auto y = static_cast<std::int32_t>(i / w);
    for (int k = 0; k < 8; ++k) {
      std::int32_t nx = x + kNeighbourDx[k];
      std::int32_t ny = y + kNeighbourDy[k];
      if (p.wrap) {
        nx = (nx + w) % w;
        ny = (ny + ht) % ht;
      } else if (nx < 0 || ny < 0 || nx >= w || ny >= ht) {
        continue;
      }
      const std::size_t j = static_cast<std::size_t>(ny) * w + nx;
      const double reach = std::max<double>(h[j], level);
      if (reach < filled[j]) {
        filled[j] = reach;
        open.emplace(reach, j);
      }
    }
  }
  return filled;
}

// Every node drains to an outlet, and no receiver lies above its donor on
// the filled surface: water leaves a closed basin over its lowest rim.
TEST(Erosion, EveryNodeDrainsToAnOutletAndNothingDrainsUphill) {
  for (const bool wrap : {false, true}) {
    SCOPED_TRACE(wrap ? "wrapped" : "pinned");
    ErosionParameters p = with(20);
    p.wrap = wrap;
    HeightGrid h = terrain(120, 100, 80, wrap);
    if (wrap) p.seaLevel = 300.0;
    erodeField(h, p, 4);
    const Routing r = routeHeights(h, p, 4);
    const std::vector<double> filled = filledSurface(h, p);
    const std::size_t lowest = wrap ? lowestNode(h) : 0;
    std::size_t outlets = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
      EXPECT_LE(filled[r.receiver[i]], filled[i]) << i;
      std::size_t j = i;
      for (std::size_t hops = 0; r.receiver[j] != j && hops <= h.size(); ++hops) j = r.receiver[j];
      const auto x = static_cast<std::int32_t>(j % 120);
      const auto y = static_cast<std::int32_t>(j / 120);
      EXPECT_TRUE(isOutlet(h, p, x, y, lowest)) << "node " << i << " ends at " << j;
      if (r.receiver[i] == i) ++outlets;
    }
    // The outlets' areas hold every node once.
    std::size_t drained = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
      if (r.receiver[i] == i) drained += r.area[i];
    }
    EXPECT_EQ(drained, h.size());
    EXPECT_GT(outlets, 0u);
  }
}

// Multiple-flow routing stands each node's water at the level a priority
// flood gives it, sends every share to a lower level (or under water to
// lower ground at the same level, or along the receiver, on a lake or a
// flat), and loses no water: the outlets' areas add up to the map.
TEST(Erosion, MultipleFlowStandsWaterAtTheFilledLevelAndKeepsIt) {
  for (const bool wrap : {false, true}) {
    SCOPED_TRACE(wrap ? "wrapped" : "pinned");
    ErosionParameters p = with(0);
    p.wrap = wrap;
    const HeightGrid h = terrain(120, 100, 80, wrap);
    if (wrap) p.seaLevel = 300.0;
    const std::size_t lowest = wrap ? lowestNode(h) : 0;
    const FlowGraph g = routeFlow(h, p, lowest, 4);
    const std::vector<double> filled = filledSurface(h, p);
    std::size_t lakes = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
      ASSERT_EQ(static_cast<double>(g.level[i]), filled[i]) << i;
      if (g.level[i] > h[i]) ++lakes;
      g.forEachReceiver(i, [&](std::uint32_t j, double w, double) {
        EXPECT_GT(w, 0.0);
        const bool underWater = g.flooded(i) && g.ground[j] < g.ground[i];
        EXPECT_TRUE(g.level[j] < g.level[i] || (g.level[j] == g.level[i] && (g.lower[i] == 0 || underWater)))
            << i << " to " << j;
      });
    }
    EXPECT_GT(lakes, 0u) << "the fixture has closed basins";
    const std::vector<double> area = accumulateArea(g, 4);
    double drained = 0.0;
    for (std::size_t i = 0; i < h.size(); ++i) {
      if (g.outlet[i] != 0) drained += area[i];
    }
    EXPECT_NEAR(drained / static_cast<double>(h.size()), 1.0, 1e-9);
  }
}

// Deposition, lakes and talus move rock and sediment, never make or lose
// it: what the nodes inside the outlets gained and lost adds up to what the
// outlets took off the map.
TEST(Erosion, DepositionAndTalusKeepTheMass) {
  for (const auto& [wrap, deposition, talus] : {std::tuple{false, 1.5, 20.0}, std::tuple{true, 1.5, 20.0},
                                                std::tuple{false, 0.0, 0.0}, std::tuple{true, 0.0, 0.0}}) {
    SCOPED_TRACE(std::string(wrap ? "wrapped" : "pinned") + (deposition > 0.0 ? ", deposition and talus" : ", lakes alone"));
    ErosionParameters p = with(3);
    p.wrap = wrap;
    p.deposition = deposition;
    p.talusAngle = talus;
    p.diffusivity = 0.0;  // diffusion sheds rock into the outlets
    HeightGrid h = terrain(110, 90, 60, wrap);
    if (wrap) p.seaLevel = 250.0;
    const std::vector<std::uint8_t> outlet = outletsOf(h, p, wrap ? lowestNode(h) : 0);
    const auto inside = [&](const HeightGrid& grid) {
      double sum = 0.0;
      for (std::size_t i = 0; i < grid.size(); ++i) {
        if (outlet[i] == 0) sum += grid[i];
      }
      return sum * p.cellSize * p.cellSize;
    };
    const double before = inside(h);
    double taken = 0.0;
    erodeSteps(h, p, 3, &taken);
    const double moved = before - inside(h);
    EXPECT_GT(taken, 0.0);
    EXPECT_NEAR(moved / taken, 1.0, 1e-4) << moved << " left the nodes, the outlets took " << taken;
  }
}

// An island's sea takes its rivers' water and sediment at the coast: every
// node inside the border at or below the sea level keeps its height, which
// drained at the border alone the rivers cut on their way there.
TEST(Erosion, AnIslandsSeaKeepsItsFloor) {
  const HeightGrid start = terrain(120, 100, 80, false);
  for (const bool sea : {true, false}) {
    SCOPED_TRACE(sea ? "with its sea" : "drained at the border alone");
    ErosionParameters p = with(20);
    p.deposition = 1.0;
    p.sea = sea;
    p.seaLevel = 300.0;
    HeightGrid h(start.width(), start.height());
    std::memcpy(h.data(), start.data(), start.size() * sizeof(float));
    erodeField(h, p, 4);
    std::size_t floor = 0;
    std::size_t changed = 0;
    for (std::int32_t y = 1; y + 1 < h.height(); ++y) {
      for (std::int32_t x = 1; x + 1 < h.width(); ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * 120 + static_cast<std::size_t>(x);
        if (!(start[i] <= 300.0f)) continue;
        ++floor;
        if (h[i] != start[i]) ++changed;
      }
    }
    ASSERT_GT(floor, 1000u) << "the fixture has a sea";
    if (sea) {
      EXPECT_EQ(changed, 0u);
    } else {
      EXPECT_GT(changed, floor / 2);
    }
  }
}

// A map cut from the middle of a larger one (a free edge) erodes down to
// a border that is no wall: its base level follows the land, so the border
// stands above the ground three nodes in at no more than about half of its
// places and never holds the map's highest node. d8's border, held where
// it was, stands above nearly everywhere.
TEST(Erosion, TheBorderFollowsTheLand) {
  const std::int32_t side = 100;
  const HeightGrid larger = terrain(side + 60, side + 60, 200, false);
  HeightGrid start(side, side);
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; ++x) {
      start[static_cast<std::size_t>(y) * side + x] = larger[static_cast<std::size_t>(y + 30) * (side + 60) + x + 30];
    }
  }
  for (const FlowRouting routing : {FlowRouting::d8, FlowRouting::mfd}) {
    SCOPED_TRACE(routing == FlowRouting::d8 ? "d8" : "mfd");
    ErosionParameters p = with(100);
    p.routing = routing;
    HeightGrid h(side, side);
    std::memcpy(h.data(), start.data(), start.size() * sizeof(float));
    erodeField(h, p, 2);
    const auto at = [&](std::int32_t x, std::int32_t y) { return h[static_cast<std::size_t>(y) * side + x]; };
    std::size_t walls = 0;
    std::size_t places = 0;
    float borderHighest = -INFINITY;
    for (std::int32_t k = 3; k < side - 3; ++k) {
      walls += (at(k, 0) > at(k, 3)) + (at(k, side - 1) > at(k, side - 4)) + (at(0, k) > at(3, k)) +
               (at(side - 1, k) > at(side - 4, k));
      places += 4;
    }
    for (std::int32_t k = 0; k < side; ++k) {
      borderHighest = std::max({borderHighest, at(k, 0), at(k, side - 1), at(0, k), at(side - 1, k)});
    }
    const float highest = *std::max_element(h.data(), h.data() + h.size());
    if (routing == FlowRouting::d8) {
      EXPECT_GT(walls, places * 80 / 100);
    } else {
      EXPECT_LE(walls, places * 55 / 100) << walls << " of " << places;
      EXPECT_LT(borderHighest, highest);
    }
  }
}

// The slope-weighted 8-fold harmonic of the aspect: how much the slopes
// face the grid's eight directions (0 for slopes facing every way alike).
double eightFold(const HeightGrid& h) {
  const std::int32_t w = h.width();
  std::complex<double> sum = 0.0;
  double weight = 0.0;
  for (std::int32_t y = 1; y + 1 < h.height(); ++y) {
    for (std::int32_t x = 1; x + 1 < w; ++x) {
      const double dx = 0.5 * (h[static_cast<std::size_t>(y) * w + x + 1] - h[static_cast<std::size_t>(y) * w + x - 1]);
      const double dy = 0.5 * (h[static_cast<std::size_t>(y + 1) * w + x] - h[static_cast<std::size_t>(y - 1) * w + x]);
      const double s = std::hypot(dx, dy);
      sum += s * std::polar(1.0, 8.0 * std::atan2(dy, dx));
      weight += s;
    }
  }
  return weight > 0.0 ? std::abs(sum) / weight : 0.0;
}

// Eroded terrain drains in valleys at every angle, not locked to the
// grid's eight directions as d8's are (its stars and combed slopes).
TEST(Erosion, MultipleFlowValleysAreNotLockedToTheGrid) {
  const HeightGrid open = terrain(257, 257, 250, false);
  // The same ground inside a rim higher than any of it: one lake, whose
  // bed d8 drains along straight lines to its pits.
  HeightGrid lake(open.width(), open.height());
  std::memcpy(lake.data(), open.data(), open.size() * sizeof(float));
  for (std::int32_t y = 0; y < lake.height(); ++y) {
    for (std::int32_t x = 0; x < lake.width(); ++x) {
      const double r = std::hypot(x - 128.0, y - 128.0);
      if (r > 100.0) lake[static_cast<std::size_t>(y) * 257 + x] += static_cast<float>(40.0 * (r - 100.0));
    }
  }
  for (const HeightGrid* start : std::initializer_list<const HeightGrid*>{&open, &lake}) {
    SCOPED_TRACE(start == &open ? "open slopes" : "a lake's bed");
    double found[2] = {};
    for (const FlowRouting routing : {FlowRouting::d8, FlowRouting::mfd}) {
      ErosionParameters p = with(100);
      p.routing = routing;
      HeightGrid h(start->width(), start->height());
      std::memcpy(h.data(), start->data(), start->size() * sizeof(float));
      erodeField(h, p, 4);
      found[routing == FlowRouting::mfd ? 1 : 0] = eightFold(h);
    }
    EXPECT_LT(found[1], 0.6 * found[0]) << "d8 " << found[0] << ", mfd " << found[1];
  }
}

// A closed bowl with a notch in its rim drains through the notch.
TEST(Erosion, AClosedBowlDrainsThroughItsLowestRim) {
  const std::int32_t side = 31;
  HeightGrid h(side, side);
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; ++x) {
      const double r = std::hypot(x - 15.0, y - 15.0);
      // Up to a rim at radius 10, then down to the border.
      double v = r < 10.0 ? 5.0 * r : 50.0 - 3.0 * (r - 10.0);
      if (y == 15 && x >= 24 && x <= 26) v = std::min(v, 30.0);  // the notch, east
      h[static_cast<std::size_t>(y) * side + x] = static_cast<float>(std::max(v, 1.0));
    }
  }
  ErosionParameters p;
  const Routing r = routeHeights(h, p, 2);
  std::size_t j = 15 * side + 15;  // the bowl's bottom
  bool throughNotch = false;
  while (r.receiver[j] != j) {
    j = r.receiver[j];
    if (j == 15 * side + 25) throughNotch = true;
  }
  EXPECT_TRUE(throughNotch);
  EXPECT_EQ(j % side, static_cast<std::size_t>(side - 1)) << "out at the east border";
}

// Still water: a bowl's slopes wear into it, and what they shed settles on
// its floor, which rises and never above the bowl's spill (its notch); a
// lake's bed is not incised. Steepest descent keeps 0.4's lakes.
TEST(Erosion, ALakeFillsUpToItsSpill) {
  const std::int32_t side = 41;
  const double centre = 20.0;
  HeightGrid h(side, side);
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; ++x) {
      const double r = std::hypot(x - centre, y - centre);
      // A floor at 10 m, steep slopes up to a rim at radius 14, then down to
      // the border, and a notch in the rim to the east at 40 m.
      double v = r < 6.0 ? 10.0 : r < 14.0 ? 10.0 + 8.0 * (r - 6.0) : 74.0 - 4.0 * (r - 14.0);
      if (y == 20 && x >= 33 && x <= 35) v = std::min(v, 40.0);
      h[static_cast<std::size_t>(y) * side + x] = static_cast<float>(std::max(v, 1.0));
    }
  }
  const std::size_t bottom = 20 * side + 20;
  for (const FlowRouting routing : {FlowRouting::mfd, FlowRouting::d8}) {
    SCOPED_TRACE(routing == FlowRouting::mfd ? "mfd" : "d8");
    ErosionParameters p = erosionDefaults(routing);
    p.steps = 40;
    p.erodibility = 1e-3;
    p.cellSize = 1.0;
    p.diffusivity = 0.0;  // only the water moves rock
    p.channelHead = 0.0;  // and everywhere
    HeightGrid eroded(side, side);
    std::memcpy(eroded.data(), h.data(), h.size() * sizeof(float));
    erodeField(eroded, p, 3);
    float inside = 0.0f;
    float floor = 1e9f;
    for (std::int32_t y = 0; y < side; ++y) {
      for (std::int32_t x = 0; x < side; ++x) {
        if (std::hypot(x - centre, y - centre) < 13.0) {
          inside = std::max(inside, eroded[static_cast<std::size_t>(y) * side + x]);
          floor = std::min(floor, eroded[static_cast<std::size_t>(y) * side + x]);
        }
      }
    }
    if (routing == FlowRouting::mfd) {
      EXPECT_GT(floor, 10.0f) << "the whole floor takes what the slopes shed";
    } else {
      EXPECT_LE(floor, 10.0f) << "d8 keeps no sediment";
    }
    EXPECT_LE(inside, 74.0f);
    const Routing r = routeHeights(eroded, p, 1);
    std::size_t j = bottom;
    float spill = eroded[j];
    while (r.receiver[j] != j) {
      j = r.receiver[j];
      spill = std::max(spill, eroded[j]);
    }
    EXPECT_LE(eroded[bottom], spill) << "nothing rises above its spill";
    EXPECT_LE(spill, 40.0f) << "the notch is only worn down";
  }
}

// Channel heads: a node draining less than the channel head's area is
// hillslope, which the water leaves as it was; one draining more is cut.
// d8 leaves the rule out, as 0.4 did.
TEST(Erosion, WaterBelowTheChannelHeadDoesNotCut) {
  const HeightGrid start = terrain(90, 70, 60, false);
  for (const FlowRouting routing : {FlowRouting::mfd, FlowRouting::d8}) {
    SCOPED_TRACE(routing == FlowRouting::mfd ? "mfd" : "d8");
    ErosionParameters p = erosionDefaults(routing);
    p.steps = 1;
    p.diffusivity = 0.0;
    p.channelHead = 2000.0;  // 20 cells of 10 m
    const std::vector<std::uint32_t> area = drainageArea(start, p, 2);
    HeightGrid h(start.width(), start.height());
    std::memcpy(h.data(), start.data(), start.size() * sizeof(float));
    erodeField(h, p, 2);
    // The border follows the land, and a lake's floor rises: a hillslope
    // node off the border is never lowered.
    const auto inside = [&](std::size_t i) {
      const std::size_t x = i % static_cast<std::size_t>(h.width());
      const std::size_t y = i / static_cast<std::size_t>(h.width());
      return x > 0 && y > 0 && x + 1 < static_cast<std::size_t>(h.width()) && y + 1 < static_cast<std::size_t>(h.height());
    };
    std::size_t cut = 0;
    std::size_t kept = 0;
    std::size_t small = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
      const double drained = area[i] * p.cellSize * p.cellSize;
      if (drained < 1000.0 && inside(i)) {
        ++small;
        if (h[i] >= start[i]) ++kept;
      } else if (drained > 4000.0 && h[i] < start[i]) {
        ++cut;
      }
    }
    EXPECT_GT(cut, 0u) << "the channels are cut";
    if (routing == FlowRouting::mfd) {
      EXPECT_EQ(kept, small) << "no hillslope node is cut";
    } else {
      EXPECT_LT(kept, small / 2) << "d8 cuts its hillslopes";
    }
  }
}

// A river along one row (walls either side, higher than any of it) under
// uplift U reaches the stream-power steady state, in which each reach's
// slope is (U / K)^(1/n) A^(-m/n).
TEST(Erosion, ARiverReachesTheSteadyStateSlope) {
  const std::int32_t length = 60;
  HeightGrid h(length, 3);
  for (std::int32_t x = 0; x < length; ++x) {
    h[static_cast<std::size_t>(x)] = 1e6f;
    h[static_cast<std::size_t>(2 * length + x)] = 1e6f;
    h[static_cast<std::size_t>(length + x)] = x == 0 ? 0.0f : static_cast<float>(0.01 * x);
  }
  h[static_cast<std::size_t>(2 * length - 1)] = 1e6f;  // the row's far end, a wall
  ErosionParameters p;
  p.routing = FlowRouting::d8;
  p.steps = 3000;
  p.uplift = 1e-3;
  p.diffusivity = 0.0;
  p.erodibility = 1e-4;
  p.timestep = 500.0;
  erodeField(h, p, 2);
  for (std::int32_t x = 1; x < length - 1; ++x) {
    const double slope = (static_cast<double>(h[static_cast<std::size_t>(length + x)]) -
                          h[static_cast<std::size_t>(length + x - 1)]) / p.cellSize;
    const double area = (length - 1 - x) * p.cellSize * p.cellSize;
    const double expected = p.uplift / p.erodibility / std::sqrt(area);
    EXPECT_NEAR(slope / expected, 1.0, 1e-3) << x;
  }
}

// Under steady uplift U a map eroded with multiple-flow routing reaches the
// stream-power steady state over all its receivers: at every node,
// K A^m sum(w S) = U, w each receiver's share and S its slope, to 0.2 % on
// average and 6 % at every node (the shares move with the levels from step
// to step, so a node between two valleys settles about the state rather
// than on it, the more so as the shares go as a higher power of the slope).
TEST(Erosion, MultipleFlowReachesTheSteadyState) {
  HeightGrid h = terrain(41, 41, 30, false);
  ErosionParameters p;
  p.steps = 6000;
  p.channelHead = 0.0;  // the stream-power law alone
  p.uplift = 1e-3;
  p.diffusivity = 0.0;
  p.erodibility = 1e-4;
  p.timestep = 2000.0;
  erodeField(h, p, 3);
  // The last step's routing: the heights as it raised them.
  HeightGrid raised(h.width(), h.height());
  const std::vector<std::uint8_t> outlet = outletsOf(h, p, 0);
  for (std::size_t i = 0; i < h.size(); ++i) {
    raised[i] = outlet[i] != 0 ? h[i] : static_cast<float>(static_cast<double>(h[i]) + p.uplift * p.timestep);
  }
  const FlowGraph g = routeFlow(raised, p, 0, 3);
  const std::vector<double> area = accumulateArea(g, 3);
  std::size_t checked = 0;
  double off = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    bool nearOutlet = outlet[i] != 0;
    for (int k = 0; k < 8; ++k) {
      const std::uint32_t j = g.neighbour(i, k);
      nearOutlet = nearOutlet || (j != kNoNode && outlet[j] != 0);
    }
    if (nearOutlet) continue;
    double rate = 0.0;
    g.forEachReceiver(i, [&](std::uint32_t j, double w, double d) {
      if (h[j] < h[i]) rate += w * (static_cast<double>(h[i]) - h[j]) / d;
    });
    rate *= p.erodibility * std::sqrt(area[i] * p.cellSize * p.cellSize);
    EXPECT_NEAR(rate / p.uplift, 1.0, 0.06) << i;
    off += std::fabs(rate / p.uplift - 1.0);
    ++checked;
  }
  EXPECT_GT(checked, 1000u);
  EXPECT_LT(off / static_cast<double>(checked), 0.002) << "on average";
}

// Without incision a Gaussian bump spreads as the heat equation says:
// its variance grows by 2 D t per axis and its peak falls to keep its volume.
TEST(Erosion, ABumpDiffusesAsTheHeatEquationSays) {
  const std::int32_t side = 101;
  const double sigma = 6.0;  // cells
  HeightGrid h(side, side);
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; ++x) {
      const double r2 = (x - 50.0) * (x - 50.0) + (y - 50.0) * (y - 50.0);
      h[static_cast<std::size_t>(y) * side + x] = static_cast<float>(100.0 * std::exp(-r2 / (2 * sigma * sigma)));
    }
  }
  ErosionParameters p;
  p.steps = 40;
  p.erodibility = 0.0;
  p.diffusivity = 0.02;
  p.timestep = 1000.0;
  p.cellSize = 10.0;
  erodeField(h, p, 3);
  const double spread = 2.0 * p.diffusivity * p.timestep * p.steps / (p.cellSize * p.cellSize);  // cells^2
  const double peak = 100.0 * sigma * sigma / (sigma * sigma + spread);
  EXPECT_NEAR(h[50 * side + 50] / peak, 1.0, 0.01);
}

// The multiple-flow routing's diffusion over the nine nearest nodes damps
// a wave of 4 cells as fast along a diagonal as along the rows (over the
// four neighbours the diagonal one decayed 11 % faster a step), and its
// sub-steps are small enough that the finest checkerboard decays without
// flipping sign (at D dt / dx^2 = 1/4 in one sub-step it did).
TEST(Erosion, DiffusionDampsEveryDirectionAlikeAndNeverFlips) {
  const std::int32_t side = 161;
  const auto erodedWave = [&](double kx, double ky, ErosionParameters p) {
    HeightGrid h(side, side);
    for (std::int32_t y = 0; y < side; ++y) {
      for (std::int32_t x = 0; x < side; ++x) {
        h[static_cast<std::size_t>(y) * side + x] = static_cast<float>(500.0 + 10.0 * std::cos(kx * x + ky * y));
      }
    }
    p.erodibility = 0.0;
    p.timestep = 1000.0;
    p.cellSize = 10.0;
    erodeField(h, p, 2);
    // The wave's amplitude over the middle, away from the held border.
    double c = 0.0;
    double s = 0.0;
    double count = 0.0;
    for (std::int32_t y = 40; y < side - 40; ++y) {
      for (std::int32_t x = 40; x < side - 40; ++x) {
        const double v = h[static_cast<std::size_t>(y) * side + x] - 500.0;
        c += v * std::cos(kx * x + ky * y);
        s += v * std::sin(kx * x + ky * y);
        count += 1.0;
      }
    }
    return 2.0 * std::hypot(c, s) / count;
  };
  ErosionParameters slow;
  slow.steps = 10;
  slow.diffusivity = 0.01;  // D dt / dx^2 = 0.1
  const double k = 3.14159265358979323846 / 2.0;
  const double alongRows = erodedWave(k, 0.0, slow);
  const double alongDiagonal = erodedWave(k / std::sqrt(2.0), k / std::sqrt(2.0), slow);
  EXPECT_GT(alongRows, 0.5);
  EXPECT_NEAR(alongDiagonal / alongRows, 1.0, 0.02);

  ErosionParameters fast;
  fast.steps = 1;
  fast.diffusivity = 0.025;  // D dt / dx^2 = 1/4
  HeightGrid checkerboard(side, side);
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; ++x) {
      checkerboard[static_cast<std::size_t>(y) * side + x] = static_cast<float>(500.0 + ((x + y) % 2 ? 1.0 : -1.0));
    }
  }
  const std::vector<float> before(checkerboard.samples().begin(), checkerboard.samples().end());
  fast.erodibility = 0.0;
  erodeField(checkerboard, fast, 2);
  for (std::int32_t y = 40; y < side - 40; ++y) {
    for (std::int32_t x = 40; x < side - 40; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * side + x;
      const double was = before[i] - 500.0;
      const double is = checkerboard[i] - 500.0;
      ASSERT_TRUE(is * was >= 0.0 && std::fabs(is) < std::fabs(was)) << x << "," << y << ": " << is;
    }
  }
}

// The talus creeps alike in every direction: a round hill twice as steep
// as the talus angle creeps into a round hill (taken pair by pair along
// the eight directions, it crept less between them, at 22.5 degrees, than
// along them).
TEST(Erosion, TalusRelaxesARoundHillRound) {
  const std::int32_t side = 121;
  const double centre = 60.0;
  const double pi = 3.14159265358979323846;
  ErosionParameters p;
  p.steps = 30;
  p.erodibility = 0.0;
  p.diffusivity = 0.0;
  p.talusAngle = 30.0;
  p.cellSize = 10.0;
  const double drop = p.cellSize * std::tan(30.0 * pi / 180.0);  // a cell's at the angle
  const double sigma = 12.0;
  const double peak = 2.0 * drop * sigma / std::exp(-0.5);  // the steepest flank twice the angle
  HeightGrid h(side, side);
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; ++x) {
      const double r2 = (x - centre) * (x - centre) + (y - centre) * (y - centre);
      h[static_cast<std::size_t>(y) * side + x] = static_cast<float>(1000.0 + peak * std::exp(-r2 / (2 * sigma * sigma)));
    }
  }
  erodeField(h, p, 2);
  // The height at radius r in direction a, interpolated between the nodes.
  const auto at = [&](double r, double degrees) {
    const double x = centre + r * std::cos(degrees * pi / 180.0);
    const double y = centre + r * std::sin(degrees * pi / 180.0);
    const auto x0 = static_cast<std::int32_t>(std::floor(x));
    const auto y0 = static_cast<std::int32_t>(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    const auto v = [&](std::int32_t i, std::int32_t j) { return static_cast<double>(h[static_cast<std::size_t>(j) * side + i]); };
    return (1 - fy) * ((1 - fx) * v(x0, y0) + fx * v(x0 + 1, y0)) + fy * ((1 - fx) * v(x0, y0 + 1) + fx * v(x0 + 1, y0 + 1));
  };
  double worst = 0.0;
  for (const double r : {6.0, 10.0, 14.0, 18.0}) {
    for (const double degrees : {22.5, 45.0, 67.5}) worst = std::max(worst, std::fabs(at(r, degrees) - at(r, 0.0)));
  }
  EXPECT_LT(worst, 0.002 * peak) << "of a hill " << peak << " high";
  // It has crept: its steepest flank is less steep.
  double steepest = 0.0;
  for (double r = 2.0; r < 40.0; r += 0.5) steepest = std::max(steepest, (at(r - 1.0, 0.0) - at(r + 1.0, 0.0)) / 2.0);
  EXPECT_LT(steepest, 0.95 * 2.0 * drop);
}

// On an eroded map in steady uplift the channels' slope falls with their
// area as real rivers' do: log S against log A on the nodes draining at
// least 100 cells has a slope of -m/n, a concavity between 0.35 and 0.65.
TEST(Erosion, ChannelsHaveTheConcavityOfRivers) {
  HeightGrid h = terrain(129, 129, 100, false);
  // Incision strong enough against the diffusion at this small size to
  // reach the steady state in 800 steps (0.45 after 400, 0.49 after 800).
  ErosionParameters p = with(800, 1e-3);
  p.channelHead = 0.0;  // the stream-power law alone
  p.erodibility = 1e-4;
  erodeField(h, p, 8);
  const Routing r = routeHeights(h, p, 8);
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int count = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    const std::uint32_t below = r.receiver[i];
    if (below == i || r.area[i] < 100) continue;
    const bool straight = i / 129 == below / 129 || i % 129 == below % 129;
    const double slope = (static_cast<double>(h[i]) - h[below]) / (straight ? 10.0 : 10.0 * std::sqrt(2.0));
    if (!(slope > 0)) continue;
    const double x = std::log(r.area[i] * 100.0);
    const double y = std::log(slope);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    ++count;
  }
  ASSERT_GT(count, 50);
  const double concavity = -(count * sxy - sx * sy) / (count * sxx - sx * sx);
  EXPECT_GE(concavity, 0.35);
  EXPECT_LE(concavity, 0.65);
}

// The share law of <morvane/erosion.hpp>, analytically: a 3 x 3 map's
// centre above two of its border outlets, east (1 m down, 1 cell) and
// south-east (2 sqrt 2 m down, sqrt 2 cells), the rest above it. The
// centre's water goes as the slope to the power 1.5: east takes
// 1 / (1 + 2^1.5) of it (the power 1 would give it 1/3, the power 2 1/5).
TEST(Erosion, TheSharesGoAsTheSlopeToThePowerOneAndAHalf) {
  HeightGrid h(3, 3);
  for (float& v : h.samples()) v = 20.0f;
  h[4] = 10.0f;                                            // the centre
  h[5] = 9.0f;                                             // east
  h[8] = static_cast<float>(10.0 - 2.0 * std::sqrt(2.0));  // south-east
  ErosionParameters p;
  p.cellSize = 1.0;
  const std::vector<double> area = mfdDrainageArea(h, p, 1);
  const double east = std::pow((10.0 - 9.0) / 1.0, 1.5);
  const double southEast = std::pow((10.0 - static_cast<double>(h[8])) / std::sqrt(2.0), 1.5);
  EXPECT_NEAR(area[5], 1.0 + east / (east + southEast), 1e-12);
  EXPECT_NEAR(area[8], 1.0 + southEast / (east + southEast), 1e-12);
  EXPECT_EQ(area[4], 1.0);
  for (const std::size_t other : {0u, 1u, 2u, 3u, 6u, 7u}) EXPECT_EQ(area[other], 1.0) << other;
}

// The topology every part reads: a corner's neighbours on a 4 x 3 map,
// pinned and wrapped, in the tie order; a direction and its opposite; the
// index steps off the border; the diagonal's length as std::sqrt gives it.
TEST(GridTopology, NeighboursAsTheMapLies) {
  struct Row {
    bool wrap;
    std::size_t x, y;
    std::array<std::uint32_t, 8> neighbours;  // E, S, W, N, SE, SW, NW, NE
  };
  const Row rows[] = {
      {false, 0, 0, {1, 4, kNoNode, kNoNode, 5, kNoNode, kNoNode, kNoNode}},
      {true, 0, 0, {1, 4, 3, 8, 5, 7, 11, 9}},
      {true, 3, 2, {8, 3, 10, 7, 0, 2, 6, 4}},
      {false, 1, 1, {6, 9, 4, 1, 10, 8, 0, 2}},
  };
  for (const Row& row : rows) {
    const GridTopology grid(4, 3, row.wrap);
    for (int k = 0; k < kDirections; ++k) {
      EXPECT_EQ(grid.neighbour(row.x, row.y, k), row.neighbours[static_cast<std::size_t>(k)])
          << row.x << "," << row.y << " wrap " << row.wrap << " direction " << k;
      const std::size_t i = grid.index(row.x, row.y);
      EXPECT_EQ(grid.neighbour(i, row.x, row.y, k), row.neighbours[static_cast<std::size_t>(k)]);
      if (grid.inner(row.x, row.y)) {
        EXPECT_EQ(static_cast<std::int64_t>(i) + grid.step(k), std::int64_t{row.neighbours[static_cast<std::size_t>(k)]});
      }
      EXPECT_EQ(kNeighbourDx[static_cast<std::size_t>(opposite(k))], -kNeighbourDx[static_cast<std::size_t>(k)]);
      EXPECT_EQ(kNeighbourDy[static_cast<std::size_t>(opposite(k))], -kNeighbourDy[static_cast<std::size_t>(k)]);
    }
  }
  EXPECT_EQ(kDiagonal, std::sqrt(2.0));
  EXPECT_EQ(kDiagonalStep, 1.41421356f);
}

}  // namespace
}  // namespace morvane
