// What `ladderfile` says about a ladder data file.
#pragma once

#include <string>
#include <string_view>

#include "vexa/bytes.hpp"

namespace ladderfile {

// The check verdict: empty when well formed, else the reason.
std::string Check(vexa::ByteSpan file);

// Head fields, each record and the contents the module knows. `name` is the
// file's name (the map of motion programs has longer entries).
std::string Show(vexa::ByteSpan file, std::string_view name);

}  // namespace ladderfile
