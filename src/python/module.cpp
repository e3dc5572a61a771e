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
#include <mutex>
#include <optional>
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
#include "driver/planned_outputs.hpp"
#include "driver/run_plan.hpp"
#include "driver/size_check.hpp"
#include "export/crs.hpp"
#include "export/formats.hpp"
#include "export/normalise_in_place.hpp"

namespace py = pybind11;

namespace morvane {
namespace {

constexpr int kMostThreads = 4096;

// The grid behind an array generate returns, with the run that made it
// (which write's metadata records).
struct PyHeightGrid {
  HeightGrid grid;
  // Set by generate alone; write reads it, and refuses metadata for an array whose grid has none.
  std::optional<GenerationParameters> run;
  MapEdge edge = MapEdge::pinned;
};

// Hands the grid to Python without copying a sample: the array points into it, and its base
// object, the cast PyHeightGrid, keeps the memory alive as long as the array or a view of it
// exists.
py::array_t<float> arrayOwning(std::unique_ptr<PyHeightGrid> owner) {
  const auto height = static_cast<py::ssize_t>(owner->grid.height());
  const auto width = static_cast<py::ssize_t>(owner->grid.width());
  float* data = owner->grid.data();
  // An empty grid has no samples to point at; numpy takes any pointer then.
  static float none = 0.0f;
  // The data pointer is read above because the move leaves owner null. From here Python's
  // reference count decides when the grid is freed.
  py::object base = py::cast(std::move(owner));
  return py::array_t<float>({height, width}, {width * py::ssize_t{sizeof(float)}, py::ssize_t{sizeof(float)}},
                            data != nullptr ? data : &none, base);
}

[[noreturn]] void valueError(const std::string& text) { throw py::value_error(text); }

[[noreturn]] void memoryError(const std::string& text) {
  PyErr_SetString(PyExc_MemoryError, text.c_str());
  throw py::error_already_set();
}

// A message of the programs with the option's name as Python spells it.
std::string spelled(std::string text, std::string_view option, std::string_view parameter) {
  // Only a text that begins with the option is changed: a leading --feature-size becomes
  // feature_size, while later mentions stay as they are.
  if (text.rfind(option, 0) == 0) text.replace(0, option.size(), parameter);
  return text;
}

// The value of a Python int, or nothing beyond a long long.
std::optional<long long> longOf(const py::int_& value) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  // -1 is a valid value as well as the error mark, so only a pending Python error tells the two
  // apart. That error is cleared, because integerIn raises its own with the argument's name.
  if (overflow != 0 || (v == -1 && PyErr_Occurred() != nullptr)) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

float finiteFloat(double value, const char* name) {
  if (!std::isfinite(value)) valueError(std::string(name) + " must be a finite number, not " + fixed(value, 0));
  // Compared as a double, before the cast: narrowing a value beyond float's range is undefined in
  // C++. So 1e39 is refused here, while 0.033 passes and is rounded.
  if (std::fabs(value) > std::numeric_limits<float>::max()) {
    valueError(std::string(name) + " must be within float32 (at most 3.4e38 either way)");
  }
  return static_cast<float>(value);
}

std::int64_t integerIn(const py::int_& value, const char* name, std::int64_t lowest, std::int64_t highest) {
  const auto v = longOf(value);
  // A number too big for long long and one outside the bounds end in the same message. The text
  // comes from the Python int itself, so 10**30 is still shown as given.
  if (!v || *v < lowest || *v > highest) {
    valueError(std::string(name) + " must be from " + std::to_string(lowest) + " to " + std::to_string(highest) +
               ", not " + py::str(static_cast<const py::handle&>(value)).cast<std::string>());
  }
  return *v;
}

// The cast loses nothing as long as lowest is itself an int32; for the seed generate passes the
// type's minimum, so negative seeds are accepted.
std::int32_t int32Of(const py::int_& value, const char* name, std::int64_t lowest) {
  return static_cast<std::int32_t>(integerIn(value, name, lowest, std::numeric_limits<std::int32_t>::max()));
}

int threadsOf(const std::optional<py::int_>& threads) {
  if (!threads) return availableCpuCount();
  return static_cast<int>(integerIn(*threads, "threads", 1, kMostThreads));
}

ExecutionOptions executionFor(int threads) {
  // The environment is read on each call; getenv gives null for an unset variable. A string in the
  // result is a problem to report.
  auto chosen = withForcedKernel(defaultExecutionOptions(), std::getenv("MORVANE_KERNEL"));
  if (const auto* problem = std::get_if<std::string>(&chosen)) throw std::runtime_error(*problem);
  ExecutionOptions execution = std::get<ExecutionOptions>(chosen);
  execution.solver.threads = threads;
  return execution;
}

// What the generation thread tells the calling one.
class Watch final : public ProgressListener {
 public:
  void begin(std::string_view stage, std::int64_t total) override {
    solving_.store(stage == "solving");
    total_.store(total);
    done_.store(0);
  }
  void advance(std::int64_t done) override { done_.store(done); }
  // Nothing is reset here, so after the solve fraction() keeps its last value until another stage
  // begins.
  void end() override {}
  // Relaxed order is enough: the flag guards no other data, and a late read only delays the stop.
  bool stopRequested() const override { return stop_.load(std::memory_order_relaxed); }

  void stop() { stop_.store(true); }
  // The solve's fraction done, or nothing outside it.
  std::optional<double> fraction() const {
    if (!solving_.load()) return std::nullopt;
    // The floor of 1 keeps a stage without work from dividing by zero: 30 of 120 gives 0.25, 0 of
    // 0 gives 0.
    return static_cast<double>(done_.load()) / static_cast<double>(std::max<std::int64_t>(total_.load(), 1));
  }

 private:
  std::atomic<bool> solving_{false};
  std::atomic<std::int64_t> total_{1};
  std::atomic<std::int64_t> done_{0};
  std::atomic<bool> stop_{false};
};

// Checks its arguments while it still holds the GIL, so a bad one raises before a thread starts.
// Then the worker fills field while this thread polls. Afterwards errors are raised in a fixed
// order (the caller's own, the worker's exception, the field's status), and the heights are moved
// into the returned array.
py::array_t<float> generate(const py::int_& widthIn, const py::int_& heightIn, const std::optional<py::int_>& passesIn,
                            const std::optional<py::int_>& seedIn, double minHeight, double maxHeight,
                            double viscosity, double waveSpeed, double timestep, double nodeDistance,
                            const std::string& edgeName, const std::optional<double>& featureSize,
                            const std::optional<py::int_>& threadsIn, const py::object& progress) {
  GenerationParameters p;
  p.width = int32Of(widthIn, "width", 0);
  p.height = int32Of(heightIn, "height", 0);
  if (seedIn) p.seed = int32Of(*seedIn, "seed", std::numeric_limits<std::int32_t>::min());
  p.minInitialHeight = finiteFloat(minHeight, "min");
  p.maxInitialHeight = finiteFloat(maxHeight, "max");
  p.viscosity = finiteFloat(viscosity, "viscosity");
  p.waveSpeed = finiteFloat(waveSpeed, "wave_speed");
  p.timestep = finiteFloat(timestep, "timestep");
  p.nodeDistance = finiteFloat(nodeDistance, "node_distance");
  const auto edge = edgeFromName(edgeName);
  if (!edge) valueError("edge must be 'pinned', 'free', 'island' or 'wrap', not " + quoted(edgeName));
  p.wrap = *edge == MapEdge::wrap;
  if (passesIn && featureSize) valueError("passes and feature_size both set the passes; give one of them");
  if (passesIn) {
    p.iterations = int32Of(*passesIn, "passes", 0);
  } else if (featureSize) {
    const auto passes = passesForFeatureSize(*featureSize, p);
    if (const auto* problem = std::get_if<std::string>(&passes)) {
      valueError(spelled(*problem, "--feature-size", "feature_size"));
    }
    p.iterations = std::get<std::int32_t>(passes);
  } else {
    valueError("give passes, or feature_size");
  }
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
    throw py::type_error("progress must be a callable taking the fraction done, or None");
  }
  const int threads = threadsOf(threadsIn);
  std::int32_t margin = 0;
  if (*edge == MapEdge::free) {
    const auto m = freeEdgeMargin(p);
    if (const auto* problem = std::get_if<std::string>(&m)) valueError(spelled(*problem, "--edge free", "edge 'free'"));
    margin = std::get<std::int32_t>(m);
  }
  // Only used to judge the memory: a free edge solves a larger map, so a size that fits by itself
  // can still be refused. The generation gets p and margin separately.
  const GenerationParameters solved = withMargin(p, margin);
  if (auto refusal = checkGridSize(solved.width, solved.height, physicalMemoryBytes())) {
    memoryError(margin > 0 ? *refusal + " (the map solved for edge 'free', " + std::to_string(margin) +
                                 " nodes larger on every side)"
                           : *refusal);
  }
  const ExecutionOptions execution = executionFor(threads);

  auto owner = std::make_unique<PyHeightGrid>();
  owner->run = p;
  owner->edge = *edge;
  Watch watch;
  EdgedField field;
  std::exception_ptr thrown;
  // Declared outside the block below, so that the Python objects inside are raised and released
  // with the GIL held again.
  std::optional<py::error_already_set> pending;
  {
    py::gil_scoped_release release;
    std::mutex mutex;
    std::condition_variable doneSignal;
    bool done = false;
    // Captures this frame by reference, so the function must not return before the join below.
    std::thread worker([&] {
      const ListeningTo listening(&watch);
      try {
        field = generateEdgedField(p, *edge, margin, execution);
      } catch (...) {
        // An exception that left a thread's function would end the process through std::terminate;
        // it is carried over and rethrown on the calling thread.
        thrown = std::current_exception();
      }
      const std::lock_guard lock(mutex);
      done = true;
      doneSignal.notify_all();
    });
    std::optional<double> told;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // Waits up to 50 ms and leaves the loop as soon as done is set. The lock ends with this
        // scope, before the GIL is taken, so a slow progress callable does not keep the worker
        // from setting done.
        if (doneSignal.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
      }
      // Once an exception is pending no more Python code runs here, but the loop goes on: the
      // worker still writes to field and must finish first.
      if (pending) continue;
      const py::gil_scoped_acquire acquire;
      try {
        // Python runs its signal handlers only on its main thread, where Ctrl-C raises
        // KeyboardInterrupt. When generate is called from another thread, this check finds nothing
        // and the solve goes on.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        const auto fraction = watch.fraction();
        // The callable hears a fraction only when it differs from the last one told; told starts
        // empty, so even a first 0.0 is passed on.
        if (!progress.is_none() && fraction && fraction != told) {
          progress(*fraction);
          told = fraction;
        }
      } catch (py::error_already_set& error) {
        pending.emplace(std::move(error));
        watch.stop();
      }
    }
    worker.join();
  }
  // Comes before the other checks, because a solve cut short may report a failure of its own, and
  // the caller should see the KeyboardInterrupt or the callable's exception.
  if (pending) {
    field = EdgedField();  // the grids freed before the exception is raised
    throw std::move(*pending);
  }
  if (thrown) std::rethrow_exception(thrown);
  if (field.status == GenerationStatus::outOfMemory) memoryError(field.message);
  if (!field.ok()) throw std::runtime_error(field.message);
  // A run that ends within the first wait is never polled, so this may be the only call. An
  // exception raised here reaches the caller directly, with the solve already done.
  if (!progress.is_none()) progress(1.0);
  owner->grid = std::move(field.heights);
  return arrayOwning(std::move(owner));
}

// A C-contiguous float32 copy or view of a 2-D array of heights, or a
// TypeError/ValueError naming `heights`.
py::array_t<float, py::array::c_style> heightsOf(const py::handle& heights) {
  if (!py::isinstance<py::array>(heights)) {
    throw py::type_error(std::string("heights must be a numpy array, not ") +
                         std::string(py::str(heights.get_type().attr("__name__"))));
  }
  const auto array = py::reinterpret_borrow<py::array>(heights);
  // is() compares identity: numpy has one dtype object for native float32, so an array in the
  // other byte order is refused too.
  if (!array.dtype().is(py::dtype::of<float>())) {
    throw py::type_error("heights must be float32, not " + std::string(py::str(array.dtype())) +
                         " (heights.astype(numpy.float32) converts it)");
  }
  if (array.ndim() != 2) {
    valueError("heights must have two dimensions (height, width), not " + std::to_string(array.ndim()));
  }
  // The casts of the shape to int32 in gridCopy and writeHeights rely on this bound.
  if (array.shape(0) > std::numeric_limits<std::int32_t>::max() ||
      array.shape(1) > std::numeric_limits<std::int32_t>::max()) {
    valueError("heights has more rows or columns than a map takes");
  }
  // A contiguous array comes back with the same samples; another layout, such as a transposed one,
  // is copied. writeHeights compares the data pointer and so notices the copy.
  return py::array_t<float, py::array::c_style>::ensure(array);
}

// The library's grid an array of heights is a view of, or null for any
// other array (heights checked by heightsOf).
const PyHeightGrid* gridBehind(const py::handle& heights) {
  // Looks at the direct base only and walks up no chain of views. The pointer returned is
  // borrowed: the grid lives as long as the array does.
  const py::object base = py::reinterpret_borrow<py::array>(heights).base();
  if (!base || base.is_none() || !py::isinstance<PyHeightGrid>(base)) return nullptr;
  return base.cast<const PyHeightGrid*>();
}

HeightGrid gridCopy(const py::array_t<float, py::array::c_style>& heights) {
  // numpy's shape is (rows, columns) while HeightGrid takes the width first, hence the swapped
  // indices. normalisedCopy calls this without the GIL, so no Python object may be made or
  // released here.
  HeightGrid grid(static_cast<std::int32_t>(heights.shape(1)), static_cast<std::int32_t>(heights.shape(0)));
  if (grid.size() > 0) std::memcpy(grid.data(), heights.data(), grid.size() * sizeof(float));
  return grid;
}

// Normalised heights, or a ValueError for heights that are not finite.
HeightGrid normalisedCopy(const py::array_t<float, py::array::c_style>& heights, int threads) {
  HeightGrid grid;
  NormalisedMap found;
  {
    py::gil_scoped_release release;
    // The copy comes first because normalising overwrites its grid; the caller's array is left as
    // it was.
    grid = gridCopy(heights);
    found = normaliseInPlace(grid, threads);
  }
  if (found.notFiniteBefore > 0) {
    valueError("heights holds " + std::to_string(found.notFiniteBefore) +
               " values that are not finite (a blown-up solve?)");
  }
  return grid;
}

py::array_t<float> normalise(const py::handle& heights, const std::optional<py::int_>& threads) {
  const auto array = heightsOf(heights);
  auto owner = std::make_unique<PyHeightGrid>();
  // run and edge keep their defaults in the new owner: write refuses metadata for this result, and
  // erode takes it as not wrapped unless told.
  owner->grid = normalisedCopy(array, threadsOf(threads));
  return arrayOwning(std::move(owner));
}

py::array_t<std::uint8_t> preview(const py::handle& heights, bool seamless, const std::optional<py::int_>& threadsIn) {
  const auto array = heightsOf(heights);
  if (array.shape(0) == 0 || array.shape(1) == 0) valueError("heights is empty: a preview needs one sample");
  const int threads = threadsOf(threadsIn);
  const HeightGrid grid = normalisedCopy(array, threads);
  auto image = std::make_shared<RgbImage>();
  {
    py::gil_scoped_release release;
    *image = renderPreview(grid, threads, seamless);
  }
  const auto h = static_cast<py::ssize_t>(image->height);
  const auto w = static_cast<py::ssize_t>(image->width);
  // The capsule holds its own reference to the image and is the array's base, so the pixels
  // outlive this function and are freed once no array needs them.
  auto* holder = new std::shared_ptr<RgbImage>(image);
  py::capsule free(holder, [](void* p) { delete static_cast<std::shared_ptr<RgbImage>*>(p); });
  return py::array_t<std::uint8_t>({h, w, py::ssize_t{3}}, {w * 3, py::ssize_t{3}, py::ssize_t{1}},
                                   image->pixels.data(), free);
}

py::array_t<float> erode(const py::handle& heights, const py::int_& stepsIn, double timestep, double erodibility,
                         double areaExponent, double slopeExponent, double diffusivity, double uplift,
                         double cellSize, const std::pair<double, double>& relief, const std::optional<bool>& wrapIn,
                         const std::optional<py::int_>& threadsIn) {
  const auto array = heightsOf(heights);
  ErosionParameters p;
  p.steps = static_cast<std::int32_t>(integerIn(stepsIn, "steps", 0, 1000000));
  // zero says whether 0 is allowed, and picks both the test and the wording: an erodibility of 0
  // passes, a timestep of 0 does not.
  const auto positive = [](double v, const char* name, bool zero) {
    if (!std::isfinite(v) || v < 0.0 || (v == 0.0 && !zero)) {
      valueError(std::string(name) + (zero ? " must be a finite number of 0 or more" : " must be a finite number above 0"));
    }
    return v;
  };
  p.timestep = positive(timestep, "timestep", false);
  p.erodibility = positive(erodibility, "erodibility", true);
  p.areaExponent = positive(areaExponent, "area_exponent", true);
  p.slopeExponent = positive(slopeExponent, "slope_exponent", false);
  p.diffusivity = positive(diffusivity, "diffusivity", true);
  if (!std::isfinite(uplift)) valueError("uplift must be a finite number");
  p.uplift = uplift;
  p.cellSize = positive(cellSize, "cell_size", false);
  if (!std::isfinite(relief.first) || !std::isfinite(relief.second) || !(relief.first < relief.second)) {
    valueError("relief must be (low, high), finite, with low below high");
  }
  // The edges of the heights generate made, unless told.
  const PyHeightGrid* made = gridBehind(heights);
  // An explicit True or False wins. Otherwise only heights whose base is a grid generate made with
  // edge 'wrap' are routed across the seams; an array from elsewhere is not.
  p.wrap = wrapIn.value_or(made != nullptr && made->edge == MapEdge::wrap);
  // A map of 65535 x 65535 (4294836225 samples) passes; 65536 x 65536 (4294967296) is refused.
  if (static_cast<std::uint64_t>(array.size()) >= std::numeric_limits<std::uint32_t>::max()) {
    valueError("heights has too many samples for the erosion's routing (below 4294967295)");
  }
  const int threads = threadsOf(threadsIn);
  auto owner = std::make_unique<PyHeightGrid>();
  owner->grid = gridCopy(array);
  {
    py::gil_scoped_release release;
    erodeOverRelief(owner->grid, p, HeightScale{relief.first, relief.second}, threads);
  }
  return arrayOwning(std::move(owner));
}

py::list formats() {
  py::list list;
  for (const FormatRow& row : formatTable()) {
    py::list extensions;
    for (const std::string_view e : row.extensions) {
      if (!e.empty()) extensions.append(py::str(std::string(".") + std::string(e)));
    }
    py::dict d;
    d["name"] = std::string(row.name);
    d["extensions"] = extensions;
    d["sample_type"] = std::string(row.sampleType);
    // Both branches are cast to py::object because the conditional needs one type; a format
    // without a byte order gives None.
    d["byte_order"] = row.byteOrder.empty() ? py::object(py::none()) : py::object(py::str(std::string(row.byteOrder)));
    // True for the formats that write accepts header=True with, by the same flag.
    d["header"] = row.headerless;
    list.append(d);
  }
  return list;
}

[[noreturn]] void osError(int error, const std::string& path) {
  // OSError(errno, ...) makes the subclass of the errno (FileNotFoundError).
  const py::object e = py::module_::import("builtins").attr("OSError")(error, std::strerror(error), path);
  // The type comes from the object made, not from OSError, since calling OSError with an errno has
  // already picked the subclass.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
  throw py::error_already_set();
}

// The optional must hold a value: both callers test it first.
std::pair<double, double> finitePair(const std::optional<std::pair<double, double>>& pair, const char* name) {
  if (!std::isfinite(pair->first) || !std::isfinite(pair->second)) valueError(std::string(name) + " must be two finite numbers");
  return *pair;
}

// Turns the arguments into the RunOptions that the planning takes, checking them before any output
// is opened. The order then matters: plan, normalise, open, write. Heights that are not finite
// therefore raise before an output is opened, and the two file steps share one stretch without the
// GIL.
void writeHeights(const py::object& pathIn, const py::handle& heights, const std::optional<std::string>& formatName,
           const std::optional<std::pair<double, double>>& heightRange, const std::optional<double>& cellSize,
           const std::optional<std::pair<double, double>>& origin, const std::optional<py::int_>& epsg, bool header,
           bool metadata, const std::optional<py::int_>& threadsIn) {
  // os.fspath refuses what is no path, such as a number, which str() alone would make into a file
  // name.
  const std::string path = py::str(py::module_::import("os").attr("fspath")(pathIn));
  if (path.empty()) valueError("path is empty");
  const auto array = heightsOf(heights);
  const int threads = threadsOf(threadsIn);

  RunOptions o;
  // What generate made these heights with, when they are its array.
  const PyHeightGrid* made = gridBehind(heights);
  // The pointers must match as well: a copy made by heightsOf is no longer the array generate
  // returned. Otherwise the parameters keep their defaults, which is refused just when metadata is
  // asked for.
  if (made != nullptr && made->run && made->grid.data() == array.data()) {
    o.parameters = *made->run;
    o.edge = made->edge;
  } else if (metadata) {
    valueError("metadata records the run, so it needs the heights as generate returned them");
  }
  o.parameters.width = static_cast<std::int32_t>(array.shape(1));
  o.parameters.height = static_cast<std::int32_t>(array.shape(0));
  o.parameters.outputFile = path;
  const auto implied = formatFromExtension(path);
  if (formatName) {
    const auto named = formatFromName(*formatName);
    if (!named) {
      std::string names;
      for (const FormatRow& row : formatTable()) names += (names.empty() ? "" : ", ") + std::string(row.name);
      valueError("format " + quoted(*formatName) + " is none of " + names);
    }
    // A given format wins over the extension, but both must be of one family; a path whose
    // extension names no format takes any format given by name.
    if (implied && formatRow(*named).family != formatRow(*implied).family) {
      valueError("format " + *formatName + " does not fit " + quoted(path) + ", whose extension names " +
                 std::string(morvane::formatName(*implied)));
    }
    o.format = *named;
  } else if (implied) {
    o.format = *implied;
  } else {
    valueError("cannot tell the format of " + quoted(path) + ": give format=, or one of morvane.formats()' extensions");
  }
  const FormatRow& row = formatRow(o.format);
  if (header && !row.headerless) valueError("header applies to raw8, r16 and r32, not to " + std::string(row.name));
  o.enviHeader = header;
  o.metadata = metadata;
  if (heightRange) {
    const auto [low, high] = finitePair(heightRange, "height_range");
    if (!(low < high)) valueError("height_range must be (low, high) with low below high");
    // Called for the check alone: both ends must fit float32, yet the doubles are passed on
    // unrounded.
    finiteFloat(low, "height_range");
    finiteFloat(high, "height_range");
    o.heightScale = HeightScale{low, high};
  }
  if (cellSize) {
    if (!std::isfinite(*cellSize) || !(*cellSize > 0.0)) valueError("cell_size must be a finite number above 0");
    o.cellSize = *cellSize;
  }
  if (origin) std::tie(o.originX, o.originY) = finitePair(origin, "origin");
  if (epsg) {
    const auto code = integerIn(*epsg, "epsg (the EPSG code of a geographic or projected CRS)", 1024, 32766);
    o.epsg = static_cast<int>(code);
    const auto crs = crsFromEpsg(*o.epsg);
    if (const auto* problem = std::get_if<std::string>(&crs)) valueError("epsg " + std::to_string(code) + ": " + *problem);
    // What counts is whether cell_size was given, not its value.
    if (std::get<Crs>(crs).geographic && !cellSize) {
      valueError("epsg " + std::to_string(code) + " is a geographic CRS, whose cells are in degrees: give cell_size");
    }
  }
  o.placed = cellSize || origin || epsg;
  // A place needs a carrier: the file itself, a world file, an ENVI header that was asked for, or
  // the metadata. With none of them cell_size, origin or epsg would be lost without a word, so the
  // call fails instead.
  if (o.placed && !row.placedInFile && row.worldFile.empty() && !(row.headerless && header) && !metadata) {
    valueError("no output of this write carries a place: " + std::string(row.name) +
               " holds none; GeoTIFF does, a world file beside PNG and PGM, and the ENVI header (header=True)");
  }
  if (array.shape(0) == 0 || array.shape(1) == 0) {
    if (row.family == "png" || row.family == "tiff" || row.family == "exr") {
      valueError("heights is empty, and " + std::string(row.name) + " holds at least one sample");
    }
  }

  const RunPlan plan = resolveRunPlan(o);
  const HeightGrid map = normalisedCopy(array, threads);
  OutputOptions options;
  options.catchSignals = false;  // Python's own handlers stay
  std::optional<std::string> failure;
  OpenedOutputs opened;
  {
    py::gil_scoped_release release;
    opened = openPlannedOutputs(plan, options, false);
    failure = opened.failure;
    if (!failure) failure = writePlannedOutputs(plan, &map, nullptr, opened.files, threads, [](std::string_view) {}, false);
  }
  if (!failure) return;
  // Back under the GIL, which raising needs. The first file with an errno gives the OSError and
  // its path; a failure without one ends in the RuntimeError below.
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
  // Has to be registered for arrayOwning's cast and gridBehind's type test to work. No constructor
  // is bound, so Python code cannot make one itself and meets them as the base of an array.
  py::class_<PyHeightGrid>(m, "HeightGrid",
                           "The library's grid behind an array of heights: the array's base, never copied.")
      .def_property_readonly("width", [](const PyHeightGrid& g) { return g.grid.width(); })
      .def_property_readonly("height", [](const PyHeightGrid& g) { return g.grid.height(); });
  m.attr("__version__") = std::string(version());
  // The py::arg entries pair with generate's parameters by position, so both lists must change
  // together; what follows kw_only must be named by the caller.
  m.def("generate", &generate, py::arg("width"), py::arg("height"), py::arg("passes") = py::none(), py::kw_only(),
        py::arg("seed") = py::none(), py::arg("min") = -500.0, py::arg("max") = 500.0,
        py::arg("viscosity") = 100.0, py::arg("wave_speed") = 100.0, py::arg("timestep") = 0.033,
        py::arg("node_distance") = 10.0, py::arg("edge") = "pinned", py::arg("feature_size") = py::none(),
        py::arg("threads") = py::none(), py::arg("progress") = py::none(),
        R"(The final heights of a run, as morvane-gen computes them: a float32 array of
shape (height, width) that owns the library's grid (its base is a HeightGrid).

passes is the solver's passes (morvane's ITERATIONS); feature_size instead picks
them for features of about that many nodes. seed None is morvane's run without a
SEED. edge is 'pinned', 'free', 'island' or 'wrap'. The numbers are rounded to
float32, as the programs read them. The same arguments give the same bits on
every thread count. progress, if given, is called with the fraction of the solve
done. Ctrl-C stops the solve and raises KeyboardInterrupt.)");
  m.def("normalise", &normalise, py::arg("heights"), py::kw_only(), py::arg("threads") = py::none(),
        "A float32 copy of heights mapped to 0..1 (lowest to highest), as every file stores them.");
  m.def("preview", &preview, py::arg("heights"), py::kw_only(), py::arg("seamless") = false,
        py::arg("threads") = py::none(),
        "A shaded colour picture of the heights, a uint8 array (rows, columns, 3), at most 1024 pixels on its\n"
        "longer side, as morvane-gen --preview draws it.");
  m.def("write", &writeHeights, py::arg("path"), py::arg("heights"), py::arg("format") = py::none(), py::kw_only(),
        py::arg("height_range") = py::none(), py::arg("cell_size") = py::none(), py::arg("origin") = py::none(),
        py::arg("epsg") = py::none(), py::arg("header") = false, py::arg("metadata") = false,
        py::arg("threads") = py::none(),
        R"(Writes heights (normalised first, as morvane-gen does) to path in a format, by
default the one path's extension names; morvane.formats() lists them. The file
is written beside its target and renamed over it once complete, with its header
(header=True), metadata (metadata=True, for heights as generate returned them),
world file and .aux.xml (with cell_size, origin or epsg) as one set.)");
  // wrap defaults to None and not False, as None is what makes erode look up the edge the heights
  // were made with.
  m.def("erode", &erode, py::arg("heights"), py::arg("steps"), py::kw_only(), py::arg("timestep") = 1000.0,
        py::arg("erodibility") = 2e-5, py::arg("area_exponent") = 0.5, py::arg("slope_exponent") = 1.0,
        py::arg("diffusivity") = 0.01, py::arg("uplift") = 0.0, py::arg("cell_size") = 10.0,
        py::arg("relief") = std::pair<double, double>{0.0, 1000.0}, py::arg("wrap") = py::none(),
        py::arg("threads") = py::none(),
        R"(Eroded heights, in metres: heights spread over relief (low, high), cells
cell_size apart, then steps of uplift, routing, stream-power incision and
hillslope diffusion, as morvane-gen --erode makes them; write(path, erode(h, n))
gives its file for --erode n with --height-range relief and --cell-size. wrap
(default: as generate made the heights) routes across the seams to the sea.)");
  m.def("formats", &formats, "The formats write takes: name, extensions, sample type, byte order, header.");
}
