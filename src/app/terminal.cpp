#include "app/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace morvane {
namespace {

// The width of the terminal on standard error; 80 where it cannot be told.
int terminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string duration(double seconds) {
  if (seconds < 9.95) return fixed(seconds, 1) + "s";
  const long total = std::lround(seconds);
  if (total < 60) return std::to_string(total) + "s";
  const long minutes = total / 60;
  const std::string rest = std::to_string(total % 60);
  if (minutes < 60) return std::to_string(minutes) + ":" + (rest.size() < 2 ? "0" : "") + rest;
  const std::string m = std::to_string(minutes % 60);
  return std::to_string(minutes / 60) + ":" + (m.size() < 2 ? "0" : "") + m + ":" +
         (rest.size() < 2 ? "0" : "") + rest;
}

}  // namespace

void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

void printLine(std::string_view line) { print(stderr, std::string(line) + "\n"); }

void printError(std::string_view program, std::string_view text) {
  printLine(std::string(program) + ": error: " + std::string(text));
}

void printWarning(std::string_view program, std::string_view text) {
  printLine(std::string(program) + ": warning: " + std::string(text));
}

void printUsageError(std::string_view program, std::string_view text) {
  printLine(std::string(program) + ": " + std::string(text));
  printLine("Try '" + std::string(program) + " --help' for more information.");
}

void OuterStage::begin(std::string_view stage, std::int64_t total) {
  std::string unit = std::move(nextUnit_);
  nextUnit_.clear();
  if (depth_++ > 0) return;
  stage_ = std::string(stage);
  unit_ = std::move(unit);
  total_ = total;
  shown(0, false);
}

void OuterStage::advance(std::int64_t done) {
  if (depth_ == 1) shown(done, false);
}

void OuterStage::end() {
  if (--depth_ > 0) return;
  shown(total_, true);
}

void OuterStage::part(std::string_view name, std::int64_t index, std::int64_t count) {
  part_ = count == 0 ? std::string() : std::string(name);
  index_ = index;
  count_ = count;
}

void ProgressBar::shown(std::int64_t done, bool finished) {
  if (done == 0 && !finished) {
    label_ = stage_;
    if (!part_.empty()) label_ += ", " + part_ + " " + std::to_string(index_) + " of " + std::to_string(count_);
    if (stage_ == "writing" && !output_.empty()) {
      label_ += ' ';
      label_ += output_.substr(output_.find_last_of('/') + 1);
    }
    start_ = std::chrono::steady_clock::now();
    shown_ = -1;
  }
  const int permille = static_cast<int>(done * 1000 / total_);
  if (permille == shown_ && !finished) return;
  shown_ = permille;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string percent(" ");
  percent += std::to_string(permille / 10);
  percent += '%';
  std::string timing;
  if (finished) {
    timing += " in ";
    timing += duration(elapsed);
  } else if (permille >= 10 && elapsed >= 0.5) {
    timing += ' ';
    timing += duration(elapsed * (1000 - permille) / permille);
    timing += " left";
  }
  // The last column stays free: writing into it wraps on some terminals.
  const std::size_t columns = static_cast<std::size_t>(std::max(terminalColumns(), 10)) - 1;
  // What gives way on a narrow terminal, in turn: the bar, the program's
  // name (for the whole stage, so that the line does not jump), the time,
  // then the start of the stage's name (a file's path), so that the stage
  // and its percentage always show.
  constexpr std::size_t kWidestTail = 18;  // " 100% 59:59 left"
  std::string prefix = program_ + ": ";
  if (prefix.size() + label_.size() + kWidestTail > columns) prefix.clear();
  if (prefix.size() + label_.size() + percent.size() + timing.size() > columns) timing.clear();
  std::string tail = percent + timing;
  std::string label = label_;
  // A stage of counted units names the one under way: "eroding, step 120 of 200".
  if (!unit_.empty()) {
    label += ", " + unit_ + " " + std::to_string(std::min(done + (finished ? 0 : 1), total_)) + " of " +
             std::to_string(total_);
  }
  const std::size_t room = columns > prefix.size() + tail.size() ? columns - prefix.size() - tail.size() : 0;
  if (label.size() > room && room > 3) {
    label = std::string("...").append(label, label.size() - (room - 3));
  } else if (label.size() > room) {
    label.resize(room);
  }
  std::string line = prefix + label;
  constexpr std::size_t kMinBar = 5;
  if (line.size() + tail.size() + kMinBar + 3 <= columns) {
    const std::size_t width = std::min<std::size_t>(40, columns - line.size() - tail.size() - 3);
    const std::size_t filled = width * static_cast<std::size_t>(permille) / 1000;
    line += " [";
    line += std::string(filled, '#');
    line += std::string(width - filled, '.');
    line += ']';
  }
  line += tail;
  if (line.size() > columns) line.resize(columns);
  line.resize(std::max(line.size(), drawn_), ' ');
  drawn_ = std::min(line.size(), columns);
  print(stderr, "\r" + line);
  if (finished) print(stderr, "\n");
  std::fflush(stderr);
}

ProgressListener* TerminalVoice::progress(ProgressForm form) {
  if (form == ProgressForm::json) return &json_;
  return isatty(STDERR_FILENO) == 1 ? &bar_ : nullptr;
}

void JsonProgress::shown(std::int64_t done, bool finished) {
  // A line a hundredth at most: a reader wants the news, not every tile.
  const std::int64_t hundredth = done * 100 / total_;
  if (done > 0 && !finished && (hundredth == written_ || done >= total_)) return;
  written_ = done == 0 ? -1 : hundredth;
  // The names are the program's own words: no character in them needs escaping.
  std::string line = "{\"stage\": \"" + stage_ + "\", \"done\": " + std::to_string(done) +
                     ", \"total\": " + std::to_string(total_) + ", \"fraction\": " +
                     fixed(static_cast<double>(done) / static_cast<double>(total_), 4);
  if (!unit_.empty()) line += ", \"unit\": \"" + unit_ + "\"";
  if (!part_.empty()) {
    line += ", \"part\": \"" + part_ + "\", \"index\": " + std::to_string(index_) +
            ", \"count\": " + std::to_string(count_);
  }
  if (finished) line += ", \"finished\": true";
  printLine(line + "}");
  std::fflush(stderr);
}

}  // namespace morvane
