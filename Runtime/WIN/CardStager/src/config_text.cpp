/*
 * Reads the configuration entries' text. read_config_entry pulls an entry out of the archive,
 * config_value cuts a value at the next CR LF, parse_int and parse_version turn values into
 * numbers, and index_numbered_keys maps numbered keys to their first positions. Characters are
 * tested by hand, so no locale changes these results.
 */
#include "cardstager/config_text.hpp"

#include <climits>

namespace cardstager {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One scanf-style integer field of at most `width` characters (0 = no limit)
// after white space; the low 32 bits of the value, two's complement.
bool scan_field(std::string_view s, std::size_t& pos, std::size_t width, uint32_t& out)
{
    while (pos < s.size() && is_space(s[pos])) ++pos;
    std::size_t used = 0;
    // width counts the sign and the digits together, as a scanf width does: with width 2, "-5"
    // uses both characters.
    auto room = [&] { return width == 0 || used < width; };
    bool neg = false;
    if (pos < s.size() && room() && (s[pos] == '+' || s[pos] == '-')) {
        neg = s[pos] == '-';
        ++pos;
        ++used;
    }
    uint32_t v = 0;
    bool any = false;
    while (pos < s.size() && room() && is_digit(s[pos])) {
        v = v * 10u + static_cast<uint32_t>(s[pos] - '0');
        ++pos;
        ++used;
        any = true;
    }
    // out is written even when no digit was read, which leaves it 0; negation wraps modulo 2^32.
    out = neg ? 0u - v : v;
    return any;
}

}  // namespace

std::optional<std::string> read_config_entry(ProjectArchive& a, std::string_view name)
{
    if (!a.has_tag() || a.tag() != kArchiveTag) return std::nullopt;
    ArchiveEntry e;
    if (!a.find(name, e)) return std::nullopt;
    // An entry no longer than its 32-byte head gives empty text, not an error.
    if (e.size <= kConfigHeadSize) return std::string{};
    std::string text(e.size - kConfigHeadSize, '\0');
    if (!a.read_content(e, kConfigHeadSize, std::as_writable_bytes(std::span(text.data(), text.size()))))
        return std::nullopt;
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

std::optional<std::string_view> config_value(std::string_view text, std::string_view key)
{
    const auto k = text.find(key);
    if (k == std::string_view::npos) return std::nullopt;
    const auto start = k + key.size();
    // Only CR LF ends a value; a bare LF stays inside it.
    const auto end = text.find("\r\n", start);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(start, end - start);
}

int parse_int(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
        v = v * 10 + (s[i] - '0');
        // Stopping once v is above INT_MAX + 1 keeps v from overflowing and still lets
        // "-2147483648" reach INT_MIN; "99999999999" stops early and clamps to INT_MAX.
        if (v > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (neg) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

uint32_t parse_version(std::string_view s)
{
    std::size_t pos = 0;
    uint32_t major = 0, minor = 0, build = 0;
    // When the text stops matching, the fields read so far still count: "3.1" packs as 0x03010000,
    // and "2.123.4" gives minor 12 with no build because the width is 2.
    if (scan_field(s, pos, 0, major) && pos < s.size() && s[pos] == '.' &&
        scan_field(s, ++pos, 2, minor) && pos < s.size() && s[pos] == '.' &&
        scan_field(s, ++pos, 2, build) && pos < s.size() && s[pos] == '.') {
        // "%s" after the third dot: any non-blank character means a tagged build.
        for (std::size_t i = pos + 1; i < s.size(); ++i)
            if (!is_space(s[i])) return 0;
    }
    return (major & 0xFFu) << 24 | (minor & 0xFFu) << 16 | (build & 0xFFu) << 8;
}

std::map<uint32_t, std::size_t> index_numbered_keys(std::string_view text, std::string_view prefix,
                                                    std::string_view suffix)
{
    std::map<uint32_t, std::size_t> found;
    // Searching again from at + 1 finds every occurrence of prefix, including ones that overlap.
    for (auto at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
        std::size_t p = at + prefix.size(), digits = 0;
        uint64_t n = 0;
        // Up to 11 digits are read, one more than UINT32_MAX has, so an oversized number is
        // dropped instead of cut short; a twelfth digit then fails the suffix test.
        while (p + digits < text.size() && is_digit(text[p + digits]) && digits < 11) {
            n = n * 10 + static_cast<uint64_t>(text[p + digits] - '0');
            ++digits;
        }
        // A leading zero is rejected because "%u" never writes one, so "[Driver01]" is not key 1.
        if (digits == 0 || n > UINT32_MAX || (digits > 1 && text[p] == '0')) continue;
        if (text.substr(p + digits, suffix.size()) != suffix) continue;
        found.emplace(static_cast<uint32_t>(n), at);  // keeps the first position
    }
    return found;
}

}  // namespace cardstager
