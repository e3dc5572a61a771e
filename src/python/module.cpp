// The Python module: morvane._morvane, which python/morvane/__init__.py
// re-exports. Heights are numpy float32 arrays of shape (height, width)
// that own the library's grid; files go through the programs' writers and
// safe writes, so that every byte is morvane-gen's for the same arguments.
//
// The GIL is released while the library works. A generation runs on a
// thread of its own while the calling thread, holding the GIL every 50 ms,
// calls the progress callable and checks for signals: a KeyboardInterrupt
// (or an exception from the callable) asks the solve to stop, which skips
// its remaining tiles, and is raised once the grids are freed.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <morvane/preview.hpp>
#include <morvane/version.hpp>

#include "base/cpu.hpp"
#include "base/memory.hpp"
#include "base/progress.hpp"
#include "base/text.hpp"
#include "driver/edges.hpp"
#include "driver/eroded_field.hpp"
#include "driver/execution.hpp"
#include "driver/feature_size.hpp"
#include "driver/free_edge.hpp"
#include "driver/octaves.hpp"
#include "driver/option_schema.hpp"
#include "driver/planned_outputs.hpp"
#include "driver/run_messages.hpp"
#include "driver/run_plan.hpp"
#include "driver/size_check.hpp"
#include "export/crs.hpp"
#include "export/formats.hpp"
#include "export/normalise_in_place.hpp"
#include "export/number_text.hpp"

namespace py = pybind11;

namespace morvane {
namespace {

// The grid behind an array generate returns, with the run that made it
// (which write's metadata records).
struct PyHeightGrid {
  // Arrays point straight into these samples, so the grid must not be resized or replaced once
  // arrayOwning has handed it out.
  HeightGrid grid;
  // Only generate fills this. The results of normalise and erode leave it empty, which is how
  // writeHeights knows that it has no run to record for them.
  std::optional<GenerationParameters> run;
  // erode reads this to choose its default for wrap and to drain an island's sea. An owner that
  // normalise or erode makes keeps the value pinned, whatever its input had.
  EdgeMode edge = EdgeMode::pinned;
};

// Hands the grid to Python without copying a sample: the owner becomes a Python object, and the
// array holds that object as its base, so the samples live as long as any array that refers to it.
// Needs the GIL.
py::array_t<float> arrayOwning(std::unique_ptr<PyHeightGrid> owner) {
  const auto height = static_cast<py::ssize_t>(owner->grid.height());
  const auto width = static_cast<py::ssize_t>(owner->grid.width());
  // The pointer and both sides are read before the owner is moved from, as it is null afterwards.
  // Moving the owner does not move the samples.
  float* data = owner->grid.data();
  // An empty grid has no samples to point at; numpy takes any pointer then.
  static float none = 0.0f;
  py::object base = py::cast(std::move(owner));
  // Strides are in bytes, rows first: a map 512 wide steps 2048 bytes from row to row and 4 from
  // sample to sample. Passing a base is what makes numpy refer to the data instead of copying it.
  return py::array_t<float>({height, width}, {width * py::ssize_t{sizeof(float)}, py::ssize_t{sizeof(float)}},
                            data != nullptr ? data : &none, base);
}

[[noreturn]] void valueError(const std::string& text) { throw py::value_error(text); }

// Sets Python's error first, because error_already_set takes over whatever error is pending at its
// construction. The caller must hold the GIL.
[[noreturn]] void memoryError(const std::string& text) {
  PyErr_SetString(PyExc_MemoryError, text.c_str());
  throw py::error_already_set();
}

// The module's names for the options, where its messages name them (the
// schema's Python keywords): every rule is the programs' (resolveRunPlan),
// in Python's words.
const std::map<std::string, std::string, std::less<>>& pythonNames() {
  // Built on the first call and shared by the later ones, so the reference returned stays valid
  // for the life of the process.
  static const std::map<std::string, std::string, std::less<>> names = [] {
    std::map<std::string, std::string, std::less<>> m;
    for (const OptionRow& row : optionSchema()) {
      // Options without a Python keyword are left out, so looking one up with at(), as given does,
      // throws.
      if (!row.python.empty()) m.emplace(std::string(row.name), std::string(row.python));
    }
    return m;
  }();
  return names;
}

RunOptions pythonOptions() {
  RunOptions o;
  o.names = pythonNames();
  return o;
}

// Records an argument for the messages: as Python shows it.
void given(RunOptions& o, std::string_view option, const py::handle& value) {
  // The option must have a Python keyword in the schema, or at() throws std::out_of_range.
  // Arguments that go by another name in a function, such as relief in erode, are therefore put
  // into o.given by hand.
  o.given[std::string(option)] = GivenAs{pythonNames().at(std::string(option)), py::str(value).cast<std::string>()};
}

// The value of a Python int, or nothing beyond a long long.
std::optional<long long> longOf(const py::int_& value) {
  // Python sets this to 1 or -1 when the value does not fit, without raising. The result is -1
  // then, which is also a valid value, so -1 alone does not tell a failure.
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || (v == -1 && PyErr_Occurred() != nullptr)) {
    // A pending error left behind would surface at some later, unrelated Python call.
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

// A whole number for the run's checks, which refuse it as out of range
// beyond 64 bits (on the side of its sign).
std::int64_t wholeOf(RunOptions& o, std::string_view option, const py::int_& value) {
  // Recorded before the conversion, so that a message shows the number the caller typed and not
  // the limit that stands in for it.
  given(o, option, value);
  if (const auto v = longOf(value)) return *v;
  // For example 2**70 becomes the highest int64 and -2**70 the lowest. This works only for options
  // whose range excludes those limits; generate checks the seed itself for that reason.
  return value < py::int_(0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// A real number as the programs store it, rounded to float32 (beyond it an
// infinity, which the run's checks refuse).
float floatOf(RunOptions& o, std::string_view option, double value) {
  // The double is recorded before it is rounded, so a message says 0.1 and not the longer decimal
  // of the nearest float32.
  given(o, option, py::float_(value));
  return static_cast<float>(value);
}

// The plan of Python's options, or a ValueError in its words.
RunPlan resolved(const RunOptions& o) {
  // The result holds either the plan or a UsageError. The error's text already uses the Python
  // names, since pythonOptions put them into the options.
  auto plan = resolveRunPlan(o);
  if (auto* error = std::get_if<UsageError>(&plan)) valueError(error->message);
  return std::move(std::get<RunPlan>(plan));
}

int threadsOf(const std::optional<py::int_>& threads) {
  if (!threads) return availableCpuCount();
  RunOptions o = pythonOptions();
  o.files = false;
  o.passes = 0;
  o.width = o.height = 1;
  o.threads = wholeOf(o, "--threads", *threads);
  // Relies on the plan carrying a thread count whenever the options had one.
  return *resolved(o).threads;
}

// Starts from the default options, lets the environment variable MORVANE_KERNEL choose the kernel,
// and sets the thread count last. A choice that comes back as a text, which is the problem with
// it, becomes a RuntimeError in Python.
ExecutionOptions executionFor(int threads) {
  auto chosen = withForcedKernel(defaultExecutionOptions(), std::getenv("MORVANE_KERNEL"));
  if (const auto* problem = std::get_if<std::string>(&chosen)) throw std::runtime_error(*problem);
  ExecutionOptions execution = std::get<ExecutionOptions>(chosen);
  execution.solver.threads = threads;
  return execution;
}

// What the generation thread tells the calling one.
class Watch final : public ProgressListener {
 public:
  // Runs on the thread that does the work. Any stage but "solving" turns fraction() off, so the
  // progress callable hears of the solve alone.
  void begin(std::string_view stage, std::int64_t total) override {
    solving_.store(stage == "solving");
    total_.store(total);
    done_.store(0);
  }
  // The count is the total so far, not an increment: it replaces the earlier one.
  void advance(std::int64_t done) override { done_.store(done); }
  // Nothing is reset here, so fraction() keeps giving the last value of a solve until another
  // stage begins.
  void end() override {}
  // Relaxed order is enough: the flag publishes no other data, and the work only has to see it at
  // some later poll.
  bool stopRequested() const override { return stop_.load(std::memory_order_relaxed); }

  // The flag is never cleared, so a Watch serves one run; generate and erode each make their own.
  void stop() { stop_.store(true); }
  // The solve's fraction done, or nothing outside it.
  std::optional<double> fraction() const {
    if (!solving_.load()) return std::nullopt;
    // A total of 0 counts as 1, which avoids a division by zero. With 50 of 200 done this gives
    // 0.25.
    return static_cast<double>(done_.load()) / static_cast<double>(std::max<std::int64_t>(total_.load(), 1));
  }

 private:
  // These are atomics because the working thread writes the progress while the calling thread
  // reads it, and the stop flag goes the other way, all without a lock.
  std::atomic<bool> solving_{false};
  std::atomic<std::int64_t> total_{1};
  std::atomic<std::int64_t> done_{0};
  std::atomic<bool> stop_{false};
};

// Runs `work` on a thread of its own with the GIL released, while this
// thread, holding the GIL every 50 ms, calls `progress` with the solve's
// fraction and checks for signals: a KeyboardInterrupt (or an exception
// from the callable) asks the work to stop through `watch`, and is raised
// once it has, after `release` has freed what it made. An exception of the
// work is raised here too.
template <typename Work, typename Release>
void runWatched(Watch& watch, const py::object& progress, Work&& work, Release&& release) {
  // Written by the worker and read only after join(), which orders the two, so it needs no lock.
  std::exception_ptr thrown;
  // Kept outside the block that releases the GIL, because the error holds Python references: it is
  // filled under the GIL and thrown once the GIL is held again.
  std::optional<py::error_already_set> pending;
  {
    // Declared first in the block so that it is destroyed last: the GIL comes back only after the
    // worker has been joined, and before anything is raised below.
    py::gil_scoped_release unlocked;
    std::mutex mutex;
    std::condition_variable doneSignal;
    bool done = false;
    // Work runs without the GIL, so it must not touch Python objects. It may use the caller's
    // locals by reference, since this function does not return before the thread has ended.
    std::thread worker([&] {
      // Made inside the worker, so that the watch listens on the thread that does the work and for
      // just as long.
      const ListeningTo listening(&watch);
      try {
        work();
      } catch (...) {
        // An exception that left the thread's function would terminate the process, so it is
        // carried over to the calling thread instead.
        thrown = std::current_exception();
      }
      // Setting done under the mutex keeps the notification from falling between the other
      // thread's check of done and its wait, which would cost a further 50 ms.
      const std::lock_guard lock(mutex);
      done = true;
      doneSignal.notify_all();
    });
    // The last fraction passed to the callable. It starts empty, so that the first one is reported
    // even when it is 0.
    std::optional<double> told;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // Returns true as soon as the work is done, so a short run does not wait out the 50 ms.
        // The lock ends with this block, before any Python code runs, so a slow callable does not
        // keep the worker from reporting that it is done.
        if (doneSignal.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
      }
      // After the first exception no more Python code is called; the loop only waits for the work
      // to notice the stop.
      if (pending) continue;
      const py::gil_scoped_acquire acquire;
      try {
        // Runs the handlers of signals that have arrived, which Python does on its main thread
        // only. A nonzero result means that a handler raised, and the error is picked up here.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        const auto fraction = watch.fraction();
        // An unchanged fraction is not repeated, so the callable may hear nothing for several
        // rounds of 50 ms.
        if (!progress.is_none() && fraction && fraction != told) {
          progress(*fraction);
          told = fraction;
        }
      } catch (py::error_already_set& error) {
        // Moved while the GIL is held. The error waits here until the work has stopped, because
        // the work still uses the caller's data.
        pending.emplace(std::move(error));
        watch.stop();
      }
    }
    // Needed before the block ends: the worker uses the mutex, the signal and the flag, which all
    // live here.
    worker.join();
  }
  // The exception from Python wins over one from the work, which may only be a result of the stop.
  if (pending) {
    release();  // freed before the exception is raised
    throw std::move(*pending);
  }
  // Thrown with the GIL held again, where pybind11 turns it into a Python exception.
  if (thrown) std::rethrow_exception(thrown);
}

// Records each argument as options, has them resolved into a plan, checks the memory, solves on a
// watched thread and moves the heights into the array's owner. Bad arguments are refused before
// any grid is made. The order of the steps matters: messages quote what was recorded with given,
// so that comes before resolved.
py::array_t<float> generate(const py::int_& widthIn, const py::int_& heightIn, const std::optional<py::int_>& passesIn,
                            const std::optional<py::int_>& seedIn, double minHeight, double maxHeight,
                            double viscosity, double waveSpeed, double timestep, double nodeDistance,
                            const std::string& edgeName, const std::optional<double>& featureSize,
                            const py::int_& octavesIn, double roughness, double warp,
                            const std::optional<std::pair<double, double>>& grain,
                            const std::optional<py::int_>& threadsIn,
                            const py::object& progress, bool allowUnstable) {
  RunOptions o = pythonOptions();
  o.files = false;
  o.width = wholeOf(o, "WIDTH", widthIn);
  o.height = wholeOf(o, "HEIGHT", heightIn);
  // Left unset when not given, so that the resolver can tell a missing number of passes from 0 and
  // see whether feature_size is to pick them.
  if (passesIn) o.passes = wholeOf(o, "--passes", *passesIn);
  if (featureSize) {
    given(o, "--feature-size", py::float_(*featureSize));
    o.featureSize = *featureSize;
  }
  if (seedIn) {
    o.seed = wholeOf(o, "--seed", *seedIn);
    // Unlike the other whole numbers, a seed may be anything in 64 bits, so the limit that wholeOf
    // puts in for 2**70 would pass as a seed of its own. It is refused here instead.
    if (!longOf(*seedIn)) valueError("seed must be a whole number of at most 64 bits, not " + o.wordOf("--seed"));
  }
  o.parameters.minInitialHeight = floatOf(o, "--min", minHeight);
  o.parameters.maxInitialHeight = floatOf(o, "--max", maxHeight);
  o.parameters.viscosity = floatOf(o, "--viscosity", viscosity);
  o.parameters.waveSpeed = floatOf(o, "--wave-speed", waveSpeed);
  o.parameters.timestep = floatOf(o, "--timestep", timestep);
  o.parameters.nodeDistance = floatOf(o, "--node-distance", nodeDistance);
  given(o, "--edge", py::str(edgeName));
  o.edge = edgeName;
  o.octaves = wholeOf(o, "--octaves", octavesIn);
  given(o, "--roughness", py::float_(roughness));
  o.roughness = roughness;
  // Python's roughness has a default: it shapes nothing for one octave.
  if (o.octaves == 1) o.given["--roughness"].fromConfig = true;
  given(o, "--warp", py::float_(warp));
  o.warp = warp;
  if (grain) {
    given(o, "--grain", py::make_tuple(grain->first, grain->second));
    o.grain = *grain;
  }
  if (threadsIn) o.threads = wholeOf(o, "--threads", *threadsIn);
  // Checked before the solve, so that a mistaken argument does not cost a run first.
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
    throw py::type_error("progress must be a callable taking the fraction done, or None");
  }
  const RunPlan plan = resolved(o);
  const GenerationParameters& p = plan.parameters;
  const std::int32_t margin = plan.margin;
  const int threads = plan.threads.value_or(availableCpuCount());
  // The map that is solved, larger than the one returned when there is a margin: with a margin of
  // 32, a width of 512 is solved as 576. The memory check below has to use this size.
  const GenerationParameters solved = withMargin(p, margin);
  // Asked before anything is allocated, so a map too large for the machine gives a MemoryError at
  // once.
  if (auto refusal = checkGridSize(solved.width, solved.height, physicalMemoryBytes())) {
    memoryError(margin > 0 ? *refusal + " (the map solved for edge 'free', " + std::to_string(margin) +
                                 " nodes larger on every side)"
                           : *refusal);
  }
  // Done before the solve starts, so that a bad MORVANE_KERNEL is reported without any work.
  const ExecutionOptions execution = executionFor(threads);

  auto owner = std::make_unique<PyHeightGrid>();
  // The parameters without the margin, as resolved: writeHeights takes the passes and the seed for
  // its metadata from here.
  owner->run = p;
  owner->edge = plan.edge;
  Watch watch;
  // Lives outside both lambdas: the first fills it on the worker, and the second empties it on
  // this thread if the run is interrupted.
  EdgedField field;
  runWatched(watch, progress, [&] { field = generateOctaves(p, plan.edge, margin, plan.octaves, execution); },
             [&] { field = EdgedField(); });
  // The solve reports failure by status, not by exception: running out of memory becomes a
  // MemoryError, and any other failure a RuntimeError.
  if (field.status == GenerationStatus::outOfMemory) memoryError(field.message);
  if (!field.ok()) throw std::runtime_error(field.message);
  // A map that blew up is refused, as morvane-gen refuses it.
  NormalisedMap found;
  // Counts NaN as well as both infinities. The count goes into the message, so the loop does not
  // stop at the first.
  for (const float v : field.heights.samples()) {
    if (!std::isfinite(v)) ++found.notFiniteBefore;
  }
  if (found.notFiniteBefore > 0 && !allowUnstable) {
    // Read before the grid is freed on the next line, since the message needs the number of nodes.
    const std::size_t nodes = field.heights.size();
    field = EdgedField();
    valueError(unstableMapError(found, nodes, p, &o, "allow_unstable=True returns it anyway"));
  }
  // Said outright, because the 50 ms rounds can miss the end of a solve. The callable may thus
  // hear 1.0 twice, and an exception from it here discards the finished map.
  if (!progress.is_none()) progress(1.0);
  // Moved, not copied, so the map is never held twice. arrayOwning needs the grid in place first,
  // as it takes the data pointer from it.
  owner->grid = std::move(field.heights);
  return arrayOwning(std::move(owner));
}

// A C-contiguous float32 copy or view of a 2-D array of heights, or a
// TypeError/ValueError naming `heights`.
py::array_t<float, py::array::c_style> heightsOf(const py::handle& heights) {
  // Lists and other sequences are refused, not converted, so no hidden copy is made of them.
  if (!py::isinstance<py::array>(heights)) {
    throw py::type_error(std::string("heights must be a numpy array, not ") +
                         std::string(py::str(heights.get_type().attr("__name__"))));
  }
  const auto array = py::reinterpret_borrow<py::array>(heights);
  // Compares with numpy's own float32 type object, so a float32 of the other byte order is refused
  // like a float64. The samples are later copied as raw native floats, which this makes valid.
  if (!array.dtype().is(py::dtype::of<float>())) {
    throw py::type_error("heights must be float32, not " + std::string(py::str(array.dtype())) +
                         " (heights.astype(numpy.float32) converts it)");
  }
  if (array.ndim() != 2) {
    valueError("heights must have two dimensions (height, width), not " + std::to_string(array.ndim()));
  }
  // numpy's sides are 64 bits wide but a HeightGrid's are int32, so this check is what makes the
  // casts in gridCopy lossless.
  if (array.shape(0) > std::numeric_limits<std::int32_t>::max() ||
      array.shape(1) > std::numeric_limits<std::int32_t>::max()) {
    valueError("heights has more rows or columns than a map takes");
  }
  // An array that is already C-contiguous comes back as itself, with the same data pointer. A
  // transposed or strided one is copied into row order, so its pointer differs, which writeHeights
  // relies on.
  return py::array_t<float, py::array::c_style>::ensure(array);
}

// The library's grid an array of heights is a view of, or null for any
// other array (heights checked by heightsOf).
const PyHeightGrid* gridBehind(const py::handle& heights) {
  // Looks at the immediate base only. The borrow does not check the type, so the handle must
  // already have passed heightsOf.
  const py::object base = py::reinterpret_borrow<py::array>(heights).base();
  if (!base || base.is_none() || !py::isinstance<PyHeightGrid>(base)) return nullptr;
  return base.cast<const PyHeightGrid*>();
}

// numpy's shape is (rows, columns) while the grid takes width first, so the two are swapped: shape
// (256, 512) makes a grid 512 wide and 256 high, 131072 samples. One memcpy suffices because the
// rows are contiguous.
HeightGrid gridCopy(const py::array_t<float, py::array::c_style>& heights) {
  HeightGrid grid(static_cast<std::int32_t>(heights.shape(1)), static_cast<std::int32_t>(heights.shape(0)));
  // An empty grid may have a null pointer, which memcpy must not be given even for 0 bytes.
  if (grid.size() > 0) std::memcpy(grid.data(), heights.data(), grid.size() * sizeof(float));
  return grid;
}

// Normalised heights, or a ValueError for heights that are not finite.
HeightGrid normalisedCopy(const py::array_t<float, py::array::c_style>& heights, int threads) {
  HeightGrid grid;
  NormalisedMap found;
  {
    // Nothing in this block calls into Python. The array's buffer can be read without the GIL
    // because the caller holds a reference to it.
    py::gil_scoped_release release;
    grid = gridCopy(heights);
    // Works on the copy, so the caller's heights stay as they are.
    found = normaliseInPlace(grid, threads);
  }
  if (found.notFiniteBefore > 0) {
    valueError("heights holds " + std::to_string(found.notFiniteBefore) +
               " values that are not finite (a blown-up solve?)");
  }
  return grid;
}

// The new owner gets a grid but no run or edge, so write refuses metadata for the result, and
// erode does not wrap it unless told.
py::array_t<float> normalise(const py::handle& heights, const std::optional<py::int_>& threads) {
  const auto array = heightsOf(heights);
  auto owner = std::make_unique<PyHeightGrid>();
  owner->grid = normalisedCopy(array, threadsOf(threads));
  return arrayOwning(std::move(owner));
}

py::array_t<std::uint8_t> preview(const py::handle& heights, bool seamless, const std::optional<double>& seaLevel,
                                  const std::optional<py::int_>& threadsIn) {
  const auto array = heightsOf(heights);
  if (array.shape(0) == 0 || array.shape(1) == 0) valueError("heights is empty: a preview needs one sample");
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (seaLevel && !(*seaLevel >= 0.0 && *seaLevel <= 1.0)) {
    valueError("preview() sea_level is a share of the heights' range from 0 to 1, not " + std::to_string(*seaLevel));
  }
  const int threads = threadsOf(threadsIn);
  const HeightGrid grid = normalisedCopy(array, threads);
  auto image = std::make_shared<RgbImage>();
  {
    py::gil_scoped_release release;
    *image = renderPreview(grid, threads, seamless, seaLevel);
  }
  // Taken from the picture, not from heights, since the picture may be smaller than the map.
  const auto h = static_cast<py::ssize_t>(image->height);
  const auto w = static_cast<py::ssize_t>(image->width);
  // A second reference on the heap, which the capsule deletes once the array is gone. The pixels
  // therefore outlive the local pointer without being copied.
  auto* holder = new std::shared_ptr<RgbImage>(image);
  py::capsule free(holder, [](void* p) { delete static_cast<std::shared_ptr<RgbImage>*>(p); });
  // Bytes are interleaved, three to a pixel: a picture 1024 wide steps 3072 bytes from row to row,
  // 3 from pixel to pixel and 1 from colour to colour.
  return py::array_t<std::uint8_t>({h, w, py::ssize_t{3}}, {w * 3, py::ssize_t{3}, py::ssize_t{1}},
                                   image->pixels.data(), free);
}

// Describes the heights as a run without passes, so that the resolver checks the erosion's
// numbers, then erodes a copy of them on a watched thread. The caller's array is not changed.
py::array_t<float> erode(const py::handle& heights, const py::int_& stepsIn, double timestep,
                         const std::optional<double>& erodibility,
                         double areaExponent, double slopeExponent, double diffusivity, double uplift,
                         double deposition, double talus, double channelHead, const std::string& routing,
                         const std::optional<double>& seaLevel, double cellSize, const std::pair<double, double>& relief, const std::optional<bool>& wrapIn,
                         const std::optional<py::int_>& threadsIn) {
  const auto array = heightsOf(heights);
  // The erosion of a run whose map is these heights: the programs' checks.
  RunOptions o = pythonOptions();
  o.files = false;
  o.passes = 0;
  o.width = array.shape(1);
  o.height = array.shape(0);
  // Put in by hand because erode has no width or height argument: a message about the size then
  // speaks of the heights.
  o.given["WIDTH"] = GivenAs{"the width of heights", std::to_string(o.width)};
  o.given["HEIGHT"] = GivenAs{"the height of heights", std::to_string(o.height)};
  o.erosionSteps = wholeOf(o, "--erode", stepsIn);
  // In the order of the table of the erosion's numbers.
  // The erodibility only when given: its default follows the routing.
  const std::optional<double> values[] = {timestep, erodibility,  areaExponent, slopeExponent,
                                          diffusivity, uplift,    deposition,   talus, channelHead};
  // Guards the number of entries only. Their order has to match the table by hand, or a value
  // would land in another parameter's field.
  static_assert(std::size(values) == std::size(kErosionNumbers));
  for (std::size_t k = 0; k < std::size(values); ++k) {
    // Only the erodibility can be empty. Skipping it also leaves it unrecorded, so it does not
    // count as given.
    if (!values[k]) continue;
    given(o, kErosionNumbers[k].option, py::float_(*values[k]));
    // Each row of the table holds a pointer to the member it sets, so this one line serves every
    // number.
    o.erosion.*kErosionNumbers[k].field = *values[k];
  }
  given(o, "--routing", py::str(routing));
  o.routing = routing;
  if (seaLevel) {
    given(o, "--sea-level", py::float_(*seaLevel));
    o.seaLevel = seaLevel;
  }
  given(o, "--cell-size", py::float_(cellSize));
  o.cellSize = cellSize;
  // The keyword here is relief, while the schema's name for the option is the one write uses, so
  // the name is given by hand.
  o.given["--height-range"] = GivenAs{"relief", py::str(py::make_tuple(relief.first, relief.second)).cast<std::string>()};
  o.heightRange = relief;
  // The edges of the heights generate made, unless told.
  const PyHeightGrid* made = gridBehind(heights);
  // A wrap that was given wins, False included. Otherwise the map wraps only if its array sits
  // directly on a grid that generate made with edge 'wrap'.
  o.wrap = wrapIn.value_or(made != nullptr && made->edge == EdgeMode::wrap);
  // An island's sea drains as morvane-gen's --edge island does.
  if (!o.wrap && made != nullptr && made->edge == EdgeMode::island) {
    // Recorded as if it had been typed, so that a refusal can name the edge. With wrap=True the
    // island edge is not applied.
    given(o, "--edge", py::str("island"));
    o.edge = "island";
  }
  RunPlan plan = resolved(o);
  ErosionParameters p = plan.erosion;
  std::size_t notFinite = 0;
  // Checked on the input, before the copy is made and the worker started.
  for (const float v : std::span<const float>(array.data(), static_cast<std::size_t>(array.size()))) {
    if (!std::isfinite(v)) ++notFinite;
  }
  if (notFinite > 0) {
    valueError("heights holds " + std::to_string(notFinite) + " values that are not finite, which erode cannot route");
  }
  const int threads = threadsOf(threadsIn);
  auto owner = std::make_unique<PyHeightGrid>();
  // The erosion works in place on this copy, which is also the grid the result will own.
  owner->grid = gridCopy(array);
  // Ctrl-C stops the erosion between its steps.
  Watch watch;
  // With None for progress the callable is skipped, but signals are still checked every 50 ms. On
  // an interrupt the owner is dropped, and the copy with it, before the exception is raised.
  runWatched(watch, py::none(), [&] { erodeOverRelief(owner->grid, p, plan.relief, threads, plan.seaLevel); },
             [&] { owner.reset(); });
  // The result has neither a run nor the input's edge, so eroding it again across the seams needs
  // wrap=True.
  return arrayOwning(std::move(owner));
}

// Builds new lists and dicts on each call, so a caller may change them without affecting the next
// one.
py::list formats() {
  py::list list;
  for (const FormatRow& row : formatTable()) {
    py::list extensions;
    for (const std::string_view e : row.extensions) {
      // The table's extensions have no dot and some slots may be empty: "png" would come out as
      // ".png", and an empty slot is dropped.
      if (!e.empty()) extensions.append(py::str(std::string(".") + std::string(e)));
    }
    py::dict d;
    d["name"] = std::string(row.name);
    d["family"] = std::string(row.family);
    d["extensions"] = extensions;
    d["sample_type"] = std::string(row.sampleType);
    d["byte_order"] = row.byteOrder.empty() ? py::object(py::none()) : py::object(py::str(std::string(row.byteOrder)));
    d["header"] = row.headerless;
    list.append(d);
  }
  return list;
}

// morvane-gen's options, from the option schema: what a front end shows of
// each and how it names it.
py::list options() {
  // Empty text becomes None, so that a front end can tell an option without a short name, keyword
  // or control from one that has it.
  const auto text = [](std::string_view t) { return t.empty() ? py::object(py::none()) : py::object(py::str(std::string(t))); };
  py::list list;
  for (const OptionRow& row : commandLineOptions()) {
    std::string help = rendered(row.help, row);
    // Line breaks in the help become spaces, which leaves the wrapping to whoever shows it.
    for (char& c : help) {
      if (c == '\n') c = ' ';
    }
    py::dict d;
    d["name"] = std::string(row.name);
    d["short_name"] = text(row.shortName);
    d["value"] = std::string(row.value);
    d["help"] = help;
    // The default comes from a function of the row; a row without one gives None.
    d["default"] = row.defaultOf != nullptr ? py::object(py::str(row.defaultOf())) : py::object(py::none());
    d["type"] = std::string(optionTypeName(row.type));
    d["python"] = text(row.python);
    d["config_key"] = text(row.configKey);
    d["control"] = text(row.control);
    d["unit"] = std::string(row.unit);
    d["start"] = text(row.start);
    d["needs_erosion"] = row.needsErosion;
    // A number's default with each routing (the erosion's may differ).
    py::object defaults = py::none();
    // Filled only for options that have a number as their default. One that has it for mfd is
    // taken to have it for d8 too, as the second lookup is used unchecked.
    if (const auto mfd = numberDefault(row.name, FlowRouting::mfd)) {
      py::dict byRouting;
      byRouting["mfd"] = *mfd;
      byRouting["d8"] = *numberDefault(row.name, FlowRouting::d8);
      defaults = byRouting;
    }
    d["number_defaults"] = defaults;
    list.append(d);
  }
  return list;
}

// The numbers `option` takes on a map of width x height, as a run checks
// them; None for an option without a range of its own.
py::object numberRange(const std::string& option, std::int32_t width, std::int32_t height) {
  const auto range = numberRangeOf(option, width, height);
  if (!range) return py::none();
  py::dict d;
  d["lowest"] = range->lowest;
  d["highest"] = range->highest;
  // Tells whether the end itself may be used: a range open at 0 has lowest 0 and lowest_taken
  // False.
  d["lowest_taken"] = range->lowestTaken;
  d["highest_taken"] = range->highestTaken;
  d["whole"] = range->whole;
  return d;
}

[[noreturn]] void osError(int error, const std::string& path) {
  // OSError(errno, ...) makes the subclass of the errno (FileNotFoundError).
  const py::object e = py::module_::import("builtins").attr("OSError")(error, std::strerror(error), path);
  // Raised under the instance's own type, not plain OSError, so that an except clause for the
  // subclass matches.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
  throw py::error_already_set();
}

// Resolves the arguments into a plan, normalises a copy of the heights, then opens and writes the
// planned files with the GIL released. Arguments and heights are checked before any file is
// opened, so a refusal leaves the disk untouched.
void writeHeights(const py::object& pathIn, const py::handle& heights, const std::optional<std::string>& formatName,
           const std::optional<std::pair<double, double>>& heightRange, const std::optional<double>& cellSize,
           const std::optional<std::pair<double, double>>& origin, const std::optional<py::int_>& epsg, bool header,
           bool metadata, const std::optional<py::int_>& threadsIn) {
  // str, bytes or os.PathLike, as the file system decodes them; a NUL
  // would cut the name short.
  const std::string path = py::str(py::module_::import("os").attr("fsdecode")(pathIn));
  if (path.find('\0') != std::string::npos) valueError("path holds a NUL character: " + quoted(path.substr(0, path.find('\0'))) + "...");
  const auto array = heightsOf(heights);
  const int threads = threadsOf(threadsIn);

  RunOptions o = pythonOptions();
  // What generate made these heights with, when they are its array.
  const PyHeightGrid* made = gridBehind(heights);
  // Equal pointers show that the heights are the whole grid in its own order. A copy made by
  // heightsOf has another address and is not taken for the run's map.
  if (made != nullptr && made->run && made->grid.data() == array.data()) {
    const GenerationParameters& run = *made->run;
    o.parameters = run;
    o.passes = run.iterations;
    // Set only when the run had a seed, so that a run without one is recorded as such.
    if (run.seed) o.seed = *run.seed;
    o.edge = edgeName(made->edge);
  } else if (metadata) {
    // Heights from normalise and erode end here too, since their owners hold no run.
    valueError("metadata records the run, so it needs the heights as generate returned them");
  } else {
    o.passes = 0;
  }
  // The size is that of the array as it is now, and it replaces the one in the run's parameters.
  o.width = array.shape(1);
  o.height = array.shape(0);
  o.given["WIDTH"] = GivenAs{"the width of heights", std::to_string(o.width)};
  o.given["HEIGHT"] = GivenAs{"the height of heights", std::to_string(o.height)};
  o.parameters.outputFile = path;
  o.given["OUTPUT"] = GivenAs{"path", path};
  if (formatName) {
    given(o, "--format", py::str(*formatName));
    o.format = *formatName;
  }
  // Recorded only when asked for, so that the default False does not look like an argument the
  // caller gave.
  if (header) given(o, "--header", py::bool_(true));
  o.enviHeader = header;
  if (metadata) given(o, "--metadata", py::bool_(true));
  o.metadata = metadata;
  if (heightRange) {
    given(o, "--height-range", py::make_tuple(heightRange->first, heightRange->second));
    o.heightRange = *heightRange;
  }
  if (cellSize) {
    given(o, "--cell-size", py::float_(*cellSize));
    o.cellSize = *cellSize;
  }
  if (origin) {
    given(o, "--origin", py::make_tuple(origin->first, origin->second));
    o.origin = *origin;
  }
  if (epsg) o.epsg = wholeOf(o, "--epsg", *epsg);
  const RunPlan plan = resolved(o);
  // Comes before the files are opened, so heights that are not finite raise without touching the
  // target.
  const HeightGrid map = normalisedCopy(array, threads);
  OutputOptions options;
  options.catchSignals = false;  // Python's own handlers stay
  std::optional<std::string> failure;
  // Declared outside the block, because the files are asked for their errors after the GIL is
  // back.
  OpenedOutputs opened;
  {
    py::gil_scoped_release release;
    opened = openPlannedOutputs(plan, options, false);
    failure = opened.failure;
    // Tried only when every planned file could be opened. The empty callback drops the messages
    // meant for a terminal.
    if (!failure) failure = writePlannedOutputs(plan, &map, nullptr, opened.files, threads, [](std::string_view) {}, false);
  }
  if (!failure) return;
  // The first file with an errno decides the exception, so Python sees an OSError with its path. A
  // failure that no file accounts for becomes the RuntimeError below.
  for (const auto& file : opened.files) {
    if (file->error() != 0) osError(file->error(), file->target());
  }
  throw std::runtime_error(*failure);
}

}  // namespace
}  // namespace morvane

PYBIND11_MODULE(_morvane, m) {
  using namespace morvane;
  m.doc() = "Morvane's heightmaps as numpy arrays.";
  // Must be registered for arrayOwning to turn an owner into a Python object and for gridBehind to
  // recognise it. No constructor is exposed, so Python code cannot make one itself.
  py::class_<PyHeightGrid>(m, "HeightGrid",
                           "The library's grid behind an array of heights: the array's base, never copied.")
      .def_property_readonly("width", [](const PyHeightGrid& g) { return g.grid.width(); })
      .def_property_readonly("height", [](const PyHeightGrid& g) { return g.grid.height(); });
  m.attr("__version__") = std::string(version());
  // The defaults are the programs' own.
  const GenerationParameters run;
  // Default-made parameters, read once at import to fill in the signatures below, so that a
  // changed default in the library shows up here without an edit.
  const ErosionParameters erosion;
  // Arguments after passes are keyword-only, so new ones can be added in any place without
  // breaking callers.
  m.def("generate", &generate, py::arg("width"), py::arg("height"), py::arg("passes") = py::none(), py::kw_only(),
        py::arg("seed") = py::none(), py::arg("min") = asTyped(run.minInitialHeight),
        py::arg("max") = asTyped(run.maxInitialHeight), py::arg("viscosity") = asTyped(run.viscosity),
        py::arg("wave_speed") = asTyped(run.waveSpeed), py::arg("timestep") = asTyped(run.timestep),
        py::arg("node_distance") = asTyped(run.nodeDistance), py::arg("edge") = edgeName(EdgeMode::pinned), py::arg("feature_size") = py::none(),
        py::arg("octaves") = Octaves{}.count, py::arg("roughness") = Octaves{}.roughness,
        py::arg("warp") = Octaves{}.warp, py::arg("grain") = py::none(),
        py::arg("threads") = py::none(), py::arg("progress") = py::none(), py::arg("allow_unstable") = false,
        R"(The final heights of a run, as morvane-gen computes them: a float32 array of
shape (height, width) that owns the library's grid (its base is a HeightGrid).

passes is the solver's passes (morvane's ITERATIONS); feature_size instead picks
them for features of about that many nodes. octaves sums that many wave fields,
each of half the feature size of the one before and 2**-roughness times its
amplitude, as morvane-gen --octaves does; warp displaces where they are sampled;
grain, (angle, strength), draws the features out along a direction. seed None is morvane's run without a
SEED. edge is 'pinned', 'free', 'island' or 'wrap'. The numbers are rounded to
float32, as the programs read them. The same arguments give the same bits on
every thread count. progress, if given, is called with the fraction of the solve
done. Ctrl-C stops the solve and raises KeyboardInterrupt. A map that blew up
(values not finite) raises ValueError, unless allow_unstable.)");
  m.def("normalise", &normalise, py::arg("heights"), py::kw_only(), py::arg("threads") = py::none(),
        "A float32 copy of heights mapped to 0..1 (lowest to highest), as every file stores them.");
  m.def("preview", &preview, py::arg("heights"), py::kw_only(), py::arg("seamless") = false,
        py::arg("sea_level") = py::none(), py::arg("threads") = py::none(),
        "A shaded colour picture of the heights, a uint8 array (rows, columns, 3), at most 1024 pixels on its\n"
        "longer side, as morvane-gen --preview draws it: the sea at and below sea_level (a share of the heights'\n"
        "range, 0 to 1: an island's, a wrapped map's) as water, the rest as land; without it all land.");
  m.def("write", &writeHeights, py::arg("path"), py::arg("heights"), py::arg("format") = py::none(), py::kw_only(),
        py::arg("height_range") = py::none(), py::arg("cell_size") = py::none(), py::arg("origin") = py::none(),
        py::arg("epsg") = py::none(), py::arg("header") = false, py::arg("metadata") = false,
        py::arg("threads") = py::none(),
        R"(Writes heights (normalised first, as morvane-gen does) to path in a format, by
default the one path's extension names; morvane.formats() lists them. The file
is written beside its target and renamed over it once complete, with its header
(header=True), metadata (metadata=True, for heights as generate returned them),
world file and .aux.xml (with cell_size, origin or epsg) as one set.)");
  // wrap defaults to None and not False, because erode has to tell "not given", where it follows
  // the heights' edge, from an explicit False.
  m.def("erode", &erode, py::arg("heights"), py::arg("steps"), py::kw_only(), py::arg("timestep") = erosion.timestep,
        py::arg("erodibility") = py::none(), py::arg("area_exponent") = erosion.areaExponent,
        py::arg("slope_exponent") = erosion.slopeExponent, py::arg("diffusivity") = erosion.diffusivity,
        py::arg("uplift") = erosion.uplift, py::arg("deposition") = erosion.deposition,
        py::arg("talus") = erosion.talusAngle, py::arg("channel_head") = erosion.channelHead,
        py::arg("routing") = std::string(routingName(erosion.routing)),
        py::arg("sea_level") = py::none(),
        py::arg("cell_size") = asTyped(run.nodeDistance),
        py::arg("relief") = std::pair<double, double>{kDefaultRelief.low, kDefaultRelief.high}, py::arg("wrap") = py::none(),
        py::arg("threads") = py::none(),
        R"(Eroded heights, in metres: heights spread over relief (low, high), cells
cell_size apart, then steps of uplift, routing ('mfd' to every lower neighbour,
'd8' to the steepest), stream-power incision, deposition, talus and hillslope
diffusion, as morvane-gen --erode makes them; write(path, erode(h, n))
gives its file for --erode n with --height-range relief and --cell-size. wrap
(default: as generate made the heights) routes across the seams to the sea;
heights generate made with edge 'island' drain at their sea too, with mfd.)");
  m.def("formats", &formats, "The formats write takes: name, extensions, sample type, byte order, header.");
  m.def("options", &options,
        "morvane-gen's options, from its option schema: name, short name, value, help, default, type, Python "
        "keyword, config key, the page's control, unit and start, whether it needs the erosion, and a number's "
        "default with each routing.");
  m.def("most_octaves", &mostOctaves, py::arg("feature_size"),
        "The most octaves (--octaves) a feature size of that many nodes takes, its finest no finer than 2 nodes.");
  m.def("number_range", &numberRange, py::arg("option"), py::arg("width"), py::arg("height"),
        "The numbers an option takes on a map of width x height, as a run checks them: lowest, highest, whether "
        "each is taken, and whether only whole numbers are; None for an option without a range.");
}
