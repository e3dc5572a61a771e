// Fuzzes a whole generation on small grids. The first bytes choose the size,
// the pass count, the thread count, the tile geometry, the kernel (among
// those this processor runs) and whether the map wraps; the rest, split at
// line feeds, are the texts of the optional arguments (seed, heights and
// simulation parameters), converted as on the command line. The straightforward
// program and the fast solver on several threads must agree: the same
// outcome, a final field with the same bits, the same bytes, and
// width x height of them.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <morvane/generation.hpp>

#include "app/command_line.hpp"
#include "driver/generation.hpp"
#include "field/kernels.hpp"
#include "raw8.hpp"

namespace {

constexpr std::size_t kControlBytes = 8;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// All not-a-numbers are one value: which one an operation returns depends on
// operand order in the machine code and never reaches the output.
std::uint32_t canonicalBits(float v) {
  return std::isnan(v) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kControlBytes) return 0;
  const int width = data[0] % 43 - 2;  // -2 .. 40: negative sizes are refused
  const int height = data[1] % 43 - 2;
  const int iterations = data[2] % 43 - 2;
  const int threads = 2 + data[3] % 3;
  morvane::SolverOptions solver;
  solver.threads = threads;
  const auto kernels = morvane::availableKernels();
  solver.kernel = kernels[(data[7] & 0x7Fu) % kernels.size()];
  const bool wrap = (data[7] & 0x80u) != 0;
  // 0: the solver's own choice
  solver.geometry = {data[4] % 13, data[5] % 13, data[6] % 6};

  std::vector<std::string> texts{"out", std::to_string(width), std::to_string(height),
                                 std::to_string(iterations)};
  std::string_view rest(reinterpret_cast<const char*>(data + kControlBytes), size - kControlBytes);
  while (!rest.empty() && texts.size() < 11) {
    const std::size_t end = rest.find('\n');
    texts.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  const std::vector<std::string_view> arguments(texts.begin(), texts.end());
  auto parameters = morvane::parseCommandLine(arguments);
  if (!parameters) fail("four arguments were not accepted");
  parameters->wrap = wrap;

  morvane::GeneratedField plain =
      morvane::generateField(*parameters, morvane::straightforwardExecutionOptions());
  morvane::ExecutionOptions fastOptions;
  fastOptions.solver = solver;
  morvane::GeneratedField fast = morvane::generateField(*parameters, fastOptions);

  if (plain.status != fast.status || plain.message != fast.message) fail("outcomes differ");
  if (!plain.ok()) {
    if (width >= 0 && height >= 0) fail("a small map was refused");
    return 0;
  }
  if (plain.finalIndex != fast.finalIndex) fail("final grid indices differ");
  morvane::HeightGrid& a = plain.finalGrid();
  morvane::HeightGrid& b = fast.finalGrid();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (canonicalBits(a[i]) != canonicalBits(b[i])) fail("final fields differ");
  }
  const std::vector<std::uint8_t> bytesA = morvane::testing::exportRaw8(a, 1);
  const std::vector<std::uint8_t> bytesB = morvane::testing::exportRaw8(b, threads);
  const std::size_t expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (bytesA.size() != expected || bytesB.size() != expected) {
    fail("output is not width x height bytes");
  }
  if (bytesA != bytesB) fail("bytes differ");
  return 0;
}
