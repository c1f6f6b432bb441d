/*
 * Unit tests for wrap-safe tick arithmetic, printf-style formatting, picking the language from the
 * locale environment variables, and the per-language string table with its English fallback.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "vexa/clock.hpp"
#include "vexa/format.hpp"
#include "vexa/lang.hpp"

using namespace vexa;

TEST(Clock, DifferencesSurviveTheWrap)
{
    // 0x10 lies 0x20 ticks past 0xFFFFFFF0: 0x10 ticks up to the wrap, then 0x10 more, so unsigned
    // subtraction gives the distance across zero.
    EXPECT_EQ(ticks_between(0xFFFFFFF0u, 0x10u), 0x20u);
    // 0xFFFFFC18 is 1000 ticks before zero, so exactly 1000 have passed at 0; at 0xFFFFFFFF only
    // 999 have.
    EXPECT_TRUE(ticks_elapsed(0xFFFFFC18u, 0x00000000u, 1000));
    EXPECT_FALSE(ticks_elapsed(0xFFFFFC18u, 0xFFFFFFFFu, 1000));
    ManualClock clock(0xFFFFFFFFu);
    // Advancing 2 from 0xFFFFFFFF wraps through zero to 1.
    clock.advance(2);
    EXPECT_EQ(clock.now_ms(), 1u);
}

TEST(Format, PrintfStyle)
{
    EXPECT_EQ(format("COM%d", 12), "COM12");
    EXPECT_EQ(format("%03d.%03d.%03d.%03d", 192, 168, 0, 5), "192.168.000.005");
    EXPECT_EQ(format("%s", ""), "");
    // All 5000 characters come back, so a long result is not cut short.
    EXPECT_EQ(format("%s", std::string(5000, 'x').c_str()).size(), 5000u);
}

TEST(Lang, FirstSetVariableDecides)
{
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        Language want;
    };
    const Case cases[] = {
        {nullptr, nullptr, "ja_JP.UTF-8", Language::Japanese},
        {"C", nullptr, "ja_JP.UTF-8", Language::English},
        {nullptr, "ja", "en_US.UTF-8", Language::Japanese},
        {"", nullptr, "ja_JP", Language::Japanese},  // empty counts as unset
        {nullptr, nullptr, nullptr, Language::English},
    };
    // A null value unsets the variable rather than setting it empty, so each case runs with
    // exactly the three values it lists.
    auto put = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    for (const auto& c : cases) {
        put("LC_ALL", c.all);
        put("LC_MESSAGES", c.messages);
        put("LANG", c.lang);
        // The LANG value goes into the failure message to tell the cases apart.
        EXPECT_EQ(pc_language(), c.want) << (c.lang ? c.lang : "-");
    }
}

TEST(Lang, StringTablePicksLanguageAndFallsBack)
{
    // Entry 103 has no Japanese text, so a Japanese table falls back to the English one; an
    // unknown id gives an empty string.
    static const StringEntry entries[] = {{102, "LinkRelay", "LinkRelay（中継）"}, {103, "Only English", nullptr}};
    EXPECT_EQ(StringTable(entries, Language::Japanese).get(102), "LinkRelay（中継）");
    EXPECT_EQ(StringTable(entries, Language::Japanese).get(103), "Only English");
    EXPECT_EQ(StringTable(entries, Language::English).get(102), "LinkRelay");
    EXPECT_EQ(StringTable(entries, Language::English).get(999), "");
}
