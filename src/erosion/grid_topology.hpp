#pragma once
// The map's nodes as the erosion walks them: the eight directions in the
// order ties are broken by, their index steps and lengths, the opposite
// direction, a node's neighbour (across the seams of a wrapped map), and
// the split of a band of rows into the nodes on the border and the runs
// off it, where every neighbour is one step of the index away. Every part
// of the erosion reads these, the fast paths' widened loops (through
// forEachDirection and stepOf) as well as the references.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace morvane {

// No node: a neighbour beyond a border that does not wrap.
inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

// The eight directions in the order ties are broken by: E, S, W, N (the
// straight ones), then SE, SW, NW, NE.
inline constexpr int kDirections = 8;
inline constexpr std::array<int, kDirections> kNeighbourDx{1, 0, -1, 0, 1, -1, -1, 1};
inline constexpr std::array<int, kDirections> kNeighbourDy{0, 1, 0, -1, 1, 1, -1, -1};
constexpr bool isDiagonal(int k) { return k >= 4; }
// From the neighbour in direction k, a node lies the opposite way.
constexpr int opposite(int k) { return k ^ 2; }

// A diagonal's length in cells: sqrt(2), correctly rounded (the double
// std::sqrt(2.0) gives), and as a float for the lengths of ways.
inline constexpr double kDiagonal = 1.4142135623730951;
inline constexpr float kDiagonalStep = static_cast<float>(kDiagonal);

// The index step to the neighbour in direction k on a map `width` across.
constexpr std::int64_t stepOf(int k, std::int64_t width) {
  return std::int64_t{kNeighbourDy[static_cast<std::size_t>(k)]} * width + kNeighbourDx[static_cast<std::size_t>(k)];
}

// f(std::integral_constant<int, k>{}) for each direction k in order,
// unrolled, so that a loop over a row's nodes that calls it is one the
// compiler widens (each direction's step then a constant of the loop).
template <typename F>
constexpr void forEachDirection(const F& f) {
  [&]<int... K>(std::integer_sequence<int, K...>) {
    (f(std::integral_constant<int, K>{}), ...);
  }(std::make_integer_sequence<int, kDirections>{});
}

struct GridTopology {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool wrap = false;                         // neighbours across the seams
  std::array<std::int64_t, kDirections> steps{};  // each direction's index step

  GridTopology() = default;
  GridTopology(std::int32_t w, std::int32_t h, bool wraps) { setShape(w, h, wraps); }
  void setShape(std::int32_t w, std::int32_t h, bool wraps) {
    width = w;
    height = h;
    wrap = wraps;
    for (int k = 0; k < kDirections; ++k) steps[static_cast<std::size_t>(k)] = stepOf(k, width);
  }

  std::size_t index(std::size_t x, std::size_t y) const { return y * static_cast<std::size_t>(width) + x; }
  // Whether (x, y) lies off the first and last rows and columns, where
  // every neighbour is one step of the index away.
  bool inner(std::size_t x, std::size_t y) const {
    return x > 0 && y > 0 && x + 1 < static_cast<std::size_t>(width) && y + 1 < static_cast<std::size_t>(height);
  }
  bool onBorder(std::size_t x, std::size_t y) const { return !inner(x, y); }
  std::int64_t step(int k) const { return steps[static_cast<std::size_t>(k)]; }

  // The neighbour of (x, y) in direction k, or kNoNode beyond a border
  // that does not wrap.
  std::uint32_t neighbour(std::size_t x, std::size_t y, int k) const {
    std::int64_t nx = static_cast<std::int64_t>(x) + kNeighbourDx[static_cast<std::size_t>(k)];
    std::int64_t ny = static_cast<std::int64_t>(y) + kNeighbourDy[static_cast<std::size_t>(k)];
    if (wrap) {
      nx = nx < 0 ? width - 1 : nx == width ? 0 : nx;
      ny = ny < 0 ? height - 1 : ny == height ? 0 : ny;
    } else if (nx < 0 || ny < 0 || nx >= width || ny >= height) {
      return kNoNode;
    }
    return static_cast<std::uint32_t>(ny * width + nx);
  }
  // The same for node i at (x, y): off the border a step of the index;
  // `isInner` is inner(x, y), for a loop that asks it once a node.
  std::uint32_t neighbour(std::size_t i, std::size_t x, std::size_t y, int k, bool isInner) const {
    if (isInner) return static_cast<std::uint32_t>(static_cast<std::int64_t>(i) + step(k));
    return neighbour(x, y, k);
  }
  std::uint32_t neighbour(std::size_t i, std::size_t x, std::size_t y, int k) const {
    return neighbour(i, x, y, k, inner(x, y));
  }
};

// For the rows [begin, end) of a map `width` nodes across and `rows` high:
// border(i) for each node of those rows on the border, and inner(first,
// last) for each row's nodes off it, [first, last).
template <typename Border, typename Inner>
void forRowParts(std::size_t width, std::size_t rows, std::size_t begin, std::size_t end, const Border& border,
                 const Inner& inner) {
  for (std::size_t y = begin; y < end; ++y) {
    if (y == 0 || y + 1 == rows || width < 3) {
      for (std::size_t i = y * width; i < (y + 1) * width; ++i) border(i);
      continue;
    }
    border(y * width);
    inner(y * width + 1, y * width + width - 1);
    border(y * width + width - 1);
  }
}

}  // namespace morvane
