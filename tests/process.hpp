#pragma once
// Runs a program as a real child process and captures what it prints.

#include <string>
#include <vector>

namespace morvane::testing {

struct ProcessResult {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 when the child did not exit normally
  int signal = 0;
};

struct ProcessOptions {
  // When non-zero, the child's RLIMIT_AS, set before it starts.
  unsigned long long addressSpaceLimit = 0;
  // Run as the unprivileged user "nobody" when the tests run as root, so
  // that file permissions apply to the child.
  bool unprivileged = false;
  // When non-zero, the child's RLIMIT_FSIZE: larger writes fail.
  unsigned long long fileSizeLimit = 0;
  // When non-zero, the child's soft RLIMIT_NOFILE (its hard limit stays),
  // as the usual 1024 of a login shell.
  unsigned long long openFileLimit = 0;
  // The child starts with SIGXFSZ ignored (as some shells start programs),
  // so a write past the limit fails with EFBIG instead of ending it.
  bool ignoreFileSizeSignal = false;
  // Standard error on a pseudo-terminal instead of a pipe, this many
  // columns wide (0: a terminal that does not tell its size).
  bool stderrOnTerminal = false;
  unsigned short terminalColumns = 0;
  // "NAME=value" entries that replace or extend the child's environment.
  std::vector<std::string> environment = {};
};

// Runs `program` with `arguments` (not including the program name).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// Starts `program` without waiting for it, its output discarded; the caller
// waits with waitForProcess.
int startProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
ProcessResult waitForProcess(int pid);

// Skips the calling test when MORVANE_KERNEL names a kernel this processor
// cannot run: ctest runs the process tests once per kernel of the table.
void skipUnlessForcedKernelRuns();

// The uid and gid the child runs under with `unprivileged`.
inline constexpr unsigned kNobody = 65534;

}  // namespace morvane::testing
