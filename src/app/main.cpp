// morvane: the command-line heightmap generator.

#include "app/program.hpp"

int main(int argc, char** argv) {
  return morvane::runProgram(argc, argv, morvane::defaultExecutionOptions());
}
