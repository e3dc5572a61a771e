#pragma once
// morvane-gen and morvane-mpi as a whole: arguments in, files out, messages
// on standard error, an exit status of 0 (success), 1 (the run failed, on
// any process) or 2 (usage), the same on every process. One program for
// both: morvane-gen is the team of one, morvane-mpi the ranks of its job.

#include <string>
#include <string_view>

#include "team/team.hpp"

namespace morvane {

struct GeneratorProgram {
  std::string_view name;  // "morvane-gen"
  // What --help says before morvane-gen's text; empty for nothing. A
  // program whose team may be many also says what it takes on one rank only.
  std::string_view helpPrefix;
  bool manyRanks = false;  // tells its team before the solve
};

inline constexpr GeneratorProgram kMorvaneGen{"morvane-gen", "", false};

// "--tiles, --preview, --repeat-edges and the format exr": what needs the
// whole map in one place, from the tables of options and formats.
std::string wholeMapOnly();

// Runs the program for `team`, every process of which calls it.
int runGenerator(const Team& team, const GeneratorProgram& program, int argc, char** argv);

// morvane-gen: the team of one.
int runGeneratorProgram(int argc, char** argv);

}  // namespace morvane
