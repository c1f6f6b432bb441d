/*
 * Reads and edits INI text held whole in memory: each call reads the file, splits it into Line
 * records that keep byte offsets, and runs locate to find the first matching section and the first
 * matching key inside it. Reads go through lookup, which strips one pair of matching quotes;
 * get_string then cuts by UTF-8 characters and get_int parses with 32-bit wrap. Writes splice new
 * text into the original bytes at those offsets, so untouched lines keep their spacing and line
 * ends, and store replaces the file through a temporary file and a rename.
 */
#include "vexa/profile.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vexa::profile {

namespace fs = std::filesystem;

namespace {

// Only ASCII letters are folded, so bytes of UTF-8 sequences compare exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A trailing \r is dropped as well, beyond the one split_lines already removes.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

struct Line {
    std::size_t begin = 0;  // offset of the first byte
    std::size_t end = 0;    // offset after the line end
    std::string_view text;  // without the line end
};

// Example: "a\r\nb" gives {0, 3, "a"} and {3, 4, "b"}; a last line without \n ends at data.size(),
// and empty data gives no lines.
std::vector<Line> split_lines(std::string_view data) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t nl = data.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? data.size() : nl + 1;
        std::string_view t = data.substr(pos, (nl == std::string_view::npos ? data.size() : nl) - pos);
        if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
        lines.push_back({pos, end, t});
        pos = end;
    }
    return lines;
}

// "[name]" -> name; false for any other line.
bool section_name(std::string_view line, std::string_view& name) {
    // Text after the first ] is ignored, so "[A] x" names A, and "[]" gives an empty name.
    line = trim(line);
    if (line.empty() || line.front() != '[') return false;
    const auto close = line.find(']');
    if (close == std::string_view::npos) return false;
    name = trim(line.substr(1, close - 1));
    return true;
}

// Splits at the first =, so a value may hold = but a key cannot; lines starting with ; or [ are
// never keys.
bool key_line(std::string_view line, std::string_view& key, std::string_view& value) {
    line = trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '[') return false;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return true;
}

// Where a section and a key sit in the file.
struct Location {
    bool section_found = false;
    std::size_t section_line = 0;
    std::size_t last_entry_line = 0;  // last key line of the section, or its header
    bool key_found = false;
    std::size_t key_line_no = 0;
    std::string_view value;
};

// One pass: a matching header sets inside, any other header clears it, and the loop stops at the
// first header after a found section. The key is trimmed here, the section by each caller.
Location locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Location loc;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (section_name(lines[i].text, name)) {
            if (loc.section_found) break;  // only the first matching section counts
            inside = equal_nocase(name, section);
            if (inside) {
                loc.section_found = true;
                loc.section_line = loc.last_entry_line = i;
            }
            continue;
        }
        if (!inside) continue;
        std::string_view k, v;
        if (!key_line(lines[i].text, k, v)) continue;
        // Keeps moving past the found key, so a new key lands after the section's final entry
        // rather than after the match.
        loc.last_entry_line = i;
        if (!loc.key_found && equal_nocase(k, trim(key))) {
            loc.key_found = true;
            loc.key_line_no = i;
            loc.value = v;
        }
    }
    return loc;
}

// A file that cannot be opened is false; a stream error during the read also fails through bad().
bool read_file(const fs::path& file, std::string& data) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

std::optional<std::string> lookup(const fs::path& file, std::string_view section, std::string_view key) {
    std::string data;
    if (!read_file(file, data)) return std::nullopt;
    const auto lines = split_lines(data);
    const Location loc = locate(lines, trim(section), key);
    if (!loc.key_found) return std::nullopt;
    std::string_view v = loc.value;
    // Quotes go only when at least two bytes are there and both ends hold the same quote: "\"abc"
    // keeps its quote, "''" becomes empty.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// The file is replaced whole, so a crash never leaves half of it; a symlink
// is followed so that its target is what changes.
bool store(const fs::path& file, std::string_view data) {
    std::error_code ec;
    // Resolves symlinks in the existing part of the path; on error the path is used as given.
    fs::path target = fs::weakly_canonical(file, ec);
    if (ec) target = file;
    const fs::path tmp = target.string() + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
            out.close();
            const auto old = fs::status(target, ec);
            // The new file takes the old file's permissions before the rename, so a mode such as
            // owner read and write only survives replacement.
            if (!ec && fs::exists(old)) fs::permissions(tmp, old.permissions(), ec);
            // The stream is checked after close, so a failed write or flush never gets renamed
            // over the target.
            if (out && ::rename(tmp.c_str(), target.c_str()) == 0) return true;
        }
    }
    // Any failure on the temporary route removes the temporary file before the fallback.
    fs::remove(tmp, ec);
    // A folder we may not create files in: write in place.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    return static_cast<bool>(out);
}

bool name_ok(std::string_view s) {
    s = trim(s);
    // A name must be non-blank after trimming and fit on one line.
    return !s.empty() && s.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

std::string get_string(const fs::path& file, std::string_view section, std::string_view key,
                       std::string_view def, std::size_t size) {
    std::string v;
    if (auto found = lookup(file, section, key)) {
        v = std::move(*found);
    } else {
        while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.remove_suffix(1);
        v = std::string(def);
    }
    if (size == 0) return {};
    // At most size - 1 characters, counted as UTF-8 sequences.
    std::size_t chars = 0, pos = 0;
    // Each step passes one lead byte and its 10xxxxxx continuation bytes. Example: "äöü" (6 bytes)
    // with size 3 allows 2 characters, so pos stops at 4.
    while (pos < v.size() && chars < size - 1) {
        ++pos;
        while (pos < v.size() && (static_cast<unsigned char>(v[pos]) & 0xC0) == 0x80) ++pos;
        ++chars;
    }
    v.resize(pos);
    return v;
}

int get_int(const fs::path& file, std::string_view section, std::string_view key, int def) {
    const auto found = lookup(file, section, key);
    // An empty value counts as missing here, unlike in get_string.
    if (!found || found->empty()) return def;
    // Blanks that quotes protected from key_line are trimmed now: "\" 5\"" reads as 5.
    std::string_view s = trim(*found);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Unsigned arithmetic wraps without overflow: "4294967295" stays 0xFFFFFFFF and casts to -1;
    // "-123abc" stops at a, then 0 - 123 gives -123.
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10u + static_cast<std::uint32_t>(c - '0');
    }
    if (negative) v = 0u - v;
    return static_cast<int>(v);
}

bool write_string(const fs::path& file, std::string_view section, std::string_view key,
                  std::string_view value) {
    // Checked before the file is touched, so one entry can never span lines.
    if (!name_ok(section) || !name_ok(key) || value.find_first_of("\r\n") != std::string_view::npos)
        return false;
    std::string data;
    std::error_code ec;
    // A missing file starts as empty text; an existing one that cannot be read stops the write.
    if (fs::exists(file, ec) && !read_file(file, data)) return false;
    const auto lines = split_lines(data);
    // The first line's ending sets the style for added lines: CRLF when it ends in \r\n, otherwise
    // LF, and LF for an empty file.
    const std::string eol = (!lines.empty() && lines[0].end >= 2 && data[lines[0].end - 2] == '\r') ? "\r\n" : "\n";
    const Location loc = locate(lines, trim(section), key);

    std::string out;
    if (loc.key_found) {
        const Line& l = lines[loc.key_line_no];
        std::string_view k, v;
        key_line(l.text, k, v);
        // The trimmed key keeps its spelling in the file, but indentation and blanks around = go:
        // "PortNo = 8001" becomes "PortNo=8000".
        out = data.substr(0, l.begin);
        out += k;
        out += '=';
        out += value;
        out += data.substr(l.begin + l.text.size());  // keeps the line's own ending
    } else if (loc.section_found) {
        // Inserted right after the section's last key line (or its header), so blank lines and
        // comments after it stay after it. Example: "[A]\nx=1" first gets \n after x=1, then
        // "y=2\n".
        const Line& l = lines[loc.last_entry_line];
        out = data.substr(0, l.end);
        if (l.end == data.size() && (data.empty() || data.back() != '\n')) out += eol;
        out += std::string(trim(key)) + "=" + std::string(value) + eol;
        out += data.substr(l.end);
    } else {
        // New section at the end, after completing a last line that lacks its ending.
        out = data;
        if (!out.empty() && out.back() != '\n') out += eol;
        out += "[" + std::string(trim(section)) + "]" + eol;
        out += std::string(trim(key)) + "=" + std::string(value) + eol;
    }
    return store(file, out);
}

bool write_int(const fs::path& file, std::string_view section, std::string_view key, int value) {
    return write_string(file, section, key, std::to_string(value));
}

bool delete_key(const fs::path& file, std::string_view section, std::string_view key) {
    std::string data;
    std::error_code ec;
    // A missing file or key already means the key is gone, so both give true without writing.
    if (!fs::exists(file, ec)) return true;
    if (!read_file(file, data)) return false;
    const auto lines = split_lines(data);
    const Location loc = locate(lines, trim(section), key);
    if (!loc.key_found) return true;
    const Line& l = lines[loc.key_line_no];
    // Cuts from the line start through its ending, so the whole line disappears.
    return store(file, data.substr(0, l.begin) + data.substr(l.end));
}

}  // namespace vexa::profile
