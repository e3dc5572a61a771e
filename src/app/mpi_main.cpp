#include "app/distributed_program.hpp"

int main(int argc, char** argv) { return morvane::runDistributedProgram(argc, argv); }
