// Files under the machine root that the stand-in libraries answer from.
#pragma once

#include <optional>
#include <string>

namespace boxmodel {
// boxmodel/<name> under the machine root, trailing blanks and line ends removed.
std::optional<std::string> read_state(const char* name);
}  // namespace boxmodel
