#include "field/grid_memory.hpp"

#include <cstdint>
#include <memory>

#include "base/memory.hpp"

namespace morvane {

SampleArray allocateSamples(std::size_t count) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (count < kHugePage / sizeof(float)) return SampleArray(std::make_unique_for_overwrite<float[]>(count));
  // One huge page more than asked for, of which only the samples are ever
  // touched: the space before them costs address space, not memory.
  auto block = std::make_unique_for_overwrite<float[]>(count + kHugePage / sizeof(float));
  const auto address = reinterpret_cast<std::uintptr_t>(block.get());
  const std::size_t offset = (kHugePage - address % kHugePage) % kHugePage / sizeof(float);
  SampleArray samples(block.release() + offset, SampleDelete(offset));
  adviseHugePages(samples.get(), count * sizeof(float));
  return samples;
}

}  // namespace morvane
