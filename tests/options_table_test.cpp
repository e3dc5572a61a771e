// The table of options against everything that describes the options: the
// help built from it, the man pages and the guide's option table, so that
// none of them can drift from what the parser takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <morvane/generation.hpp>

#include "app/generator_command_line.hpp"
#include "base/text.hpp"
#include "driver/metadata.hpp"
#include "driver/option_schema.hpp"
#include "export/formats.hpp"

namespace morvane {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The words of `text` that begin with '-' ("--format", "-q", "--").
std::set<std::string> dashWords(const std::string& text) {
  std::set<std::string> words;
  std::string word;
  const auto flush = [&] {
    while (!word.empty() && word.back() == '-' && word != "--") word.pop_back();
    if (word.size() >= 2 && word.front() == '-') words.insert(word);
    word.clear();
  };
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-') {
      if (word.empty() && c != '-') word += 'x';  // a word that does not begin with '-'
      word += c;
    } else {
      flush();
    }
  }
  flush();
  return words;
}

std::set<std::string> tableNames(bool wholeMapOnly = false) {
  std::set<std::string> names;
  for (const OptionRow& row : commandLineOptions()) {
    if (wholeMapOnly && !row.wholeMap) continue;
    names.insert(std::string(row.name));
    if (!row.shortName.empty()) names.insert(std::string(row.shortName));
  }
  return names;
}

// Roff text with its dashes and font changes undone.
std::string unescaped(const std::string& roff) {
  std::string plain;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] == '\\' && i + 1 < roff.size() && roff[i + 1] == '-') {
      plain += '-';
      ++i;
    } else if (roff[i] == '\\' && i + 2 < roff.size() && roff[i + 1] == 'f') {
      plain += ' ';
      i += 2;
    } else {
      plain += roff[i];
    }
  }
  return plain;
}

// The tag lines of the OPTIONS section of a man page, escapes undone: the
// line after each ".TP" (and ".TQ", a further tag of the same entry).
std::string manOptionTags(const std::string& page) {
  const std::size_t begin = page.find(".SH OPTIONS");
  const std::size_t end = page.find(".SH ", begin + 1);
  std::istringstream lines(page.substr(begin, end - begin));
  std::string tags;
  bool tagNext = false;
  for (std::string line; std::getline(lines, line);) {
    if (tagNext) {
      tags += unescaped(line);
      tags += '\n';
    }
    tagNext = line == ".TP" || line == ".TQ";
  }
  return tags;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A document holds the text the table makes of it, from `begin` to the
// line break that starts `end`. With MORVANE_UPDATE_DOCS=1
// in the environment the document is rewritten to hold it instead: after
// changing the table, run this test so, and commit the documents.
void expectDocumentHolds(const std::string& path, const std::string& begin, const std::string& end,
                         const std::string& made) {
  std::string text = readFile(path);
  const std::size_t from = text.find(begin);
  ASSERT_NE(from, std::string::npos) << path << " has no " << begin;
  const std::size_t endAt = text.find(end, from + begin.size());
  ASSERT_NE(endAt, std::string::npos) << path << " has nothing after " << begin;
  const std::size_t to = endAt + 1;
  if (const char* update = std::getenv("MORVANE_UPDATE_DOCS"); update != nullptr && std::string(update) == "1") {
    text.replace(from, to - from, made);
    writeFile(path, text);
    return;
  }
  EXPECT_EQ(text.substr(from, to - from), made)
      << path << " is not what the option table makes of it: run this test with MORVANE_UPDATE_DOCS=1";
}

TEST(OptionTable, TheManPageShowsTheTable) {
  expectDocumentHolds(MORVANE_SOURCE_DIR "/docs/man/morvane-gen.1.in", ".SH OPTIONS\n", "\n.SH FILES",
                      optionsManSection());
  const std::string page = readFile(MORVANE_SOURCE_DIR "/docs/man/morvane-gen.1.in");
  EXPECT_EQ(dashWords(manOptionTags(page)), tableNames());
}

TEST(OptionTable, TheGuideShowsTheTable) {
  expectDocumentHolds(MORVANE_SOURCE_DIR "/docs/guide.md", "| option | what it does |\n", "\n\n",
                      optionsGuideTable());
}

TEST(OptionTable, MorvaneMpisManPageNamesWhatNeedsTheWholeMap) {
  const std::string page = readFile(MORVANE_SOURCE_DIR "/docs/man/morvane-mpi.1.in");
  const std::size_t end = page.find("need the whole map in one place");
  ASSERT_NE(end, std::string::npos);
  const std::size_t begin = page.rfind(".PP", end);
  std::set<std::string> named;
  for (const std::string& word : dashWords(unescaped(page.substr(begin, end - begin)))) {
    if (tableNames().contains(word)) named.insert(word);
  }
  EXPECT_EQ(named, tableNames(true));
}

TEST(OptionTable, HelpShowsEveryRowInItsColumn) {
  const std::string help = generatorHelpText();
  // A name that fits stands before its text in the column; a longer one on
  // a line of its own, its text under the others'.
  EXPECT_NE(help.find("\n  --format FORMAT  raw8, r16, png8, png16, pgm16, r32, tiff32, tiff16 or exr;\n"
                      "                   by default from OUTPUT's extension"),
            std::string::npos);
  EXPECT_NE(help.find("\n  --height-range LOW,HIGH\n                   the heights in metres"), std::string::npos);
  EXPECT_NE(help.find("\n  -q, --quiet      no progress"), std::string::npos);
  EXPECT_NE(help.find("\n  --               end of options"), std::string::npos);
  for (const OptionRow& row : commandLineOptions()) {
    std::string shown(row.name);
    if (!row.value.empty()) {
      shown += ' ';
      shown += row.value;
    }
    EXPECT_NE(help.find(shown), std::string::npos) << row.name;
  }
}

TEST(OptionTable, FormatHelpNamesEveryFormatAndExtension) {
  std::string_view help;
  for (const OptionRow& row : commandLineOptions()) {
    if (row.name == "--format") help = row.help;
  }
  for (const FormatRow& format : formatTable()) {
    EXPECT_NE(help.find(format.name), std::string_view::npos) << format.name;
    for (const std::string_view e : format.extensions) {
      if (!e.empty()) {
        std::string dotted(1, '.');
        dotted += e;
        EXPECT_NE(help.find(dotted), std::string_view::npos) << e;
      }
    }
  }
}

// The positional parameters' defaults, as the guide's table and morvane's
// man page give them, are the parameters' own.
TEST(OptionTable, TheDocumentsGiveThePositionalDefaults) {
  const GenerationParameters d;
  const std::string guide = readFile(MORVANE_SOURCE_DIR "/docs/guide.md");
  const std::pair<const char*, float> rows[] = {
      {"| 6 | min initial height | ", d.minInitialHeight}, {"| 7 | max initial height | ", d.maxInitialHeight},
      {"| 8 | viscosity | ", d.viscosity},                  {"| 9 | wave speed | ", d.waveSpeed},
      {"| 10 | timestep | ", d.timestep},                   {"| 11 | node distance | ", d.nodeDistance}};
  for (const auto& [row, value] : rows) {
    EXPECT_NE(guide.find(std::string(row) + numberText(value) + " |"), std::string::npos) << row;
  }
  const auto roffNumber = [](float value) {
    std::string text = numberText(value);
    return text.front() == '-' ? "\\" + text : text;
  };
  const std::string page = readFile(MORVANE_SOURCE_DIR "/docs/man/morvane.1.in");
  EXPECT_NE(page.find("defaults " + roffNumber(d.minInitialHeight) + " and " + roffNumber(d.maxInitialHeight) + "."),
            std::string::npos);
  EXPECT_NE(page.find("defaults " + roffNumber(d.viscosity) + ", " + roffNumber(d.waveSpeed) + ", " +
                      roffNumber(d.timestep) + " and " + roffNumber(d.nodeDistance) + "."),
            std::string::npos);
}

// The schema against those who read it: the command line takes every
// option by its row, every place has its row, a row's metadata key is one
// the metadata holds, and every text renders whole.
TEST(OptionSchema, EveryFrontEndFindsItsRows) {
  for (const OptionRow& row : commandLineOptions()) {
    if (row.name == "--" || row.type == OptionType::action) continue;
    std::vector<std::string> line{"m.r16", "9", "9", "1", std::string(row.name)};
    if (!row.value.empty()) line.emplace_back("1");
    std::vector<std::string_view> words(line.begin(), line.end());
    const auto parsed = parseGeneratorCommandLine(words);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
      EXPECT_EQ(error->message.find("unknown option"), std::string::npos) << row.name << ": " << error->message;
      EXPECT_EQ(error->message.find("is not taken here"), std::string::npos) << row.name << ": " << error->message;
    }
  }
  for (const Place place : kPlaces) {
    EXPECT_EQ(placeRow(place).place, place) << placeName(place);
  }
  for (const OptionRow& row : optionSchema()) {
    if (row.configKey.empty()) continue;
    const std::size_t dot = row.configKey.rfind('.');
    const std::string_view object = dot == std::string_view::npos ? std::string_view() : row.configKey.substr(0, dot);
    const std::string_view key = dot == std::string_view::npos ? row.configKey : row.configKey.substr(dot + 1);
    const std::vector<std::string_view> keys = metadataKeys(object);
    EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << row.name << ": " << row.configKey;
  }
  for (const OptionRow& row : optionSchema()) {
    for (const std::string_view text : {row.help, row.description}) {
      const std::string shown = rendered(text, row);
      EXPECT_EQ(shown.find("{default}"), std::string::npos) << row.name << ": " << shown;
      EXPECT_EQ(shown.find("{range}"), std::string::npos) << row.name << ": " << shown;
      if (text.find("{range}") != std::string_view::npos) {
        EXPECT_TRUE(row.rangeOf != nullptr) << row.name;
      }
    }
  }
}

// The ranges in words, as the help renders them from the numbers.
TEST(OptionSchema, RangesReadAsTheirNumbers) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"--octaves", "1 to 16"},        {"--erode", "1 to 1000000"},  {"--sea-level", "0 to below 1"},
      {"--deposition", "0 or more"},   {"--talus", "0 to below 90"}, {"--threads", "1 to 4096"},
      {"--slope-exponent", "above 0"}, {"--uplift", "any number"},   {"--warp", "0 to the shorter side"}};
  for (const auto& [name, words] : rows) {
    const OptionRow* row = optionRow(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(rendered("{range}", *row), words) << name;
  }
  EXPECT_FALSE(numberRangeOf("--format", 9, 9).has_value());
  EXPECT_EQ(numberRangeOf("--warp", 300, 200)->highest, 200.0);
}

TEST(FormatTable, TheFormatsGuideShowsTheTable) {
  expectDocumentHolds(MORVANE_SOURCE_DIR "/docs/formats.md", "| format | extensions |", "\n\n", formatDocsTable());
}

}  // namespace
}  // namespace morvane
