#pragma once
// morvane-gen as a whole: arguments in, files out, messages on standard
// error, an exit status of 0 (success), 1 (the run failed) or 2 (usage).

namespace morvane {

int runGeneratorProgram(int argc, char** argv);

}  // namespace morvane
