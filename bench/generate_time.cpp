// The C++ side of bench/python_speed.py: the library's generation and the
// write of one format, timed in this process, one line per repeat:
//   generate SECONDS
//   write SECONDS
// Usage: morvane-generate-time WIDTH HEIGHT PASSES VISCOSITY REPEATS FILE
// (FILE's extension names the format; it is normalised first, as
// morvane-gen and morvane.write do).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <morvane/generation.hpp>
#include <morvane/heightmap_writer.hpp>
#include <morvane/normalise.hpp>

#include "base/cpu.hpp"
#include "export/formats.hpp"
#include "files/output_file.hpp"

int main(int argc, char** argv) {
  using namespace morvane;
  using Clock = std::chrono::steady_clock;
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT PASSES VISCOSITY REPEATS FILE\n", argv[0]);
    return 2;
  }
  GenerationParameters p;
  p.width = std::atoi(argv[1]);
  p.height = std::atoi(argv[2]);
  p.iterations = std::atoi(argv[3]);
  p.viscosity = std::strtof(argv[4], nullptr);
  p.seed = 7;
  const int repeats = std::atoi(argv[5]);
  const std::string file = argv[6];
  const auto format = formatFromExtension(file);
  if (!format) return 2;
  const int threads = availableCpuCount();
  for (int r = 0; r < repeats; ++r) {
    const auto start = Clock::now();
    GeneratedField field = generateField(p, {threads});
    const auto solved = Clock::now();
    if (!field.ok()) return 1;
    HeightGrid heights = std::move(field.finalGrid());
    const auto written = Clock::now();
    normaliseField(heights, threads);
    const WriteResult result =
        writeFile(file, [&](ByteSink& sink) { return writeHeightmap(sink, heights, *format, threads); });
    const auto end = Clock::now();
    if (result.status != WriteStatus::written) return 1;
    std::printf("generate %.6f\nwrite %.6f\n", std::chrono::duration<double>(solved - start).count(),
                std::chrono::duration<double>(end - written).count());
  }
  return 0;
}
