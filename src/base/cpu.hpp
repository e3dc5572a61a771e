#pragma once
// What the processor and the process may use: the CPUs in this process's
// affinity mask (so `taskset` limits Morvane) and the instruction sets the
// kernels can be chosen by at run time.

namespace morvane {

// Number of CPUs this process may run on; at least 1.
int availableCpuCount();

// `requested` when it is positive, otherwise availableCpuCount().
int threadsOrAll(int requested);

// True when the processor and the operating system support AVX2 and FMA,
// which the AVX2 kernel uses.
bool cpuHasAvx2AndFma();

}  // namespace morvane
