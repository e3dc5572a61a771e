/*
 * Passes the process's arguments to runGeneratorProgram and returns its exit status.
 */
#include "app/generator_program.hpp"

int main(int argc, char** argv) { return morvane::runGeneratorProgram(argc, argv); }
