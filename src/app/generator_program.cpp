#include "app/generator_program.hpp"

#include <morvane/envi_header.hpp>
#include <morvane/heightmap_writer.hpp>
#include <morvane/normalise.hpp>
#include <morvane/preview.hpp>
#include <morvane/version.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/execution.hpp"
#include "app/generator_command_line.hpp"
#include "app/run.hpp"
#include "app/size_check.hpp"
#include "export/output_file.hpp"
#include "field/kernels.hpp"

namespace morvane {
namespace {

constexpr int kRunFailed = 1;
constexpr int kUsageFailed = 2;

// Text is written as data: a path holding "%s" comes out as typed.
void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

void printError(std::string_view line) { print(stderr, std::string(line) + "\n"); }

// A bar on standard error redrawn in place, one percent at a time.
class ProgressBar {
 public:
  void show(std::int64_t done, std::int64_t total) {
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    const std::string line = "\rmorvane-gen: solving [" + std::string(static_cast<std::size_t>(filled), '#') +
                             std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " +
                             std::to_string(percent) + "%";
    print(stderr, line);
    std::fflush(stderr);
  }
  void finish() {
    if (shown_ < 0) return;
    show(1, 1);
    print(stderr, "\n");
  }

 private:
  int shown_ = -1;
};

// Reports a failed write; true when the file was written.
bool reported(WriteResult result, const std::string& path) {
  if (result.status == WriteStatus::written) return true;
  printError(result.status == WriteStatus::openFailed ? openFailedText(path) : writeFailedText(path));
  return false;
}

int generate(const GeneratorOptions& o, ExecutionOptions execution) {
  const GenerationParameters& p = o.parameters;
  if (o.threads) execution.solver.threads = *o.threads;
  const int threads = execution.solver.threads;

  ProgressBar bar;
  if (!o.quiet && isatty(STDERR_FILENO) == 1) {
    execution.solver.progress = [&bar](std::int64_t done, std::int64_t total) { bar.show(done, total); };
  }
  GeneratedField field = generateField(p, execution);
  bar.finish();
  if (!field.ok()) {
    printError(field.message);
    return kRunFailed;
  }
  // Only the final field is needed from here on.
  field.releaseSpareGrid();
  HeightGrid& grid = field.finalGrid();
  normaliseField(grid, threads);

  const bool mapWritten = reported(
      writeFile(p.outputFile, [&](ByteSink& sink) { return writeHeightmap(sink, grid, o.format, threads); }),
      p.outputFile);
  if (!mapWritten) return kRunFailed;
  if (o.enviHeader) {
    const std::string path = enviHeaderPath(p.outputFile);
    const std::string header = enviHeader(p.width, p.height, o.format);
    const auto write = [&](ByteSink& sink) { return sink.write(std::as_bytes(std::span(header))); };
    if (!reported(writeFile(path, write), path)) return kRunFailed;
  }
  if (o.preview) {
    const RgbImage image = renderPreview(grid, threads);
    const auto write = [&](ByteSink& sink) { return writeRgbPng(sink, image); };
    if (!reported(writeFile(*o.preview, write), *o.preview)) return kRunFailed;
  }
  return 0;
}

}  // namespace

int runGeneratorProgram(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = parseGeneratorCommandLine(arguments);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    printError("morvane-gen: " + error->message);
    printError("Try 'morvane-gen --help' for more information.");
    return kUsageFailed;
  }
  const auto& command = std::get<GeneratorCommand>(parsed);
  switch (command.request) {
    case GeneratorRequest::help:
      print(stdout, kGeneratorHelpText);
      return 0;
    case GeneratorRequest::version:
      print(stdout, "morvane-gen " + std::string(version()) + "\n");
      return 0;
    case GeneratorRequest::generate:
      break;
  }
  auto execution = withForcedKernel(defaultExecutionOptions(), std::getenv(kKernelVariable));
  if (const auto* error = std::get_if<std::string>(&execution)) {
    printError("morvane-gen: " + *error);
    return kRunFailed;
  }
  const GenerationParameters& p = command.options.parameters;
  try {
    return generate(command.options, std::get<ExecutionOptions>(execution));
  } catch (const std::bad_alloc&) {
    // A buffer of the writers or the preview; the grids were checked earlier.
    printError(outOfMemoryText(p.width, p.height));
    return kRunFailed;
  }
}

}  // namespace morvane
