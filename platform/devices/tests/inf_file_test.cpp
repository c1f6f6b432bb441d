/*
 * Exercises InfFile::parse on INF text and its lookups. It covers comment stripping,
 * comma-separated fields with quoting, line continuation, sections matched regardless of case and
 * merged, %name% keys replaced from [Strings], UTF-16 input with a byte-order mark, and refusal of
 * malformed or oversized input.
 */
#include <gtest/gtest.h>

#include <string>

#include "vexa/inf_file.hpp"

namespace vexa::devices {
namespace {

// The smallest accepted header; the "no signature" case below shows parse refuses a [Version]
// section without Signature.
const char* kBase = "[Version]\nSignature=\"$Windows NT$\"\n";

TEST(InfFile, LinesFieldsQuotesAndStrings)
{
    const std::string text = std::string(kBase) +
                             "; a comment line\n"
                             "[Models]\n"
                             "%Desc% = Install_Sec, root\\vcpbus , \"quoted, with ; inside\"  ; trailing comment\n"
                             "Plain value line\n"
                             "Key = \"say \"\"hi\"\"\", %unknown%, 100%%\n"
                             "Cont = first, \\\n"
                             "       second\n"
                             "Padded = \"  keep  \"  \n"
                             "[models]\n"
                             "Merged = yes\n"
                             "[Strings]\n"
                             "Desc = \"Virtual COM Ports Bus Enumerator\"\n";
    std::string err;
    auto inf = InfFile::parse(text, &err);
    // On failure, err holds the reason, and it is streamed into the assertion message.
    ASSERT_TRUE(inf) << err;

    // The key was written as %Desc% and is found by its [Strings] value, although [Strings] comes
    // later in the text; section and key both match regardless of case.
    const InfLine* l = inf->line("MODELS", "virtual com ports bus enumerator");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->key, "Virtual COM Ports Bus Enumerator");
    // Fields are trimmed and unquoted, a comma or semicolon inside quotes stays in the field, and
    // the trailing comment is dropped.
    EXPECT_EQ(l->fields, (std::vector<std::string>{"Install_Sec", "root\\vcpbus", "quoted, with ; inside"}));

    const InfSection* s = inf->section("Models");
    ASSERT_NE(s, nullptr);
    // The six lines are Desc, the plain line, Key, Cont (its continuation counts once), Padded and
    // Merged.
    ASSERT_EQ(s->lines.size(), 6u);  // the second [models] merges into the first
    // A line without '=' gets an empty key and its whole text as a single field.
    EXPECT_EQ(s->lines[1].key, "");
    EXPECT_EQ(s->lines[1].fields, (std::vector<std::string>{"Plain value line"}));
    // Inside quotes a doubled quote yields one quote, an unknown %token% stays as written, and %%
    // becomes a single %.
    EXPECT_EQ(inf->line("Models", "Key")->fields, (std::vector<std::string>{"say \"hi\"", "%unknown%", "100%"}));
    // A trailing backslash joins the next line onto this one before fields are split.
    EXPECT_EQ(inf->line("Models", "Cont")->fields, (std::vector<std::string>{"first", "second"}));
    // Spaces inside quotes are kept; unquoted trailing spaces are not.
    EXPECT_EQ(inf->value("Models", "Padded"), "  keep  ");
    EXPECT_EQ(inf->value("Models", "Merged"), "yes");
    EXPECT_EQ(inf->value("Models", "Missing"), std::nullopt);
    // Key lookup ignores case, and the surrounding quotes are removed from the value.
    EXPECT_EQ(inf->value("Version", "signature"), "$Windows NT$");
}

TEST(InfFile, Utf16WithBom)
{
    std::string text = std::string(kBase) + "[Strings]\nA=\"\xC3\xA9\"\n";
    // The input starts with FF FE, and each UTF-16 unit is then appended low byte first, i.e.
    // little-endian.
    std::string raw = "\xFF\xFE";
    for (char16_t c : std::u16string(u"[Version]\nSignature=\"$Windows NT$\"\n[S]\nA=\u00e9\n")) {
        raw.push_back(static_cast<char>(c & 0xFF));
        raw.push_back(static_cast<char>(c >> 8));
    }
    auto inf = InfFile::parse(raw);
    ASSERT_TRUE(inf);
    // The single UTF-16 unit comes back as the UTF-8 bytes of the same character.
    EXPECT_EQ(inf->value("S", "A"), "\xC3\xA9");
}

TEST(InfFile, MalformedTextIsRefused)
{
    struct Case {
        const char* name;
        std::string text;
    };
    // The binary case is built with an explicit length so the leading NUL stays in the string; the
    // too-large case is max_size semicolons plus the header, so it is over the limit even though
    // every added byte is comment.
    const Case cases[] = {
        {"unterminated quote", std::string(kBase) + "[A]\nKey = \"open\n"},
        {"header without bracket", std::string(kBase) + "[A\nKey = 1\n"},
        {"text after header", std::string(kBase) + "[A] junk\n"},
        {"text before any section", "Key = 1\n" + std::string(kBase)},
        {"no signature", "[Version]\nClass=Ports\n"},
        {"empty", ""},
        {"binary", std::string("\x00\x01\x02[", 4)},
        {"too large", std::string(kBase) + std::string(InfFile::max_size, ';')},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_FALSE(InfFile::parse(c.text, &err)) << c.name;
    }
}

}  // namespace
}  // namespace vexa::devices
