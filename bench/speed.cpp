// morvane-speed: times whole-process runs of morvane against the
// straightforward program (morvane-reference, built at -O2) side by side in
// one run, on the workloads the fast path is built for, and prints node
// updates per second and their ratio. Each figure is the best of a few
// repetitions, alternating the two programs so both see the same machine
// load. Single-core workloads pin the child to one CPU of this process's
// affinity mask, as `taskset` would.
//
// Then the ceiling: one single-core run of a cache-sized map on every CPU
// at once, each pinned to its own, whose updates per second together are
// what the machine's cores give when all are busy, side by side with one
// large run on all of them; the ratio shows how close the solver's schedule
// comes to the machine. Each CPU's own rate is printed as well: on a shared
// host they differ, and the ceiling, together, goes at the slowest one's.
// The time the large run spends outside its passes is told apart by what
// it does there. On a busy host, `taskset -c 0-3 morvane-speed` gives the
// same comparison on fewer CPUs.
//
//   morvane-speed [--repeat N] [--quick] [--dir DIR]

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Workload {
  int size;
  int passes;
  bool allCores;
};

std::string siblingPath(const char* name) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = '\0';
  std::string path(self);
  return path.substr(0, path.rfind('/') + 1) + name;
}

// Wall-clock seconds of one run, and its peak resident set in KiB.
double runOnce(const std::string& program, const std::vector<std::string>& arguments,
               bool oneCpu, long* peakKiB) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (oneCpu) {
      cpu_set_t mask;
      sched_getaffinity(0, sizeof mask, &mask);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
          CPU_ZERO(&mask);
          CPU_SET(cpu, &mask);
          sched_setaffinity(0, sizeof mask, &mask);
          break;
        }
      }
    }
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", program.c_str());
    std::exit(1);
  }
  if (peakKiB != nullptr) *peakKiB = usage.ru_maxrss;
  return std::chrono::duration<double>(stop - start).count();
}

// Seconds until the last of the runs on every CPU ended, and each one's own.
struct EveryCpu {
  double wall = 0;
  std::vector<double> each;
};

// One run per CPU of the affinity mask at once, each pinned to its own CPU
// and writing its own file.
EveryCpu runOnEveryCpu(const std::string& program, const std::string& dir,
                       const std::vector<std::string>& numbers) {
  cpu_set_t mask;
  sched_getaffinity(0, sizeof mask, &mask);
  std::vector<pid_t> children;
  const auto start = std::chrono::steady_clock::now();
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &mask)) continue;
    const std::string output = dir + "/morvane-speed-" + std::to_string(cpu) + ".raw";
    const pid_t pid = fork();
    if (pid == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      sched_setaffinity(0, sizeof one, &one);
      if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
      std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(output.c_str())};
      for (const std::string& a : numbers) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    children.push_back(pid);
  }
  bool failed = false;
  EveryCpu times;
  for (std::size_t left = children.size(); left > 0; --left) {
    int status = 0;
    if (wait(&status) < 0) {
      failed = true;
      break;
    }
    times.each.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  const auto stop = std::chrono::steady_clock::now();
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) std::remove((dir + "/morvane-speed-" + std::to_string(cpu) + ".raw").c_str());
  }
  if (failed) {
    std::fprintf(stderr, "%s failed\n", program.c_str());
    std::exit(1);
  }
  times.wall = std::chrono::duration<double>(stop - start).count();
  return times;
}

int cpuCount() {
  cpu_set_t mask;
  return sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 1;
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
  std::vector<Workload> workloads = {{256, 4000, false}, {1024, 250, true}, {4096, 64, true},
                                     {8192, 8, true},    {2048, 2000, true}};
  if (quick) workloads = {{256, 400, false}, {1024, 25, true}, {2048, 16, true}};

  const std::string fast = siblingPath("morvane");
  const std::string reference = siblingPath("morvane-reference");
  const std::string output = dir + "/morvane-speed.raw";
  std::printf("CPUs available: %d\n", cpuCount());
  std::printf("%-24s %5s %15s %15s %7s %10s\n", "workload", "cores", "reference upd/s",
              "morvane upd/s", "ratio", "peak B/node");
  for (const Workload& w : workloads) {
    const std::vector<std::string> arguments{output, std::to_string(w.size),
                                             std::to_string(w.size), std::to_string(w.passes), "7"};
    double bestReference = 1e300;
    double bestFast = 1e300;
    long peakKiB = 0;
    for (int r = 0; r < repeat; ++r) {
      bestReference = std::min(bestReference, runOnce(reference, arguments, !w.allCores, nullptr));
      bestFast = std::min(bestFast, runOnce(fast, arguments, !w.allCores, &peakKiB));
    }
    const double updates = static_cast<double>(w.size - 2) * (w.size - 2) * w.passes;
    const double nodes = static_cast<double>(w.size) * w.size;
    char name[64];
    std::snprintf(name, sizeof name, "%d x %d, %d passes", w.size, w.size, w.passes);
    std::printf("%-24s %5d %15.3e %15.3e %6.1fx %10.2f\n", name, w.allCores ? cpuCount() : 1,
                updates / bestReference, updates / bestFast, bestReference / bestFast,
                static_cast<double>(peakKiB) * 1024.0 / nodes);
    std::fflush(stdout);
  }
  std::remove(output.c_str());

  // The ceiling, side by side with one large run on every CPU, and what
  // the large run spends outside its passes (the same run with none: the
  // process, its grids' new pages, the start field and the export), and one
  // of the small runs alone on one CPU, for how much the cores themselves
  // slow down when all are busy. The run with no passes is also made
  // writing a new file and writing to /dev/null, and a 16 x 16 one stands
  // for the process alone, so that the time outside the passes is told
  // apart: replacing the old file (its blocks freed), writing the new one,
  // the grids and start field, starting the process.
  const Workload small = quick ? Workload{256, 1000, false} : Workload{256, 16000, false};
  const Workload large = quick ? Workload{2048, 64, true} : Workload{4096, 400, true};
  const std::vector<std::string> smallNumbers{std::to_string(small.size), std::to_string(small.size),
                                              std::to_string(small.passes), "7"};
  std::vector<std::string> smallArguments{output};
  smallArguments.insert(smallArguments.end(), smallNumbers.begin(), smallNumbers.end());
  const auto sized = [](std::string file, int size, int passes) {
    return std::vector<std::string>{std::move(file), std::to_string(size), std::to_string(size),
                                    std::to_string(passes), "7"};
  };
  const std::vector<std::string> largeArguments = sized(output, large.size, large.passes);
  const std::vector<std::string> outsideArguments = sized(output, large.size, 0);
  const std::vector<std::string> nullArguments = sized("/dev/null", large.size, 0);
  const std::vector<std::string> processArguments = sized("/dev/null", 16, 0);
  EveryCpu bestCeiling{1e300, {}};
  double bestLarge = 1e300;
  double bestOutside = 1e300;
  double bestNew = 1e300;
  double bestNull = 1e300;
  double bestProcess = 1e300;
  double bestAlone = 1e300;
  for (int r = 0; r < repeat; ++r) {
    const EveryCpu ceiling = runOnEveryCpu(fast, dir, smallNumbers);
    if (ceiling.wall < bestCeiling.wall) bestCeiling = ceiling;
    bestLarge = std::min(bestLarge, runOnce(fast, largeArguments, false, nullptr));
    bestOutside = std::min(bestOutside, runOnce(fast, outsideArguments, false, nullptr));  // replaces the file
    std::remove(output.c_str());
    bestNew = std::min(bestNew, runOnce(fast, outsideArguments, false, nullptr));
    bestNull = std::min(bestNull, runOnce(fast, nullArguments, false, nullptr));
    bestProcess = std::min(bestProcess, runOnce(fast, processArguments, false, nullptr));
    bestAlone = std::min(bestAlone, runOnce(fast, smallArguments, true, nullptr));
  }
  std::remove(output.c_str());
  const double smallUpdates = static_cast<double>(small.size - 2) * (small.size - 2) * small.passes;
  const double ceiling = smallUpdates * cpuCount() / bestCeiling.wall;
  const auto [fastest, slowest] = std::minmax_element(bestCeiling.each.begin(), bestCeiling.each.end());
  const double largeRate = static_cast<double>(large.size - 2) * (large.size - 2) * large.passes / bestLarge;
  std::printf("\nceiling: %d single-core runs of %d x %d, %d passes, one per CPU: %.3e upd/s together "
              "(%.2e per CPU, each CPU from %.2e to %.2e; one alone: %.2e)\n",
              cpuCount(), small.size, small.size, small.passes, ceiling, ceiling / cpuCount(),
              smallUpdates / *slowest, smallUpdates / *fastest, smallUpdates / bestAlone);
  std::printf("one run of %d x %d, %d passes on %d CPUs: %.3e upd/s, %.0f %% of the ceiling; "
              "%.0f %% of its time outside the passes (%.0f ms)\n",
              large.size, large.size, large.passes, cpuCount(), largeRate, 100.0 * largeRate / ceiling,
              100.0 * bestOutside / bestLarge, 1e3 * bestOutside);
  std::printf("outside the passes: replacing the old file %.0f ms, writing the new one %.0f ms, "
              "the grids, start field and encoding %.0f ms, the process %.0f ms\n",
              1e3 * (bestOutside - bestNew), 1e3 * (bestNew - bestNull), 1e3 * (bestNull - bestProcess),
              1e3 * bestProcess);
  return 0;
}
