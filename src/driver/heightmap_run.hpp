#pragma once
// The one run of morvane-gen and morvane-mpi, for any team of processes:
// morvane-gen is the team of one, morvane-mpi the team of an MPI job.
//
// In order: what needs the whole map in one place is refused by a team of
// more than one; the kernel; no two outputs may be one file; the rows
// shared among the processes in proportion to their threads; the size
// against the memory; every output opened before the solve; the start
// field and the passes; one range for the whole map, by which each
// process normalises its rows; every file written; the files renamed over
// their targets, all of them only when every one is complete. A failure on
// any process stops every process at the next step that needs them all,
// and the lead reports it once.

#include <string_view>

#include "base/progress.hpp"
#include "team/team.hpp"
#include "driver/execution.hpp"
#include "driver/run_plan.hpp"

namespace morvane {

// How a run speaks: called on the lead only (but for the one error of a
// process that must abandon its team); the program decides where the words
// go.
class RunVoice {
 public:
  virtual ~RunVoice() = default;
  virtual void error(std::string_view text) = 0;
  virtual void usageError(std::string_view text) = 0;
  virtual void warning(std::string_view text) = 0;
  // A line of information: the job, the engine's import settings.
  virtual void note(std::string_view text) = 0;
  // Where to show the stages' progress (`form`, as --progress asks); null
  // for nowhere.
  virtual ProgressListener* progress(ProgressForm form) = 0;
  // The file the writers are writing now, for the progress shown.
  virtual void writing(std::string_view path) = 0;
  // Whether the run tells its team (processes, machines, bands) in a note.
  virtual bool tellsJob() const = 0;
};

enum class RunEnd {
  success,
  failed,  // the run failed: nothing replaced any target
  usage,   // the options cannot be run, found before anything was made
};

// `forcedKernel` is MORVANE_KERNEL's value, null when it is not set.
RunEnd runHeightmap(const Team& team, const RunPlan& plan, ExecutionOptions execution, const char* forcedKernel,
                    RunVoice& voice);

}  // namespace morvane
