// Private-profile (INI) files with the platform's semantics:
//  - section and key names compared without regard to ASCII case;
//  - spaces and tabs around names and values ignored; a value enclosed in one
//    matching pair of double or single quotes is read without them;
//  - lines starting with ';' are comments; the first matching section and the
//    first matching key in it count;
//  - a missing file, section or key reads as the default.
// Texts are UTF-8 bytes; line ends "\n" or "\r\n" are both read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexa::profile {

// The value, or `def` (trailing blanks removed) when the key is missing. At
// most size - 1 characters are returned (size counts the terminator the
// platform would store): a longer value is cut, never by half a character;
// size 0 gives "".
std::string get_string(const std::filesystem::path& file, std::string_view section,
                       std::string_view key, std::string_view def, std::size_t size);

// Missing key or empty value: `def`. Otherwise an optional '+' or '-', then
// the decimal digits up to the first other character; no digits read as 0.
// Values wrap like the platform's 32-bit arithmetic.
int get_int(const std::filesystem::path& file, std::string_view section, std::string_view key,
            int def);

// Sets key=value. Creates the file, the section (appended at the end) or the
// key (after the last entry of its section) when missing; every other byte of
// the file stays as it was. false when the file cannot be read or written.
bool write_string(const std::filesystem::path& file, std::string_view section,
                  std::string_view key, std::string_view value);
// write_string with the number formatted as "%d".
bool write_int(const std::filesystem::path& file, std::string_view section, std::string_view key,
               int value);

// Removes the key line (the platform's write with a null value); true when
// the key is gone afterwards.
bool delete_key(const std::filesystem::path& file, std::string_view section,
                std::string_view key);

}  // namespace vexa::profile
