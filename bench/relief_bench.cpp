// Relief at every scale: a map of octaves against the single wave field of
// the same feature size, whole generations on every CPU. Args: the side,
// the feature size, the octaves (1: the single field, by the passes the
// feature-size rule picks).
//
//   build/release/morvane-relief-bench --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <variant>

#include "driver/execution.hpp"
#include "driver/feature_size.hpp"
#include "driver/octaves.hpp"

namespace morvane {
namespace {

void Relief(benchmark::State& state) {
  GenerationParameters p;
  p.width = static_cast<std::int32_t>(state.range(0));
  p.height = p.width;
  p.seed = 7;
  p.viscosity = 10.0f;
  const double length = static_cast<double>(state.range(1));
  const auto passes = passesForFeatureSize(length, p);
  if (const auto* problem = std::get_if<std::string>(&passes)) {
    state.SkipWithError(problem->c_str());
    return;
  }
  p.iterations = std::get<std::int32_t>(passes);
  const Octaves octaves{static_cast<std::int32_t>(state.range(2)), kDefaultRoughness, length, false};
  const ExecutionOptions execution = defaultExecutionOptions();
  for (auto _ : state) {
    EdgedField field = generateOctaves(p, EdgeMode::pinned, 0, octaves, execution);
    benchmark::DoNotOptimize(field.heights.data());
  }
}

BENCHMARK(Relief)
    ->Args({2049, 256, 1})
    ->Args({2049, 256, 8})
    ->Args({4097, 512, 8})
    ->Args({4097, 512, 9})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace morvane

BENCHMARK_MAIN();
