#pragma once
// Numbers and words as the messages show them.

#include <span>
#include <string>
#include <string_view>

namespace morvane {

// `value` with `decimals` digits after the point, as printf's %.*f.
std::string fixed(double value, int decimals);

// The shortest text that reads back as `value`, as people write numbers:
// 0.033 (of the float), 2e-5, 1000, -500.
std::string numberText(float value);
std::string numberText(double value);

// A word as the messages show it: 'word'. (The overloads for strings win
// over std::quoted, which argument-dependent lookup finds wherever
// <iomanip> is included.)
std::string quoted(std::string_view text);
inline std::string quoted(const std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(std::string& text) { return quoted(std::string_view(text)); }

// Of `candidates`, the one nearest to `word` by edits (a letter added,
// dropped, changed or two swapped), when it is near enough to be what was
// meant ("--feture-size" for "--feature-size"); empty otherwise.
std::string_view nearestWord(std::string_view word, std::span<const std::string_view> candidates);

}  // namespace morvane
