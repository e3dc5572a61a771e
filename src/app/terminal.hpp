#pragma once
// What morvane-gen and morvane-mpi show on a terminal: text written as data, and
// the progress bar on standard error.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/progress.hpp"
#include "base/text.hpp"
#include "driver/heightmap_run.hpp"

namespace morvane {

// Text is written as data: a path holding "%s" comes out as typed.
void print(std::FILE* stream, std::string_view text);
void printLine(std::string_view line);  // on standard error

// "<program>: error: <text>", "<program>: warning: <text>", and a usage
// error: "<program>: <text>", then where to find the help.
void printError(std::string_view program, std::string_view text);
void printWarning(std::string_view program, std::string_view text);
void printUsageError(std::string_view program, std::string_view text);

// What the progress on standard error shows of the stages: the outermost
// of those running (a stage inside another, a tile's writer inside
// "writing tiles", is part of the outer one), what it counts, and the part
// of the run it belongs to. The forms draw it in shown().
class OuterStage : public ProgressListener {
 public:
  void begin(std::string_view stage, std::int64_t total) final;
  void advance(std::int64_t done) final;
  void end() final;
  void counting(std::string_view unit) final { nextUnit_ = std::string(unit); }
  void part(std::string_view name, std::int64_t index, std::int64_t count) final;

 protected:
  // The stage begins (done 0), goes on, or ends (`finished`).
  virtual void shown(std::int64_t done, bool finished) = 0;

  std::string stage_;
  std::string unit_;  // what the stage counts ("step"), or empty
  std::string part_;  // the part of the run ("octave"), or empty
  std::int64_t index_ = 0;
  std::int64_t count_ = 0;
  std::int64_t total_ = 1;

 private:
  std::string nextUnit_;  // told for the stage about to begin
  int depth_ = 0;
};

// One line per stage on standard error, redrawn in place: the program's
// name, the stage's (with the octave, "octave 3 of 7", and the step it is
// at where it counts steps), a bar, the percentage and the time left,
// fitted to the terminal so that it never wraps. The writers' stage is
// named after the file being written.
class ProgressBar final : public OuterStage {
 public:
  explicit ProgressBar(std::string_view program) : program_(program) {}
  void nameOutput(std::string name) { output_ = std::move(name); }

 private:
  void shown(std::int64_t done, bool finished) override;

  std::string program_;
  std::string output_;
  std::string label_;
  std::chrono::steady_clock::time_point start_;
  int shown_ = -1;
  std::size_t drawn_ = 0;
};

// The progress for a program to read: a JSON object a line on standard
// error (--progress json), at each stage's start, each hundredth of it and
// its end.
class JsonProgress final : public OuterStage {
 private:
  void shown(std::int64_t done, bool finished) override;

  std::int64_t written_ = -1;  // the last hundredth written
};

// How morvane-gen's and morvane-mpi's run speaks on a terminal: errors, warnings and
// notes on standard error, each after the program's name, and the progress
// bar when standard error is a terminal.
class TerminalVoice final : public RunVoice {
 public:
  TerminalVoice(std::string_view program, bool tellsJob) : program_(program), bar_(program), tellsJob_(tellsJob) {}

  void error(std::string_view text) override { printError(program_, text); }
  void usageError(std::string_view text) override { printUsageError(program_, text); }
  void warning(std::string_view text) override { printWarning(program_, text); }
  void note(std::string_view text) override { printLine(program_ + ": " + std::string(text)); }
  ProgressListener* progress(ProgressForm form) override;
  void writing(std::string_view path) override { bar_.nameOutput(std::string(path)); }
  bool tellsJob() const override { return tellsJob_; }

 private:
  std::string program_;
  ProgressBar bar_;
  JsonProgress json_;
  bool tellsJob_;
};

}  // namespace morvane
