#pragma once
// What the careful programs show on a terminal: text written as data, and
// the progress bar on standard error.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/progress.hpp"

namespace morvane {

// Text is written as data: a path holding "%s" comes out as typed.
void print(std::FILE* stream, std::string_view text);
void printLine(std::string_view line);  // on standard error

// "<program>: error: <text>", "<program>: warning: <text>", and a usage
// error: "<program>: <text>", then where to find the help.
void printError(std::string_view program, std::string_view text);
void printWarning(std::string_view program, std::string_view text);
void printUsageError(std::string_view program, std::string_view text);

// value with `decimals` digits after the point, as printf's %.*f.
std::string fixed(double value, int decimals);

// One line per stage on standard error, redrawn in place: the program's
// name, the stage's, a bar, the percentage and the time left, fitted to the
// terminal so that it never wraps. The writers' stage is named after the
// file being written.
class ProgressBar final : public ProgressListener {
 public:
  explicit ProgressBar(std::string_view program) : program_(program) {}
  void nameOutput(std::string name) { output_ = std::move(name); }

  void begin(std::string_view stage, std::int64_t total) override;
  void advance(std::int64_t done) override;
  void end() override;

 private:
  void draw(std::int64_t done, bool finished);

  std::string program_;
  std::string output_;
  std::string stage_;
  std::int64_t total_ = 1;
  std::chrono::steady_clock::time_point start_;
  int shown_ = -1;
  std::size_t drawn_ = 0;
  int depth_ = 0;
};

// The listener for the duration of a run.
class ListeningTo {
 public:
  explicit ListeningTo(ProgressListener* listener) { setProgressListener(listener); }
  ~ListeningTo() { setProgressListener(nullptr); }
  ListeningTo(const ListeningTo&) = delete;
  ListeningTo& operator=(const ListeningTo&) = delete;
};

}  // namespace morvane
