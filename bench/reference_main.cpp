// morvane-reference: the straightforward program (one thread, the reference
// solver's plain loop, plain initial-field and export loops), with the same
// command line and output as morvane. The yardstick the fast path is
// measured against; not installed.

#include "app/program.hpp"

int main(int argc, char** argv) {
  return morvane::runProgram(argc, argv, morvane::straightforwardExecutionOptions());
}
