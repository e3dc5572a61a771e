/*
 * Resolves an EPSG code through PROJ into a filled Crs or a sentence saying why it cannot be used.
 * crsFromEpsg keeps each answer, refusals included, in a map shared by the whole process, and
 * calls lookUp only for a code not yet in it. lookUp opens a PROJ context of its own, accepts two
 * kinds of CRS and exports the WKT.
 */
#include "export/crs.hpp"

#include <proj.h>

#include <map>
#include <memory>
#include <mutex>

namespace morvane {
namespace {

std::variant<Crs, std::string> lookUp(int code) {
  // Declared before the PJ so that it is destroyed after it, since the PJ is created in this
  // context.
  const std::unique_ptr<PJ_CONTEXT, decltype(&proj_context_destroy)> context(proj_context_create(),
                                                                              proj_context_destroy);
  if (!context) return std::string("PROJ could not start");
  // PROJ's own messages go nowhere: the caller words the failure.
  proj_log_level(context.get(), PJ_LOG_NONE);
  const std::string text = std::to_string(code);
  const std::unique_ptr<PJ, decltype(&proj_destroy)> crs(
      proj_create_from_database(context.get(), "EPSG", text.c_str(), PJ_CATEGORY_CRS, 0, nullptr), proj_destroy);
  if (!crs) return "EPSG has no CRS " + text + " (in PROJ's database here)";
  const char* name = proj_get_name(crs.get());
  Crs found;
  found.epsg = code;
  found.name = name != nullptr ? name : "";
  const std::string named = "EPSG:" + text + " (" + found.name + ")";
  switch (proj_get_type(crs.get())) {
    case PJ_TYPE_GEOGRAPHIC_2D_CRS: found.geographic = true; break;
    case PJ_TYPE_PROJECTED_CRS: found.geographic = false; break;
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
      return named + " is a geographic 3D CRS; a map is placed in 2D: give its geographic 2D one";
    case PJ_TYPE_GEOCENTRIC_CRS: return named + " is a geocentric CRS, not a geographic or projected one";
    case PJ_TYPE_VERTICAL_CRS: return named + " is a vertical CRS, not a geographic or projected one";
    case PJ_TYPE_COMPOUND_CRS: return named + " is a compound CRS, not a geographic or projected one";
    default: return named + " is not a geographic or projected CRS";
  }
  const char* const options[] = {"MULTILINE=NO", nullptr};
  // The text belongs to the PJ, so it is copied into the result before the PJ goes.
  const char* wkt = proj_as_wkt(context.get(), crs.get(), PJ_WKT1_GDAL, options);
  if (wkt == nullptr) return named + " has no WKT that GDAL reads";
  found.wkt = wkt;
  return found;
}

}  // namespace

std::variant<Crs, std::string> crsFromEpsg(int code) {
  static std::mutex mutex;
  static std::map<int, std::variant<Crs, std::string>> known;
  // Held during the lookup too, so that two threads asking for the same new code cause one lookup.
  const std::lock_guard<std::mutex> lock(mutex);
  const auto at = known.find(code);
  if (at != known.end()) return at->second;
  return known.emplace(code, lookUp(code)).first->second;
}

}  // namespace morvane
