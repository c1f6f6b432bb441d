/*
 * Picks the PC tools' language from the environment and looks up two-language strings by id.
 */
#include "vexa/lang.hpp"

#include <cstdlib>
#include <cstring>

namespace vexa {

Language pc_language()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v == nullptr || *v == '\0') continue;
        // Only the first non-empty variable decides: LC_ALL=C with LANG=ja_JP gives English.
        return std::strncmp(v, "ja", 2) == 0 ? Language::Japanese : Language::English;
    }
    return Language::English;
}

std::string StringTable::get(int id) const
{
    // Linear scan: the first entry with the id wins, and a null English text yields an empty
    // string.
    for (const auto& e : entries_) {
        if (e.id != id) continue;
        if (lang_ == Language::Japanese && e.japanese != nullptr) return e.japanese;
        return e.english != nullptr ? e.english : "";
    }
    return {};
}

}  // namespace vexa
