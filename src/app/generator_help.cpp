/*
 * Turns the option table and the format table into text for users: terminal help, roff for the man
 * page and Markdown for the guides. Each public function walks its table in row order and appends
 * to one string, which it returns, so the order of the rows is the order of the output and
 * printing is left to the caller. The help uses a row's help text, while the man page and the
 * guide share the description with its default added; only the man page then passes that through
 * the roff helpers.
 */
#include <string>

#include "app/generator_command_line.hpp"
#include "export/formats.hpp"

namespace morvane {
namespace {

// Help lines start in this column; a longer name stands on a line of its own.
constexpr std::size_t kHelpColumn = 19;

// The option's default, or "" for none.
std::string defaultText(std::string_view name) {
  // A linear search by the full name, dashes included. A name that matches no row gives the same
  // empty string as a row without a default, so a renamed option leaves a gap in the help's
  // closing paragraph, not an error.
  for (const OptionRow& row : commandLineOptions()) {
    if (row.name == name) return row.defaultOf != nullptr ? row.defaultOf() : std::string();
  }
  return {};
}


// The description, rendered, with its default.
std::string describedWithDefault(const OptionRow& row) {
  std::string text = rendered(row.description, row);
  if (row.defaultOf != nullptr) text += " Default: " + row.defaultOf() + ".";
  return text;
}

// A description's marks (`code`, *argument*) as roff's bold and italic,
// its dashes as roff's minus signs.
std::string roff(std::string_view text) {
  std::string out;
  // Each mark flips its flag, so marks must come in pairs: an unclosed one leaves its font on for
  // the rest of the text. The escapes go straight to the output and are not scanned again, so
  // their own backslashes stay single.
  bool code = false;
  bool argument = false;
  for (const char c : text) {
    if (c == '`') {
      out += code ? "\\fR" : "\\fB";
      code = !code;
    } else if (c == '*' && !code) {
      out += argument ? "\\fR" : "\\fI";
      argument = !argument;
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  return out;
}

// The man page's lines of a paragraph: a sentence to a line, as roff sources are kept.
std::string roffLines(const std::string& text) {
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    out += text[k];
    // Splits only at a period followed by a space, so "0.5" stays whole, and a period after
    // another period, as in "...", does not end a line.
    if (text[k] == '.' && k + 1 < text.size() && text[k + 1] == ' ' && k > 0 && text[k - 1] != '.' &&
        !(k >= 2 && text.compare(k - 2, 2, "e.") == 0)) {
      out += '\n';
      // Skips the space after the period: roff would take a line that begins with a space as a
      // break in the paragraph.
      ++k;
    }
  }
  return out;
}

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
  for (const OptionRow& row : commandLineOptions()) {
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
    // At least two spaces part the label from its text: a label of 17 characters is padded to 19,
    // one of 18 gets its own line.
    if (label.size() + 2 <= kHelpColumn) {
      label.resize(kHelpColumn, ' ');
    } else {
      label += '\n';
      label.append(kHelpColumn, ' ');
    }
    text += label;
    for (const char c : rendered(row.help, row)) {
      text += c;
      // Indents the later lines of a help text to the same column as its first.
      if (c == '\n') text.append(kHelpColumn, ' ');
    }
    text += '\n';
  }
  text +=
      "\n"
      "Numbers are whole words in morvane's notation (-500, .5, 1e3, 1d3; the\n"
      "decimal point is '.'). WIDTH and HEIGHT are at least 1, ITERATIONS at\n"
      "least 0. Defaults: SEED " + defaultText("--seed") + ", MIN " + defaultText("--min") + ", MAX " +
      defaultText("--max") + ",\nVISCOSITY " + defaultText("--viscosity") + ", WAVE_SPEED " +
      defaultText("--wave-speed") + ", TIMESTEP " + defaultText("--timestep") + ", NODE_DISTANCE " +
      defaultText("--node-distance") + ".\n"
      "Outputs replace their files only when the whole run has succeeded.\n"
      "\n"
      "Exit status: 0 on success, 1 when the run fails, 2 for a usage error.\n";
  return text;
}

std::string optionsManSection() {
  std::string text = ".SH OPTIONS\n";
  for (const OptionRow& row : commandLineOptions()) {
    text += ".TP\n";
    if (!row.shortName.empty()) {
      // The macro joins its arguments without spaces, so the separator is quoted to keep its own.
      text += ".BR " + roff(row.name) + " \", \" " + roff(row.shortName) + "\n";
    } else if (!row.value.empty()) {
      text += ".BI " + roff(row.name) + " \" " + roff(row.value) + "\"\n";
    } else {
      text += ".B " + roff(row.name) + "\n";
    }
    // Escaping comes before the split into lines, so the newlines added are not scanned by roff().
    text += roffLines(roff(describedWithDefault(row))) + "\n";
  }
  return text;
}

std::string optionsGuideTable() {
  std::string text = "| option | what it does |\n|---|---|\n";
  for (const OptionRow& row : commandLineOptions()) {
    // Built by appending, as quoted() is.
    text += "| ";
    if (!row.shortName.empty()) {
      text += '`';
      text += row.shortName;
      text += "`, ";
    }
    text += '`';
    text += row.name;
    if (!row.value.empty()) {
      text += ' ';
      // A '|' in a cell of a Markdown table is escaped.
      for (const char c : row.value) {
        if (c == '|') text += '\\';
        text += c;
      }
    }
    text += "` | ";
    text += describedWithDefault(row);
    text += " |\n";
  }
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
    // The widths 8, 26 and 35 are running totals that match the heading's columns. resize() also
    // cuts, so a format's name needs at most 7 characters to keep a space after it.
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
      // An empty cell still writes its bar, which keeps six columns in every row.
      text += cell.empty() ? "| " : "| " + std::string(cell) + " ";
    }
    text += "|\n";
  }
  return text;
}

}  // namespace morvane
