// Google Benchmark of the heightmap writers on one solved, normalised map,
// in nodes per second; the sink only counts bytes, so this is encoding alone.
//   morvane-formats-bench --benchmark_filter=png

#include <benchmark/benchmark.h>
#include <morvane/generation.hpp>
#include <morvane/heightmap_writer.hpp>
#include <morvane/normalise.hpp>
#include <morvane/preview.hpp>

#include "base/cpu.hpp"

namespace {

using namespace morvane;

class CountingSink final : public ByteSink {
 public:
  bool write(std::span<const std::byte> bytes) override {
    count += bytes.size();
    return true;
  }
  std::size_t count = 0;
};

// 4096 x 4096 after 200 passes: smooth enough to compress as real maps do.
const HeightGrid& solvedMap() {
  static const HeightGrid map = [] {
    GenerationParameters p;
    p.width = 4096;
    p.height = 4096;
    p.iterations = 200;
    p.seed = 7;
    GeneratedField field = generateField(p);
    normaliseField(field.finalGrid(), 0);
    return std::move(field.finalGrid());
  }();
  return map;
}

// arg: the format; threads as the program uses them.
void Write(benchmark::State& state) {
  const auto format = static_cast<HeightmapFormat>(state.range(0));
  const HeightGrid& map = solvedMap();
  std::size_t bytes = 0;
  for (auto _ : state) {
    CountingSink sink;
    writeHeightmap(sink, map, format, availableCpuCount());
    bytes = sink.count;
  }
  state.SetLabel(std::string(formatName(format)));
  state.counters["nodes/s"] = benchmark::Counter(
      static_cast<double>(map.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(Write)
    ->DenseRange(static_cast<int>(HeightmapFormat::raw8), static_cast<int>(HeightmapFormat::exr))
    ->Unit(benchmark::kMillisecond);

void Preview(benchmark::State& state) {
  const HeightGrid& map = solvedMap();
  for (auto _ : state) {
    CountingSink sink;
    writeRgbPng(sink, renderPreview(map, availableCpuCount()), availableCpuCount());
  }
}
BENCHMARK(Preview)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
