#pragma once
// morvane-mpi as a whole: morvane-gen's command line, the map shared among
// the ranks of an MPI job in bands of rows, and the very bytes morvane-gen
// writes. Exit status 0 (success), 1 (the run failed on any rank) or 2
// (usage), the same on every rank.

namespace morvane {

int runDistributedProgram(int argc, char** argv);

}  // namespace morvane
