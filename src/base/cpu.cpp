#include "base/cpu.hpp"

#include <sched.h>

#include <thread>

namespace morvane {

int availableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

int threadsOrAll(int requested) { return requested > 0 ? requested : availableCpuCount(); }

bool cpuHasAvx2AndFma() {
#if defined(__x86_64__) || defined(__i386__)
  // Also checks that the OS saves the YMM state (OSXSAVE/XGETBV). Every
  // processor with AVX2 so far has FMA too, but a virtual machine may hide it.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace morvane
