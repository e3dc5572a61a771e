#include <string>

#include "app/generator_command_line.hpp"
#include "export/formats.hpp"

namespace morvane {
namespace {

// Help lines start in this column; a longer name stands on a line of its own.
constexpr std::size_t kHelpColumn = 19;

}  // namespace

std::string generatorHelpText() {
  std::string text =
      "Usage: morvane-gen [options] OUTPUT WIDTH HEIGHT ITERATIONS [SEED] [MIN] [MAX]\n"
      "                   [VISCOSITY] [WAVE_SPEED] [TIMESTEP] [NODE_DISTANCE]\n"
      "\n"
      "Generates the same heightmap as morvane for the same arguments and writes it\n"
      "in a format that engines and GIS tools import.\n"
      "\n"
      "Options (anywhere on the line):\n";
  for (const OptionRow& row : generatorOptionTable()) {
    std::string label = "  ";
    if (!row.shortName.empty()) {
      label += row.shortName;
      label += ", ";
    }
    label += row.name;
    if (!row.value.empty()) {
      label += ' ';
      label += row.value;
    }
    if (label.size() + 2 <= kHelpColumn) {
      label.resize(kHelpColumn, ' ');
    } else {
      label += '\n';
      label.append(kHelpColumn, ' ');
    }
    text += label;
    for (const char c : row.help) {
      text += c;
      if (c == '\n') text.append(kHelpColumn, ' ');
    }
    text += '\n';
  }
  text +=
      "\n"
      "Numbers are whole words in morvane's notation (-500, .5, 1e3, 1d3; the\n"
      "decimal point is '.'). WIDTH and HEIGHT are at least 1, ITERATIONS at\n"
      "least 0. Defaults: SEED none (the same as 1), MIN -500, MAX 500,\n"
      "VISCOSITY 100, WAVE_SPEED 100, TIMESTEP 0.033, NODE_DISTANCE 10.\n"
      "Outputs replace their files only when the whole run has succeeded.\n"
      "\n"
      "Exit status: 0 on success, 1 when the run fails, 2 for a usage error.\n";
  return text;
}

std::string formatListText() {
  std::string text = "format  extensions        samples  byte order\n";
  for (const FormatRow& row : formatTable()) {
    std::string extensions;
    for (const std::string_view e : row.extensions) {
      if (e.empty()) continue;
      if (!extensions.empty()) extensions += ' ';
      extensions += '.';
      extensions += e;
    }
    if (extensions.empty()) extensions += '-';
    std::string line(row.name);
    line.resize(8, ' ');
    line += extensions;
    line.resize(26, ' ');
    line += row.sampleType;
    line.resize(35, ' ');
    line += row.byteOrder.empty() ? std::string_view("-") : row.byteOrder;
    text += line + "\n";
  }
  return text;
}

std::string formatDocsTable() {
  std::string text = "| format | extensions | samples | byte order | header | read by |\n|---|---|---|---|---|---|\n";
  for (const FormatRow& row : formatTable()) {
    std::string extensions;
    for (const std::string_view e : row.extensions) {
      if (e.empty()) continue;
      if (!extensions.empty()) extensions += ", ";
      extensions += "`.";
      extensions += e;
      extensions += '`';
    }
    for (const std::string_view cell :
         {row.name, std::string_view(extensions), row.sampleType, row.byteOrder, row.container, row.readBy}) {
      text += cell.empty() ? "| " : "| " + std::string(cell) + " ";
    }
    text += "|\n";
  }
  return text;
}

}  // namespace morvane
