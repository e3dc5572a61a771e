// Google Benchmark of the solver alone: the reference kernel against the
// fast path, by thread count and tile geometry, in node updates per second.
//   morvane-solver-bench --benchmark_filter=...

#include <benchmark/benchmark.h>
#include <morvane/generation.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "base/cpu.hpp"
#include "field/initial_field.hpp"
#include "field/kernels.hpp"
#include "field/reference_solver.hpp"
#include "field/tiled_solver.hpp"
#include "field/wrapped_solver.hpp"

namespace {

using namespace morvane;

GridPair field(std::int32_t size) {
  RandomSource r;
  return makeInitialField({size, size, -500.0f, 500.0f}, r, availableCpuCount());
}

const WaveCoefficients kWeights = computeWaveCoefficients(100.0f, 100.0f, kDefaultTimestep, 10.0f);

void setUpdates(benchmark::State& state, std::int32_t size, std::int32_t passes) {
  state.counters["updates/s"] = benchmark::Counter(
      static_cast<double>(size - 2) * (size - 2) * passes * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// args: size, passes
void Reference(benchmark::State& state) {
  const auto size = static_cast<std::int32_t>(state.range(0));
  const auto passes = static_cast<std::int32_t>(state.range(1));
  GridPair g = field(size);
  for (auto _ : state) benchmark::DoNotOptimize(solveReference(g, passes, kWeights));
  setUpdates(state, size, passes);
}

// args: size, passes, threads (0: all), tile width, tile height, passes per block (0: chosen)
void Fast(benchmark::State& state) {
  const auto size = static_cast<std::int32_t>(state.range(0));
  const auto passes = static_cast<std::int32_t>(state.range(1));
  SolverOptions o = defaultSolverOptions();
  const auto kernel = chooseKernel(std::getenv(kKernelVariable));
  if (const auto* error = std::get_if<std::string>(&kernel)) {
    state.SkipWithError(error->c_str());
    return;
  }
  o.kernel = std::get<KernelKind>(kernel);
  if (state.range(2) > 0) o.threads = static_cast<int>(state.range(2));
  o.geometry = {static_cast<std::int32_t>(state.range(3)), static_cast<std::int32_t>(state.range(4)),
                static_cast<std::int32_t>(state.range(5))};
  GridPair g = field(size);
  for (auto _ : state) benchmark::DoNotOptimize(solve(g, passes, kWeights, o));
  setUpdates(state, size, passes);
}

BENCHMARK(Reference)->Args({256, 400})->Args({1024, 25})->Args({4096, 4})->Unit(benchmark::kMillisecond);
BENCHMARK(Fast)
    ->Args({256, 400, 1, 0, 0, 0})
    ->Args({1024, 250, 0, 0, 0, 0})
    ->Args({1024, 250, 1, 0, 0, 0})
    ->Args({1024, 250, 1, 128, 64, 16})
    ->Args({1024, 250, 2, 128, 64, 16})
    ->Args({1024, 250, 4, 0, 0, 0})
    ->Args({1024, 250, 8, 0, 0, 0})
    ->Args({1024, 250, 0, 128, 32, 8})
    ->Args({1024, 250, 0, 256, 32, 16})
    ->Args({1024, 250, 0, 512, 32, 16})
    ->Args({1024, 250, 0, 1024, 16, 8})
    ->Args({1024, 250, 0, 128, 64, 32})
    ->Args({4096, 64, 0, 0, 0, 0})
    ->Args({4096, 64, 0, 128, 32, 8})
    ->Args({4096, 64, 0, 256, 32, 8})
    ->Args({4096, 64, 0, 256, 64, 8})
    ->Args({1024, 250, 0, 128, 32, 12})
    ->Args({1024, 250, 0, 64, 32, 8})
    ->Args({256, 400, 1, 256, 64, 8})
    ->Args({256, 400, 1, 256, 32, 8})
    ->Args({4096, 64, 0, 512, 64, 32})
    ->Args({4096, 64, 0, 256, 128, 32})
    ->Args({8192, 8, 0, 0, 0, 0})
    // The tile shapes the plan chooses between on small maps: at 1024 x
    // 1024 on every thread 256 x 16 (its choice) against 64 x 64 and 128 x
    // 16; on one thread one row of 256 x 64 against 64 x 64.
    ->Args({1024, 250, 0, 256, 16, 8})
    ->Args({1024, 250, 0, 64, 64, 8})
    ->Args({1024, 250, 0, 128, 16, 8})
    ->Args({256, 400, 1, 64, 64, 8})
    ->Args({2048, 100, 0, 0, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Pinned against wrapped borders on the same size, passes and threads, each
// a whole solve from its start field (the wrapped solver fills its own
// banded grids): args size, passes, threads (0: all).
SolverOptions benchOptions(const benchmark::State& state) {
  SolverOptions o = defaultSolverOptions();
  const auto kernel = chooseKernel(std::getenv(kKernelVariable));
  if (std::holds_alternative<KernelKind>(kernel)) o.kernel = std::get<KernelKind>(kernel);
  if (state.range(2) > 0) o.threads = static_cast<int>(state.range(2));
  return o;
}

void PinnedField(benchmark::State& state) {
  const auto size = static_cast<std::int32_t>(state.range(0));
  const auto passes = static_cast<std::int32_t>(state.range(1));
  const SolverOptions o = benchOptions(state);
  for (auto _ : state) {
    RandomSource r;
    GridPair g = makeInitialField({size, size, -500.0f, 500.0f}, r, o.threads);
    benchmark::DoNotOptimize(solve(g, passes, kWeights, o));
  }
  setUpdates(state, size, passes);
}

void WrappedField(benchmark::State& state) {
  const auto size = static_cast<std::int32_t>(state.range(0));
  const auto passes = static_cast<std::int32_t>(state.range(1));
  const SolverOptions o = benchOptions(state);
  for (auto _ : state) {
    RandomSource r;
    benchmark::DoNotOptimize(solveWrappedField({size, size, -500.0f, 500.0f, true}, r, passes, kWeights, o));
  }
  setUpdates(state, size, passes);
}

// Registered in pairs, so that the two of a pair run next to each other;
// --benchmark_enable_random_interleaving and repetitions even out the load
// of a shared machine.
const int kBorderPairs = [] {
  const std::int64_t args[][3] = {
      {1024, 250, 0}, {1024, 2000, 0}, {4096, 64, 0}, {4096, 512, 0}, {1024, 250, 1}, {4096, 64, 1}};
  for (const auto& a : args) {
    for (const auto& [name, function] : {std::pair{"PinnedField", &PinnedField},
                                         std::pair{"WrappedField", &WrappedField}}) {
      benchmark::RegisterBenchmark(name, function)
          ->Args({a[0], a[1], a[2]})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
