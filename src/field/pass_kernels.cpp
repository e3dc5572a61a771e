/*
 * Lists the kernels this processor can run and maps a kind to its pass and name, with the
 * reference as the fallback.
 */
#include "morvane/field/pass_kernels.hpp"

#include <vector>

#include "morvane/field/cpu_info.hpp"
#include "morvane/field/pass_avx2.hpp"

namespace morvane {

std::span<const KernelKind> availableKernels() {
  static const std::vector<KernelKind> kinds = [] {
    // The reference goes in untested, so bestKernel's back() has an element; avx2, added after it,
    // wins where it runs.
    std::vector<KernelKind> k{KernelKind::reference};
    if (cpuHasAvx2()) k.push_back(KernelKind::avx2);
    return k;
  }();
  return kinds;
}

KernelKind bestKernel() { return availableKernels().back(); }

PassKernel passKernel(KernelKind kind) {
  switch (kind) {
    case KernelKind::avx2:
      return &avx2Pass;
    case KernelKind::reference:
      break;
  }
  return &referencePass;
}

std::string_view kernelName(KernelKind kind) {
  return kind == KernelKind::avx2 ? "avx2" : "reference";
}

}  // namespace morvane
