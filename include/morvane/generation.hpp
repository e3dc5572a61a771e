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

// The Laplacian of the passes.
enum class Stencil {
  // The plain field's: the sum of the four neighbours, less four times the node.
  fourNeighbours,
  // Every octave of a stacked map, and every map with a grain: 3/5 of that
  // and 1/5 of the same over the four diagonal neighbours. At features of a
  // few nodes the four-neighbour scheme damps the grid's diagonals faster
  // than its axes (its eigenvalue along a diagonal is 11 % above the axis's
  // at a wavelength of 4 nodes, 60 % at 2), and the finest octaves show it
  // as a texture along the axes. These weights keep the eigenvalue within
  // 1 % of the axis's at 4 to 8 nodes and 9 % at 2 (1/3 of the diagonals
  // would at the longest wavelengths alone, as the textbook nine-point
  // stencil does). A grain adds its anisotropic part (field/wave_coefficients).
  nineNeighbours,
};

// Features drawn out along a direction: the passes smooth 1 + s times as
// fast along it and 1 - s times across it, s = kGrainAnisotropy x strength,
// so that features are up to sqrt(1.4 / 0.6), about 1.5, times as long
// along it. `angle` in degrees anticlockwise from the map's x axis as the
// map is drawn, its first row at the top; `strength` from 0 (none) to 1.
struct Grain {
  double angle = 0.0;
  double strength = 0.0;
};

// The largest s: every weight of the stencil stays at or above 0 up to it,
// so a grained pass is as stable as a plain one.
inline constexpr double kGrainAnisotropy = 0.4;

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
  Stencil stencil = Stencil::fourNeighbours;
  Grain grain;  // with the nine-neighbour stencil only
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
