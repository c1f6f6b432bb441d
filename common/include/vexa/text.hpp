// Text conversions between UTF-16 and the native code pages, through iconv.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "vexa/bytes.hpp"

namespace vexa {

// Utf8 is the PC side's "ANSI code page" (the locale); the panel side uses
// Cp932 for Japanese and Cp1252 for English.
enum class Codepage { Utf8, Cp932, Cp1252 };

struct Converted {
    std::size_t written = 0;      // units written to the destination
    std::size_t unconverted = 0;  // source characters that had no mapping (replaced by '?')
    bool truncated = false;       // destination too small; output stops at a whole character
};

std::u16string to_utf16(std::string_view native, Codepage cp, Converted* info = nullptr);
std::string from_utf16(std::u16string_view text, Codepage cp, Converted* info = nullptr);

// Bounded forms: never write past dst; the result is NUL-terminated when dst is not empty.
Converted to_utf16(std::string_view native, Codepage cp, std::span<char16_t> dst);
Converted from_utf16(std::u16string_view text, Codepage cp, std::span<char> dst);

// UTF-16LE wire form. Decoding drops a trailing odd byte.
Bytes encode_utf16le(std::u16string_view text);
std::u16string decode_utf16le(ByteSpan bytes);

// Convenience for UTF-8 literals in tables and tests.
std::u16string u16(std::string_view utf8);
std::string u8(std::u16string_view text);

}  // namespace vexa
