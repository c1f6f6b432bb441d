// The INI reader and writer on arbitrary files. Input: section NUL key NUL
// value NUL file text. Reads the key, writes the value, and checks that a
// plain value written under plain names reads back as written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "vexa/profile.hpp"

namespace {

namespace fs = std::filesystem;

std::string_view take(std::string_view& in)
{
    const auto nul = in.find('\0');
    const std::string_view part = in.substr(0, nul);
    in.remove_prefix(nul == std::string_view::npos ? in.size() : nul + 1);
    return part;
}

// Names and values the file format can carry unchanged: no line ends, no
// blanks or quotes at the ends, and nothing that makes a line a section,
// a comment or splits the key.
bool plain(std::string_view s, bool name)
{
    if (s.empty()) return !name;
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0' || (name && (c == '=' || c == '[' || c == ']'))) return false;
    const char f = s.front(), b = s.back();
    if (f == ' ' || f == '\t' || b == ' ' || b == '\t') return false;
    if (name && f == ';') return false;
    if (!name && (f == '"' || f == '\'')) return false;
    return true;
}

const fs::path& file()
{
    static const fs::path p = fs::temp_directory_path() / ("vexa_ini_fuzz_" + std::to_string(::getpid()) + ".ini");
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string_view section = take(in), key = take(in), value = take(in);
    {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out.write(in.data(), static_cast<std::streamsize>(in.size()));
    }
    const std::size_t cap = size > 0 ? data[0] : 0;
    (void)vexa::profile::get_string(file(), section, key, "def", cap);
    (void)vexa::profile::get_int(file(), section, key, 7);

    if (vexa::profile::write_string(file(), section, key, value) && plain(section, true) && plain(key, true) &&
        plain(value, false)) {
        // The value may repeat a sentinel; the key must be there now.
        if (vexa::profile::get_string(file(), section, key, "\x01", value.size() + 2) != value) std::abort();
    }
    (void)vexa::profile::delete_key(file(), section, key);
    std::error_code ec;
    fs::remove(file(), ec);
    return 0;
}
