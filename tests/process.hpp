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

// Runs `program` with `arguments` (not including the program name). When
// `addressSpaceLimit` is non-zero the child's RLIMIT_AS is set to it first.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         unsigned long long addressSpaceLimit = 0);

}  // namespace morvane::testing
