// morvane-speed: times the straightforward program and the fast path side by
// side, in one run, on the workloads the fast path is built for, and prints
// node updates per second and their ratio. Each workload is a whole
// generation (initial field, solver, export to a file), the best of a few
// repetitions, alternating the two paths so both see the same machine load.
//
//   morvane-speed [--repeat N] [--quick] [--dir DIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/run.hpp"
#include "field/cpu_info.hpp"

namespace {

struct Workload {
  std::int32_t size;
  std::int32_t passes;
  bool allCores;
};

double seconds(const morvane::GenerationParameters& p, const morvane::ExecutionOptions& e) {
  const auto start = std::chrono::steady_clock::now();
  const morvane::RunOutcome outcome = morvane::runGeneration(p, e);
  const auto stop = std::chrono::steady_clock::now();
  if (outcome.status != morvane::RunStatus::success) {
    std::fprintf(stderr, "%s", morvane::outcomeMessage(outcome, p).c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(stop - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  bool quick = false;
  std::string dir = "/tmp";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: morvane-speed [--repeat N] [--quick] [--dir DIR]\n");
      return 2;
    }
  }
  std::vector<Workload> workloads = {
      {256, 4000, false}, {1024, 250, true}, {4096, 64, true}, {8192, 8, true}};
  if (quick) workloads = {{256, 400, false}, {1024, 25, true}, {2048, 16, true}};

  const int cpus = morvane::availableCpuCount();
  std::printf("CPUs available: %d; fast kernel: %s\n", cpus,
              std::string(morvane::kernelName(morvane::bestKernel())).c_str());
  std::printf("%-22s %5s %16s %16s %8s\n", "workload", "cores", "reference upd/s", "fast upd/s",
              "ratio");
  for (const Workload& w : workloads) {
    morvane::GenerationParameters p;
    p.outputFile = dir + "/morvane-speed.raw";
    p.width = w.size;
    p.height = w.size;
    p.iterations = w.passes;
    p.seed = 7;
    morvane::ExecutionOptions fast = morvane::defaultExecutionOptions();
    if (!w.allCores) {
      fast.threads = 1;
      fast.solver.threads = 1;
    }
    const morvane::ExecutionOptions reference = morvane::straightforwardExecutionOptions();
    double bestReference = 1e300;
    double bestFast = 1e300;
    for (int r = 0; r < repeat; ++r) {
      bestReference = std::min(bestReference, seconds(p, reference));
      bestFast = std::min(bestFast, seconds(p, fast));
    }
    const double updates = static_cast<double>(w.size - 2) * (w.size - 2) * w.passes;
    char name[64];
    std::snprintf(name, sizeof name, "%d x %d, %d passes", w.size, w.size, w.passes);
    std::printf("%-22s %5d %16.3e %16.3e %7.1fx\n", name, w.allCores ? cpus : 1,
                updates / bestReference, updates / bestFast, bestReference / bestFast);
    std::fflush(stdout);
  }
  std::remove((dir + "/morvane-speed.raw").c_str());
  return 0;
}
