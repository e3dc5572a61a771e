#pragma once
// Every option of a run, one row each, read by every front end: the
// command line of morvane-gen and morvane-mpi, --config (a run's metadata),
// Python's keywords, morvane-live's controls, and every text made of them
// (--help, the man page's OPTIONS, the guide's table, Python's options()).
// A row holds the option's names in each front end, its type, the numbers
// it takes, its default and its help; a front end adds only how it reads a
// value. resolveRunPlan (run_plan.hpp) is still the one place that checks
// the values, and reads the ranges here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <morvane/erosion.hpp>
#include <morvane/generation.hpp>

namespace morvane {

// The numbers an option takes on a map of width x height (some ranges
// depend on it), as the plan checks them and front ends' sliders show them.
// Each end is taken when its flag says so; `whole` for counts.
struct NumberRange {
  double lowest;
  double highest;
  bool lowestTaken;
  bool highestTaken;
  bool whole;
};

// morvane's positional parameters, by their place on the command line.
enum class Place : std::size_t {
  output,
  width,
  height,
  iterations,
  seed,
  min,
  max,
  viscosity,
  waveSpeed,
  timestep,
  nodeDistance,
  none,  // an option that is no positional parameter
};
inline constexpr std::size_t kPlaceCount = static_cast<std::size_t>(Place::none);
inline constexpr std::size_t kRequiredPlaces = 4;  // OUTPUT to ITERATIONS

// One value for each positional parameter, by its name.
template <typename T>
class ByPlace {
 public:
  T& operator[](Place place) { return items_[static_cast<std::size_t>(place)]; }
  const T& operator[](Place place) const { return items_[static_cast<std::size_t>(place)]; }

 private:
  std::array<T, kPlaceCount> items_{};
};

// Every place, in the command line's order.
inline constexpr std::array<Place, kPlaceCount> kPlaces{
    Place::output,    Place::width, Place::height,    Place::iterations, Place::seed,         Place::min,
    Place::max,       Place::viscosity, Place::waveSpeed, Place::timestep, Place::nodeDistance};

// The positional parameters that are real numbers: their place, their
// option and their field, for every reader of them (the command line, the
// plan's checks, the defaults front ends show).
struct RealParameter {
  Place place;
  std::string_view option;
  float GenerationParameters::*field;
};
inline constexpr RealParameter kRealParameters[] = {
    {Place::min, "--min", &GenerationParameters::minInitialHeight},
    {Place::max, "--max", &GenerationParameters::maxInitialHeight},
    {Place::viscosity, "--viscosity", &GenerationParameters::viscosity},
    {Place::waveSpeed, "--wave-speed", &GenerationParameters::waveSpeed},
    {Place::timestep, "--timestep", &GenerationParameters::timestep},
    {Place::nodeDistance, "--node-distance", &GenerationParameters::nodeDistance}};

// What a row's value is, for the front ends that show or convert it.
enum class OptionType {
  whole,   // a whole number
  number,  // a real number
  pair,    // two numbers, "A,B"
  seed,    // a whole number or 'random'
  choice,  // one of the words of `value`, '|' between them
  text,    // a name (a format, an engine)
  file,    // a path
  flag,    // a switch
  action,  // --help, --version, --list-formats, --
};

struct OptionRow {
  // Its name on the command line ("--format"); a positional parameter
  // without an option of its own is named as the usage names it ("WIDTH").
  std::string_view name;
  std::string_view shortName{};  // "-q"; empty for none
  std::string_view value{};      // its value's name in the help ("FORMAT"); empty for a switch
  // Its lines in the help, '\n' between them; "{default}" and "{range}"
  // stand for its default and the numbers it takes.
  std::string_view help{};
  // Its entry in the man page and the guide: one paragraph, with `code`
  // and *an argument* marked as in Markdown, and the same marks as `help`.
  std::string_view description{};
  // morvane-mpi takes it on one rank only: it needs the whole map in one place.
  bool wholeMap = false;
  // Its default as the help shows it, from the parameters' own; null for
  // none to show.
  std::string (*defaultOf)() = nullptr;
  OptionType type = OptionType::flag;
  // The positional parameter it names, if any.
  Place place = Place::none;
  // Its Python keyword, where Python takes it ("cell_size").
  std::string_view python{};
  // Its key in a run's metadata, which --config reads ("erosion.routing").
  std::string_view configKey{};
  // morvane-live's control for it, where the page has one: its label, its
  // unit and where it starts (empty: at the default).
  std::string_view control{};
  std::string_view unit{};
  std::string_view start{};
  // It shapes the erosion, and only a run that erodes takes it.
  bool needsErosion = false;
  // The numbers it takes on a map of width x height; null for an option
  // without a range. `rangeWords` tells a range that depends on the map
  // in the help.
  std::optional<NumberRange> (*rangeOf)(std::int32_t width, std::int32_t height) = nullptr;
  std::string_view rangeWords{};
};

// Every row: the positional parameters without an option of their own
// (OUTPUT, WIDTH, HEIGHT) first, then the options in the order of the help.
std::span<const OptionRow> optionSchema();
// The options alone: the rows the command line takes by name.
std::span<const OptionRow> commandLineOptions();
// The row named `name` ("--format", "WIDTH"), or null.
const OptionRow* optionRow(std::string_view name);
// The row of a positional parameter: "OUTPUT", ..., "--passes", "--seed".
const OptionRow& placeRow(Place place);
// A positional parameter's name in the usage ("ITERATIONS").
std::string_view placeName(Place place);

// A range's numbers in words, as the help and the messages give them:
// "1 to 16", "0 to below 1", "above 0", "0 or more", "any number".
std::string rangeText(const NumberRange& range);

// `text` (a row's help or description) with "{default}" and "{range}" as
// the row's.
std::string rendered(std::string_view text, const OptionRow& row);

// The numbers `option` takes on a map of width x height; nothing for an
// option without a range.
std::optional<NumberRange> numberRangeOf(std::string_view option, std::int32_t width, std::int32_t height);

// A type's name as front ends are told it ("whole", "number", ...).
std::string_view optionTypeName(OptionType type);

// The default of a number option as a number, for a front end's control,
// with `routing` where it depends on it; nothing for none.
std::optional<double> numberDefault(std::string_view option, FlowRouting routing = FlowRouting::mfd);

}  // namespace morvane
