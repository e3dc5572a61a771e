// morvane-mpi: morvane-gen's command line, the map shared among the ranks
// of an MPI job in bands of rows, and the very bytes morvane-gen writes.

#include "app/generator_program.hpp"
#include "team/mpi_team.hpp"

int main(int argc, char** argv) {
  const morvane::MpiTeam team(&argc, &argv);
  constexpr morvane::GeneratorProgram kProgram{
      "morvane-mpi",
      "Usage: mpiexec -n N morvane-mpi [options] OUTPUT WIDTH HEIGHT ITERATIONS [...]\n"
      "morvane-gen's arguments, the map shared among the N ranks, and morvane-gen's bytes;\n",
      true};
  return morvane::runGenerator(team, kProgram, argc, argv);
}
