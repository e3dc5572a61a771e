#pragma once
// The kernels, one table row each, and the choice between them at run time,
// so one binary runs on every x86-64 and uses AVX2 where the processor has
// it. A kernel is a pass and a start-field fill; every kernel gives the bits
// of referencePass and referenceFill for every node.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "field/random_source.hpp"
#include "field/reference_solver.hpp"

namespace morvane {

enum class KernelKind { reference, avx2 };

// Writes the start heights of `count` nodes side by side, heightOf[draw] of
// the generator's next `count` draws one after another, into row0 and row1
// alike; `random` is left after the last of them. heightOf holds the height
// of each of the 32768 draws.
using FillKernel = void (*)(float* row0, float* row1, std::int32_t count, RandomSource& random,
                            const float* heightOf);

// The straightforward fill: one draw, one lookup, two stores.
void referenceFill(float* row0, float* row1, std::int32_t count, RandomSource& random, const float* heightOf);

struct Kernel {
  KernelKind kind;
  std::string_view name;
  bool (*runsHere)();  // does this processor have what the kernel needs
  PassKernel pass;
  FillKernel fill;
};

// Every kernel of the build, the reference first and the fastest last.
std::span<const Kernel> kernelTable();

// Kernels this processor can run, in table order.
std::span<const KernelKind> availableKernels();

// The fastest available kernel.
KernelKind bestKernel();

const Kernel& kernel(KernelKind kind);
PassKernel passKernel(KernelKind kind);
FillKernel fillKernel(KernelKind kind);
std::string_view kernelName(KernelKind kind);

// The environment variable that forces a kernel, for tests and benchmarks.
inline constexpr const char* kKernelVariable = "MORVANE_KERNEL";

// The kernel a run uses when MORVANE_KERNEL holds `forced` (null: not set,
// the best kernel), or why it cannot: an unknown name, or a kernel this
// processor cannot run. A typo must fail, not quietly test another kernel.
std::variant<KernelKind, std::string> chooseKernel(const char* forced);

}  // namespace morvane
