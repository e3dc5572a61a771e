#pragma once
// One generation: the parameters of a run, and the final height field they
// give. The same parameters give the same field, bit for bit, on every
// machine and thread count.

#include <cstdint>
#include <optional>
#include <string>

#include <morvane/height_grid.hpp>

namespace morvane {

// The single-precision value nearest to 0.033.
inline constexpr float kDefaultTimestep = 0x1.0e5604p-5f;

// Every input of a run, with morvane's defaults.
struct GenerationParameters {
  std::string outputFile;  // used by the programs; generateField ignores it
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t iterations = 0;       // solver passes; none when <= 0
  std::optional<std::int32_t> seed;  // absent: the random source keeps its start state (as seed 1)
  float minInitialHeight = -500.0f;
  float maxInitialHeight = 500.0f;
  float viscosity = 100.0f;
  float waveSpeed = 100.0f;
  float timestep = kDefaultTimestep;
  float nodeDistance = 10.0f;
  // A seamless map, periodic in both directions: every node is interior
  // (none is pinned at 0) and draws a random start height, row by row, and
  // the neighbours of an edge node are taken from the opposite edge (the
  // right neighbour of column width - 1 is column 0, the row below
  // height - 1 is row 0), with the same formula and grouping.
  bool wrap = false;
};

// How a generation uses the machine; it never changes a bit of the field.
struct GenerationOptions {
  int threads = 0;  // 0: every CPU this process may run on
};

enum class GenerationStatus {
  success,
  sizeRejected,  // refused before anything was allocated
  outOfMemory,   // the grids could not be allocated
};

// The result of generateField. On success finalGrid() holds the final field;
// the other grid holds the field one pass earlier (the initial field when no
// pass ran) and may be released with releaseSpareGrid(). A wrapped map keeps
// only the final grid: the other one is empty.
struct GeneratedField {
  GenerationStatus status = GenerationStatus::success;
  std::string message;  // why it failed ("map size ... is too large: ..."); empty on success
  GridPair grids;
  int finalIndex = 0;

  bool ok() const { return status == GenerationStatus::success; }
  HeightGrid& finalGrid() { return grids[finalIndex]; }
  const HeightGrid& finalGrid() const { return grids[finalIndex]; }
  void releaseSpareGrid() { grids[1 - finalIndex] = HeightGrid(); }
};

// Seeds the random source, fills the initial field and runs the solver.
// Sizes that are negative or beyond the machine's memory are refused.
GeneratedField generateField(const GenerationParameters& parameters,
                             const GenerationOptions& options = {});

}  // namespace morvane
