// A reader for driver setup information (INF) files: sections, keyed lines,
// comma-separated fields, quoted strings and %token% substitution from [Strings].
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::devices {

struct InfLine {
    std::string key;                  // empty for a line without "="
    std::vector<std::string> fields;  // substituted, unquoted, trimmed
};

struct InfSection {
    std::string name;
    std::vector<InfLine> lines;
};

class InfFile {
public:
    // Text in UTF-8 (optionally with a BOM) or UTF-16LE with its BOM. Fails on a
    // malformed section header, an unterminated quote, text before the first
    // section, or a missing [Version] Signature.
    static std::optional<InfFile> parse(std::string_view text, std::string* error = nullptr);
    static std::optional<InfFile> load(const std::filesystem::path& file, std::string* error = nullptr);

    // Section and key names compare without regard to case.
    const InfSection* section(std::string_view name) const;
    const InfLine* line(std::string_view section, std::string_view key) const;
    // First field of the first line with that key, or nothing.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    const std::vector<InfSection>& sections() const { return sections_; }

    static constexpr std::size_t max_size = 1 << 20;

private:
    std::vector<InfSection> sections_;
    std::unordered_map<std::string, std::size_t> index_;  // lower-case name -> position in sections_
};

bool iequals(std::string_view a, std::string_view b);

}  // namespace vexa::devices
