// The INI-style text of the configuration entries ("COMSYS.CFG", "SYSTEM.CFG")
// and the small readers the project checks apply to it. Searches are exact,
// case-sensitive substring searches, as the editor writes these files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cardstager/archive.hpp"

namespace cardstager {

inline constexpr std::size_t kConfigHeadSize = 32;

// The entry's content less its 32-byte head, up to the first NUL; nullopt when
// the archive is not a project or has no such entry.
std::optional<std::string> read_config_entry(ProjectArchive& a, std::string_view name);

// The text after the first `key` up to the next CR LF; nullopt without the key
// or without a CR LF after it.
std::optional<std::string_view> config_value(std::string_view text, std::string_view key);

// Decimal with leading white space and an optional sign, stopping at the first
// other character; 0 when there are no digits. Clamped to the int range.
int parse_int(std::string_view s);

// A driver version "%d.%02d.%02d.%s" packed as major<<24 | minor<<16 | build<<8;
// 0 (no comparison) when the text goes on after the build with a dot and more.
uint32_t parse_version(std::string_view s);

// First position of every "<prefix><n><suffix>" with n written as "%u" would
// write it, keyed by n; lets the checks walk huge counts without rescanning.
std::map<uint32_t, std::size_t> index_numbered_keys(std::string_view text, std::string_view prefix,
                                                    std::string_view suffix);

}  // namespace cardstager
