/*
 * Keeps the kernels in one constant table and answers the lookups and the choice between them from
 * it. Each row ties a pass and a fill to a test of the processor. Lookups by kind do not repeat
 * that test, so a kind should come from availableKernels, bestKernel or chooseKernel before its
 * functions are called.
 */
#include "field/kernels.hpp"

#include <array>
#include <vector>

#include "base/cpu.hpp"

namespace morvane {

// pass_avx2.cpp; call only where cpuHasAvx2AndFma().
void avx2Pass(const float* current, float* previous, std::int32_t width, std::int32_t firstRow,
              std::int32_t endRow, std::int32_t firstColumn, std::int32_t endColumn,
              const WaveCoefficients& weights);
// fill_avx2.cpp; likewise.
void avx2Fill(float* row0, float* row1, std::int32_t count, RandomSource& random, const float* heightOf);

namespace {

bool always() { return true; }

// The order carries meaning: bestKernel takes the last row that runs here, and kernel() falls back
// on the first.
constexpr std::array<Kernel, 2> kKernels{{
    {KernelKind::reference, "reference", &always, &referencePass, &referenceFill},
    {KernelKind::avx2, "avx2", &cpuHasAvx2AndFma, &avx2Pass, &avx2Fill},
}};

std::string namesOfAll() {
  std::string names;
  for (const Kernel& k : kKernels) {
    if (!names.empty()) names += ", ";
    names += k.name;
  }
  return names;
}

}  // namespace

std::span<const Kernel> kernelTable() { return kKernels; }

std::span<const KernelKind> availableKernels() {
  // The processor is asked once, at the first call; the vector is static, so the returned span
  // stays valid afterwards.
  static const std::vector<KernelKind> kinds = [] {
    std::vector<KernelKind> k;
    for (const Kernel& entry : kKernels) {
      if (entry.runsHere()) k.push_back(entry.kind);
    }
    return k;
  }();
  return kinds;
}

// back() has an element to return, since the reference row's test is always true.
KernelKind bestKernel() { return availableKernels().back(); }

const Kernel& kernel(KernelKind kind) {
  for (const Kernel& k : kKernels) {
    if (k.kind == kind) return k;
  }
  return kKernels[0];
}

PassKernel passKernel(KernelKind kind) { return kernel(kind).pass; }

FillKernel fillKernel(KernelKind kind) { return kernel(kind).fill; }

std::string_view kernelName(KernelKind kind) { return kernel(kind).name; }

std::variant<KernelKind, std::string> chooseKernel(const char* forced) {
  if (forced == nullptr) return bestKernel();
  const std::string_view name(forced);
  for (const Kernel& k : kKernels) {
    if (k.name != name) continue;
    if (!k.runsHere()) {
      return std::string(kKernelVariable) + "=" + std::string(name) +
             ": this processor cannot run the " + std::string(name) + " kernel";
    }
    return k.kind;
  }
  return std::string(kKernelVariable) + "=" + std::string(name) + ": no such kernel (" +
         namesOfAll() + ")";
}

}  // namespace morvane
