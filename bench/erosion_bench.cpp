// One erosion step, side by side: the straightforward reference on one
// core against the fast path on 1 and on every core, on a solved map
// spread over 0..1000 m (the terrain the stage is made for).
//   build/mpi/morvane-erosion-bench --benchmark_filter=2049
// Names: Reference/SIDE, Fast/SIDE/THREADS (0: every CPU; 4097 on every
// CPU alone), Noise/SIDE (every CPU, on uniform noise); each iteration four
// steps, ns_per_node per step.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

#include <morvane/erosion.hpp>
#include <morvane/generation.hpp>
#include <morvane/normalise.hpp>

#include "base/cpu.hpp"
#include "erosion/pipeline.hpp"

namespace {

using namespace morvane;

constexpr int kSteps = 4;

// The 1025² recipe's look at each size: passes (side / 1025)² x 2000; or,
// with `noise`, the start field itself (no pass): uniform noise, a pit at
// about every ninth node, the basins' joining at its hardest.
const HeightGrid& terrain(std::int32_t side, bool noise = false) {
  static std::map<std::pair<std::int32_t, bool>, HeightGrid> made;
  auto at = made.find({side, noise});
  if (at == made.end()) {
    GenerationParameters p;
    p.width = side;
    p.height = side;
    p.iterations = noise ? 0 : static_cast<std::int32_t>(2000.0 * side / 1025.0 * side / 1025.0);
    p.seed = 7;
    p.viscosity = 10.0f;
    GeneratedField field = generateField(p, {availableCpuCount()});
    HeightGrid h = std::move(field.finalGrid());
    normaliseField(h, availableCpuCount());
    for (float& v : h.samples()) v *= 1000.0f;
    at = made.emplace(std::pair{side, noise}, std::move(h)).first;
  }
  return at->second;
}

HeightGrid copyOf(const HeightGrid& h) {
  HeightGrid c(h.width(), h.height());
  std::memcpy(c.data(), h.data(), h.size() * sizeof(float));
  return c;
}

// Four steps of `erode` on a fresh copy of the map, timed alone and told
// per step (a run's later steps split the trees that were large in the step
// before among the threads; the first has none to go by).
// range(0) the side, and the last range the routing: 0 d8, 1 mfd, 2 mfd
// with deposition (G = 1, as the guide's recipe).
template <typename Erode>
void step(benchmark::State& state, const Erode& erode, std::int64_t routing, bool noise = false) {
  const HeightGrid& start = terrain(static_cast<std::int32_t>(state.range(0)), noise);
  // Each routing's defaults, as the programs erode.
  ErosionParameters p = erosionDefaults(routing == 0 ? FlowRouting::d8 : FlowRouting::mfd);
  p.steps = kSteps;
  if (routing == 2) p.deposition = 1.0;
  for (auto _ : state) {
    state.PauseTiming();
    HeightGrid h = copyOf(start);
    state.ResumeTiming();
    erode(h, p);
    benchmark::DoNotOptimize(h.data());
  }
  state.counters["ns_per_node"] = benchmark::Counter(static_cast<double>(start.size()) * kSteps,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void Reference(benchmark::State& state) {
  step(state, [](HeightGrid& h, const ErosionParameters& p) { erodeFieldReference(h, p); }, state.range(1));
}

void Fast(benchmark::State& state) {
  const int threads = state.range(1) == 0 ? availableCpuCount() : static_cast<int>(state.range(1));
  step(state, [threads](HeightGrid& h, const ErosionParameters& p) { erodeField(h, p, threads); },
       state.range(2));
}

// The fast path on every core on uniform noise.
void Noise(benchmark::State& state) {
  step(state, [](HeightGrid& h, const ErosionParameters& p) { erodeField(h, p, availableCpuCount()); },
       state.range(1), true);
}

// Each size with d8 (0) and with multiple-flow routing (1); on every CPU
// at 2049², multiple-flow routing with deposition (2).
BENCHMARK(Reference)
    ->ArgsProduct({{513, 1025, 2049}, {0, 1}})
    ->ArgNames({"side", "mfd"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Noise)
    ->ArgsProduct({{1025, 2049}, {0, 1}})
    ->ArgNames({"side", "mfd"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Fast)
    ->ArgsProduct({{513, 1025, 2049}, {1, 0}, {0, 1}})
    ->Args({2049, 0, 2})
    ->Args({4097, 0, 0})
    ->Args({4097, 0, 1})
    ->ArgNames({"side", "threads", "mfd"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
