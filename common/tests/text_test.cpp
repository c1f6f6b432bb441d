/*
 * Tests conversion between native codepages and UTF-16: exact round trips, counting characters
 * that cannot be converted, bounded outputs that are cut only at whole characters and stay
 * terminated, and the little-endian UTF-16 byte form.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vexa/text.hpp"

using namespace vexa;

TEST(Text, RoundTripsThroughEachCodepage)
{
    struct Case {
        Codepage cp;
        std::string native;
        std::u16string utf16;
    };
    const Case cases[] = {
        {Codepage::Utf8, "COM3 \xE3\x83\x9D\xE3\x83\xBC\xE3\x83\x88", u"COM3 ポート"},
        {Codepage::Cp932, "\x83\x7C\x81\x5B\x83\x67", u"ポート"},
        {Codepage::Cp932, "ABC", u"ABC"},
        {Codepage::Cp1252, "caf\xE9 \x80", u"café €"},
    };
    for (const auto& c : cases) {
        // One record is reused and checked after each direction of the round trip.
        Converted info;
        EXPECT_EQ(to_utf16(c.native, c.cp, &info), c.utf16);
        EXPECT_EQ(info.unconverted, 0u);
        EXPECT_EQ(from_utf16(c.utf16, c.cp, &info), c.native);
        EXPECT_EQ(info.unconverted, 0u);
    }
}

TEST(Text, ReportsWhatCannotBeConverted)
{
    Converted info;
    // The katakana has no Cp1252 form, so it becomes '?' and is counted once.
    EXPECT_EQ(from_utf16(u"aポb", Codepage::Cp1252, &info), "a?b");
    EXPECT_EQ(info.unconverted, 1u);
    // 0xFF never appears in well-formed UTF-8, so the stray byte becomes '?' and counts as one.
    EXPECT_EQ(to_utf16("a\xFF" "b", Codepage::Utf8, &info), u"a?b");
    EXPECT_EQ(info.unconverted, 1u);
}

TEST(Text, BoundedFormsNeverOverrunAndKeepCharactersWhole)
{
    // Filling with 'X' makes a missing terminator show up in the string compare.
    char small[4];
    std::memset(small, 'X', sizeof small);
    // Each katakana is two bytes in CP932; only one fits before the terminator.
    Converted info = from_utf16(u"ポート", Codepage::Cp932, std::span<char>(small, 4));
    EXPECT_TRUE(info.truncated);
    // written counts the two bytes of the one character that fits, not the terminator.
    EXPECT_EQ(info.written, 2u);
    EXPECT_STREQ(small, "\x83\x7C");

    char16_t wide[3];
    // Three UTF-16 units hold two letters plus the terminator, so the rest is dropped.
    info = to_utf16("abcdef", Codepage::Utf8, std::span<char16_t>(wide, 3));
    EXPECT_TRUE(info.truncated);
    EXPECT_EQ(std::u16string(wide), u"ab");

    // An empty span has no room even for the terminator, and that still counts as truncation.
    info = to_utf16("abc", Codepage::Utf8, std::span<char16_t>());
    EXPECT_TRUE(info.truncated);
}

TEST(Text, Utf16leWireForm)
{
    // Each UTF-16 unit becomes two bytes, low byte first, as 'A' shows with 0x41 then 0x00.
    EXPECT_EQ(encode_utf16le(u"Aポ"), bytes_of({0x41, 0x00, 0xDD, 0x30}));
    EXPECT_EQ(decode_utf16le(bytes_of({0x41, 0x00, 0xDD, 0x30, 0x42})), u"Aポ");  // odd byte dropped
}
