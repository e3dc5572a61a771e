#pragma once
// The program as a whole: arguments in, text on standard output, exit status
// out. Shared by `morvane` and by the straightforward build the benchmarks
// measure it against, so the two cannot drift apart in anything but speed.

#include "morvane/app/run.hpp"

namespace morvane {

// Parses the arguments (program name first), prints the usage text or runs
// one generation and prints its outcome; returns the exit status.
int runProgram(int argc, char** argv, const ExecutionOptions& execution);

}  // namespace morvane
