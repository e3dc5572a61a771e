/*
 * Turns a map's place into the short texts GDAL reads beside it, and a map's path into the paths
 * of those files. The functions only build strings; opening and writing files is left to the
 * caller.
 */
#include "export/georeference.hpp"

#include "export/number_text.hpp"

namespace morvane {
namespace {

// One pass over the input, so the & of an added entity is not escaped again.
std::string escapedXml(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string worldFileText(const HeightmapOptions& place) {
  return decimalText(place.cellSize) + "\n0\n0\n" + decimalText(-place.cellSize) + "\n" +
         decimalText(place.originX) + "\n" + decimalText(place.originY) + "\n";
}

std::string auxXmlText(const Crs& crs) {
  return "<PAMDataset>\n  <SRS>" + escapedXml(crs.wkt) + "</SRS>\n</PAMDataset>\n";
}

std::string enviMapInfo(const HeightmapOptions& place, const Crs* crs) {
  // A projected CRS is labelled "Arbitrary" just like none at all; the coordinate system string
  // below tells them apart.
  const bool geographic = crs != nullptr && crs->geographic;
  std::string text = std::string("map info = {") + (geographic ? "Geographic Lat/Lon" : "Arbitrary") +
                     ", 1.5, 1.5, " + decimalText(place.originX) + ", " + decimalText(place.originY) + ", " +
                     decimalText(place.cellSize) + ", " + decimalText(place.cellSize) + "}\n";
  if (crs != nullptr) text += "coordinate system string = {" + crs->wkt + "}\n";
  return text;
}

std::string worldFilePath(const std::string& mapPath, std::string_view extension) {
  const std::size_t slash = mapPath.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = mapPath.find_last_of('.');
  // The dot must lie past the name's first character, so "a.b/map" and ".map" keep their whole
  // name and get the extension added.
  const bool hasExtension = dot != std::string::npos && dot > nameStart;
  return (hasExtension ? mapPath.substr(0, dot) : mapPath) + "." + std::string(extension);
}

std::string auxXmlPath(const std::string& mapPath) { return mapPath + ".aux.xml"; }

}  // namespace morvane
