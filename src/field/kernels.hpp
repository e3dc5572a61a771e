#pragma once
// The pass kernels, one table row each, and the choice between them at run
// time, so one binary runs on every x86-64 and uses AVX2 where the processor
// has it. Every kernel gives the bits of referencePass for every node.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "field/reference_solver.hpp"

namespace morvane {

enum class KernelKind { reference, avx2 };

struct Kernel {
  KernelKind kind;
  std::string_view name;
  bool (*runsHere)();  // does this processor have what the kernel needs
  PassKernel pass;
};

// Every kernel of the build, the reference first and the fastest last.
std::span<const Kernel> kernelTable();

// Kernels this processor can run, in table order.
std::span<const KernelKind> availableKernels();

// The fastest available kernel.
KernelKind bestKernel();

const Kernel& kernel(KernelKind kind);
PassKernel passKernel(KernelKind kind);
std::string_view kernelName(KernelKind kind);

// The environment variable that forces a kernel, for tests and benchmarks.
inline constexpr const char* kKernelVariable = "MORVANE_KERNEL";

// The kernel a run uses when MORVANE_KERNEL holds `forced` (null: not set,
// the best kernel), or why it cannot: an unknown name, or a kernel this
// processor cannot run. A typo must fail, not quietly test another kernel.
std::variant<KernelKind, std::string> chooseKernel(const char* forced);

}  // namespace morvane
