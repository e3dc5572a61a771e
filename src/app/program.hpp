#pragma once
// The morvane program as a whole: arguments in, text on standard output, exit
// status out. Shared by `morvane` and by the straightforward build the
// benchmarks measure it against, so the two cannot drift apart in anything
// but speed.

#include "driver/execution.hpp"

namespace morvane {

// Parses the arguments (program name first), prints the usage text or runs
// one generation and prints its outcome; returns the exit status.
// MORVANE_KERNEL, when set, forces the solver's kernel; a name that is
// unknown or that this processor cannot run ends the program with a line on
// standard error and status 1.
int runProgram(int argc, char** argv, const ExecutionOptions& execution);

}  // namespace morvane
