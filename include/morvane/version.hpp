#pragma once
// The library's version, the one both programs print.

#include <string_view>

namespace morvane {

// "MAJOR.MINOR.PATCH".
std::string_view version();

}  // namespace morvane
