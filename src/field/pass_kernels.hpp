#pragma once
// The available pass kernels and the choice between them at run time, so one
// binary runs on every x86-64 and uses AVX2 where the processor has it.
// Every kernel gives the bits of referencePass for every node.

#include <span>
#include <string_view>

#include "morvane/field/solver.hpp"

namespace morvane {

enum class KernelKind { reference, avx2 };

// Kernels this processor can run, the reference first.
std::span<const KernelKind> availableKernels();

// The fastest available kernel.
KernelKind bestKernel();

PassKernel passKernel(KernelKind kind);
std::string_view kernelName(KernelKind kind);

}  // namespace morvane
