// Language choice for the PC tools and their two-language string tables.
#pragma once

#include <span>
#include <string>

namespace vexa {

enum class Language { English, Japanese };

// Japanese when LC_ALL, LC_MESSAGES or LANG (the first one set) begins with "ja".
Language pc_language();

struct StringEntry {
    int id;
    const char* english;
    const char* japanese;  // UTF-8; null falls back to English
};

class StringTable {
public:
    StringTable(std::span<const StringEntry> entries, Language lang) : entries_(entries), lang_(lang) {}
    // The text of id in the table's language; empty when the id is unknown.
    std::string get(int id) const;
    Language language() const { return lang_; }

private:
    std::span<const StringEntry> entries_;
    Language lang_;
};

}  // namespace vexa
