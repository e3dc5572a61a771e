#pragma once
// HeightGrid: width x height single-precision heights, row by row, the sample
// of column x and row y at index y * width + x. GridPair: the two grids the
// solver alternates between (current heights and heights one step earlier).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace morvane {

// Number of nodes of a width x height grid; 0 when either side is 0 or negative.
// Sizes are validated by the caller before anything is allocated.
std::size_t nodeCount(std::int32_t width, std::int32_t height);

// Deletes a grid's samples, which may start inside their allocation: large
// grids start on a 2 MiB boundary so that the system can give them whole
// huge pages. Samples allocated with new float[] convert to it.
struct SampleDelete {
  std::size_t offset = 0;  // floats between the allocation's start and the first sample

  SampleDelete() = default;
  SampleDelete(std::default_delete<float[]>) {}  // NOLINT: converts like the default deleter
  explicit SampleDelete(std::size_t floatsBefore) : offset(floatsBefore) {}
  void operator()(float* samples) const noexcept { delete[] (samples - offset); }
};
using SampleArray = std::unique_ptr<float[], SampleDelete>;

class HeightGrid {
 public:
  HeightGrid() = default;
  // Allocates without initialising the samples; throws std::bad_alloc.
  HeightGrid(std::int32_t width, std::int32_t height);
  // Takes over `samples`, which must hold at least width x height values.
  HeightGrid(std::int32_t width, std::int32_t height, SampleArray samples);

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::size_t size() const { return size_; }
  float* data() { return samples_.get(); }
  const float* data() const { return samples_.get(); }
  float& operator[](std::size_t i) { return samples_[i]; }
  float operator[](std::size_t i) const { return samples_[i]; }
  std::span<float> samples() { return {samples_.get(), size_}; }
  std::span<const float> samples() const { return {samples_.get(), size_}; }

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::size_t size_ = 0;
  SampleArray samples_;
};

struct GridPair {
  HeightGrid grids[2];

  HeightGrid& operator[](int k) { return grids[k]; }
  const HeightGrid& operator[](int k) const { return grids[k]; }
  std::int32_t width() const { return grids[0].width(); }
  std::int32_t height() const { return grids[0].height(); }
};

// Allocates both grids of a pair, grid 0 first; throws std::bad_alloc.
GridPair allocateGridPair(std::int32_t width, std::int32_t height);

}  // namespace morvane
