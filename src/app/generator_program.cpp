#include "app/generator_program.hpp"

#include <morvane/envi_header.hpp>
#include <morvane/heightmap_writer.hpp>
#include <morvane/preview.hpp>
#include <morvane/version.hpp>

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/execution.hpp"
#include "app/generator_command_line.hpp"
#include "app/metadata.hpp"
#include "app/size_check.hpp"
#include "base/progress.hpp"
#include "export/closed_tile.hpp"
#include "export/normalise_in_place.hpp"
#include "export/output_file.hpp"
#include "field/kernels.hpp"
#include "field/stability.hpp"

namespace morvane {
namespace {

constexpr int kRunFailed = 1;
constexpr int kUsageFailed = 2;
constexpr std::string_view kProgram = "morvane-gen";

// Text is written as data: a path holding "%s" comes out as typed.
void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

void printLine(std::string_view line) { print(stderr, std::string(line) + "\n"); }
void printError(std::string_view text) { printLine(std::string(kProgram) + ": error: " + std::string(text)); }
void printWarning(std::string_view text) {
  printLine(std::string(kProgram) + ": warning: " + std::string(text));
}

std::string quoted(std::string_view text) {
  std::string q;
  q += '\'';
  q += text;
  q += '\'';
  return q;
}

// morvane's "ERROR: Map size ... !" lines, as morvane-gen words its errors.
std::string asSentence(std::string line) {
  if (line.starts_with("ERROR: ")) line.erase(0, 7);
  if (!line.empty() && line.back() == '!') line.pop_back();
  if (!line.empty()) line[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
  return line;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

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

// One line per stage on standard error, redrawn in place: the stage's name,
// a bar, the percentage and the time left, fitted to the terminal so that
// it never wraps. The writers' stage is named after the file being written.
class ProgressBar final : public ProgressListener {
 public:
  void nameOutput(std::string name) { output_ = std::move(name); }

  void begin(std::string_view stage, std::int64_t total) override {
    stage_ = std::string(stage);
    if (stage == "writing" && !output_.empty()) {
      stage_ += ' ';
      stage_ += output_.substr(output_.find_last_of('/') + 1);
    }
    total_ = total;
    start_ = std::chrono::steady_clock::now();
    shown_ = -1;
    draw(0, false);
  }

  void advance(std::int64_t done) override { draw(done, false); }

  void end() override {
    draw(total_, true);
    print(stderr, "\n");
    std::fflush(stderr);
  }

 private:
  void draw(std::int64_t done, bool finished) {
    const int permille = static_cast<int>(done * 1000 / total_);
    if (permille == shown_ && !finished) return;
    shown_ = permille;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string tail(" ");
    tail += std::to_string(permille / 10);
    tail += '%';
    if (finished) {
      tail += " in ";
      tail += duration(elapsed);
    } else if (permille >= 10 && elapsed >= 0.5) {
      tail += ' ';
      tail += duration(elapsed * (1000 - permille) / permille);
      tail += " left";
    }
    // The last column stays free: writing into it wraps on some terminals.
    const std::size_t columns = static_cast<std::size_t>(std::max(terminalColumns(), 20)) - 1;
    const std::string prefix = std::string(kProgram) + ": ";
    // A long stage name (a file's) gives way first, from its start.
    std::string label = stage_;
    const std::size_t room = columns > prefix.size() + tail.size() ? columns - prefix.size() - tail.size() : 0;
    if (label.size() > room) label = room > 3 ? "..." + label.substr(label.size() - (room - 3)) : "";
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
    std::fflush(stderr);
  }

  std::string output_;
  std::string stage_;
  std::int64_t total_ = 1;
  std::chrono::steady_clock::time_point start_;
  int shown_ = -1;
  std::size_t drawn_ = 0;
};

// The listener for the duration of a run.
class ListeningTo {
 public:
  explicit ListeningTo(ProgressListener* listener) { setProgressListener(listener); }
  ~ListeningTo() { setProgressListener(nullptr); }
  ListeningTo(const ListeningTo&) = delete;
  ListeningTo& operator=(const ListeningTo&) = delete;
};

struct Output {
  std::string path;
  std::string role;  // "OUTPUT", "the header", "--preview"
};

std::vector<Output> outputsOf(const GeneratorOptions& o) {
  std::vector<Output> outputs{{o.parameters.outputFile, "OUTPUT"}};
  if (o.enviHeader) outputs.push_back({enviHeaderPath(o.parameters.outputFile), "the ENVI header"});
  if (o.metadata) outputs.push_back({metadataPath(o.parameters.outputFile), "the metadata"});
  if (o.preview) outputs.push_back({*o.preview, "--preview"});
  return outputs;
}

std::string cannotWrite(const OutputFile& file) {
  return "cannot write " + quoted(file.target()) + ": " + std::strerror(file.error());
}

void warnAboutStability(const GenerationParameters& p) {
  const Stability s = checkStability(p.viscosity, p.waveSpeed, p.timestep, p.nodeDistance);
  if (s.stable) return;
  if (s.dampingNegative) {
    printWarning("VISCOSITY x TIMESTEP is negative: the damping feeds the waves, and the field "
                 "blows up");
    return;
  }
  printWarning("WAVE_SPEED x TIMESTEP / NODE_DISTANCE is " + fixed(s.courantNumber, 4) +
               ", above the stability bound 1/sqrt(2) = 0.7071: expect a checkerboard of "
               "spikes, then a field that is not finite. The largest stable WAVE_SPEED at this "
               "TIMESTEP and NODE_DISTANCE is " + fixed(std::floor(s.largestStableWaveSpeed * 100) / 100, 2));
}

// What the map's writers will make of it, counted before (`notFinite`) and
// after normalising; the exit status does not change.
void warnAboutTheMap(const HeightGrid& normalised, HeightRange range, std::size_t notFinite,
                     int threads) {
  const std::size_t nodes = normalised.size();
  if (nodes == 0) return;
  if (notFinite == 0 && range.lo == range.hi) {
    printWarning("the map is flat (every node at height " + fixed(range.lo, 6) +
                 "), so it is written as all zeros");
    return;
  }
  if (notFinite == 0) return;
  const std::string count = notFinite == nodes ? "no node of the map is finite"
                                               : std::to_string(notFinite) + " of " +
                                                     std::to_string(nodes) + " nodes are not finite";
  if (countNonFinite(normalised, threads) == nodes) {
    printWarning(count + " (the run blew up or started from heights beyond the float range), so "
                 "the map is written as all zeros");
  } else {
    printWarning(count + " (the run blew up), and they are written as 0");
  }
}

int generate(const GeneratorOptions& o, ExecutionOptions execution) {
  const GenerationParameters& p = o.parameters;
  if (o.threads) execution.solver.threads = *o.threads;
  const int threads = execution.solver.threads;

  const std::vector<Output> outputs = outputsOf(o);
  for (std::size_t a = 0; a < outputs.size(); ++a) {
    for (std::size_t b = a + 1; b < outputs.size(); ++b) {
      if (nameTheSameFile(outputs[a].path, outputs[b].path)) {
        printLine(std::string(kProgram) + ": " + outputs[b].role + " " + quoted(outputs[b].path) +
                  " is the same file as " + outputs[a].role + " " + quoted(outputs[a].path));
        printLine("Try 'morvane-gen --help' for more information.");
        return kUsageFailed;
      }
    }
  }
  if (auto refusal = checkGridSize(p.width, p.height, physicalMemoryBytes())) {
    printError(asSentence(*refusal));
    return kRunFailed;
  }
  warnAboutStability(p);

  // Every output is opened before the solve, so one that cannot be written
  // fails the run at once; none replaces its target before all are complete.
  std::vector<std::unique_ptr<OutputFile>> files;
  for (const Output& out : outputs) {
    files.push_back(std::make_unique<OutputFile>(out.path));
    if (!files.back()->isOpen()) {
      printError(cannotWrite(*files.back()));
      return kRunFailed;
    }
  }

  ProgressBar bar;
  const bool showProgress = !o.quiet && isatty(STDERR_FILENO) == 1;
  const ListeningTo listening(showProgress ? &bar : nullptr);

  GeneratedField field = generateField(p, execution);
  if (!field.ok()) {
    printError(asSentence(field.message));
    return kRunFailed;
  }
  // Only the final field is needed from here on.
  field.releaseSpareGrid();
  HeightGrid& grid = field.finalGrid();
  const std::size_t notFinite = countNonFinite(grid, threads);
  const HeightRange range = normaliseInPlace(grid, threads);

  const auto written = [&](OutputFile& file, bool wrote) {
    if (wrote && file.finish()) return true;
    printError(cannotWrite(file));
    return false;
  };
  // The preview shows the map itself, also when its file is closed into a tile.
  RgbImage previewImage;
  if (o.preview) previewImage = renderPreview(grid, threads, p.wrap);
  HeightGrid closed;
  if (o.repeatEdges) closed = closeWrappedMap(grid, threads);
  const HeightGrid& map = o.repeatEdges ? closed : grid;

  std::size_t next = 0;
  bar.nameOutput(outputs[next].path);
  const HeightScale scale = o.heightScale.value_or(HeightScale{});
  if (!written(*files[next++], writeHeightmap(*files[0], map, o.format, threads, scale))) {
    return kRunFailed;
  }
  if (o.enviHeader) {
    const std::string header = enviHeader(map.width(), map.height(), o.format, o.heightScale);
    OutputFile& file = *files[next++];
    if (!written(file, file.write(std::as_bytes(std::span(header))))) return kRunFailed;
  }
  if (o.metadata) {
    const std::string json = metadataJson(o, map.width(), map.height());
    OutputFile& file = *files[next++];
    if (!written(file, file.write(std::as_bytes(std::span(json))))) return kRunFailed;
  }
  if (o.preview) {
    bar.nameOutput(*o.preview);
    OutputFile& file = *files[next++];
    if (!written(file, writeRgbPng(file, previewImage, threads))) return kRunFailed;
  }
  for (const auto& file : files) {
    if (!file->commit()) {
      printError("cannot replace " + quoted(file->target()) + ": " + std::strerror(file->error()));
      return kRunFailed;
    }
  }
  warnAboutTheMap(grid, range, notFinite, threads);
  return 0;
}

}  // namespace

int runGeneratorProgram(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = parseGeneratorCommandLine(arguments);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    printLine(std::string(kProgram) + ": " + error->message);
    printLine("Try 'morvane-gen --help' for more information.");
    return kUsageFailed;
  }
  const auto& command = std::get<GeneratorCommand>(parsed);
  switch (command.request) {
    case GeneratorRequest::help:
      print(stdout, kGeneratorHelpText);
      return 0;
    case GeneratorRequest::version:
      print(stdout, std::string(kProgram) + " " + std::string(version()) + "\n");
      return 0;
    case GeneratorRequest::generate:
      break;
  }
  auto execution = withForcedKernel(defaultExecutionOptions(), std::getenv(kKernelVariable));
  if (const auto* error = std::get_if<std::string>(&execution)) {
    printError(*error);
    return kRunFailed;
  }
  const GenerationParameters& p = command.options.parameters;
  try {
    return generate(command.options, std::get<ExecutionOptions>(execution));
  } catch (const std::bad_alloc&) {
    // A buffer of the writers or the preview; the grids were checked earlier.
    printError(asSentence(outOfMemoryText(p.width, p.height)));
    return kRunFailed;
  }
}

}  // namespace morvane
