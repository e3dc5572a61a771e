#pragma once
// Numbers and words as the messages show them.

#include <string>
#include <string_view>

namespace morvane {

// `value` with `decimals` digits after the point, as printf's %.*f.
std::string fixed(double value, int decimals);

// A word as the messages show it: 'word'.
std::string quoted(std::string_view text);

}  // namespace morvane
