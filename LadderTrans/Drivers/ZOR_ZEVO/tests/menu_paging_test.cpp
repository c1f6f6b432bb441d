// The framework's menu with more entries than rows: NEXT and its wrap.
#include <gtest/gtest.h>

#include <string>

#include "ZOR_ZEVO_LDT.h"
#include "test_host.h"

namespace {

// Driver stub whose five menu entries are more than the three rows one page shows, so opening the
// menu exercises the framework's paging. The version overrides and the other overrides return
// fixed values.
class FiveEntries final : public ZIDE_ZEVO_LDT_BASE {
public:
    bool CheckDriverVersion(uint32_t) override { return true; }
    uint16_t GetMenuCount() override { return 5; }
    uint16_t GetMenuName(uint16_t index, char16_t* text, uint32_t capacity) override
    {
        // Indexes past the last entry get an empty name rather than an out-of-range digit.
        if (index >= 5)
            return static_cast<uint16_t>(LdtStrCpy16(text, capacity, u""));
        // Builds "Entry" plus one digit. Index 3 gives u'0' + 3, that is "Entry3". Indexes stay
        // below 5, so the digit stays single.
        const char16_t name[] = {u'E', u'n', u't', u'r', u'y', static_cast<char16_t>(u'0' + index), 0};
        return static_cast<uint16_t>(LdtStrCpy16(text, capacity, name));
    }
    uint16_t GetVersion(char16_t* text, uint32_t capacity) override
    {
        return static_cast<uint16_t>(LdtStrCpy16(text, capacity, u"V9.99"));
    }
};

TEST(MenuPaging, NextShowsTheFollowingEntriesAndWrapsToTheFirst)
{
    ldthost::TestHost host;
    FiveEntries driver;
    tag_LT_ST_INIT_PARAM p{};
    p.charHeight = 16;
    p.charWidth = 8;
    driver.Init(&host, &p);
    driver.ScreenEvent();

    // Room for NEXT: the version ends at 267.
    ASSERT_NE(host.textAt(267 - 5 * 8, 46), nullptr);
    EXPECT_EQ(host.textAt(280, 41)->text, "NEXT");
    for (const char* n : {"Entry0", "Entry1", "Entry2"})
        EXPECT_TRUE(host.shows(n)) << n;

    // NEXT moves the first shown entry on by one page of three rows, from 0 to 3.
    ASSERT_TRUE(host.touch(driver, 1, LDT_ID_NEXT));
    EXPECT_EQ(driver.FirstMenu(), 3);
    EXPECT_TRUE(host.shows("Entry3"));
    EXPECT_TRUE(host.shows("Entry4"));
    EXPECT_FALSE(host.shows("Entry0"));
    // Row ids here run 3 + row. With only Entry3 and Entry4 left, the third row's id 5 gets no
    // touch area.
    EXPECT_EQ(host.area(1, 5), nullptr);  // the third row is empty
    EXPECT_NE(host.area(1, 4), nullptr);

    // Id 4 is row 1, so the selection is FirstMenu 3 + 1 = entry 4.
    ASSERT_TRUE(host.touch(driver, 1, 4));  // second row of this page
    EXPECT_EQ(driver.SelectedMenu(), 4);
    EXPECT_EQ(driver.CurrentScreen(), LDT_SCREEN_DRIVER);
    driver.ScreenEvent();
    EXPECT_EQ(host.textAt(10, 46)->text, "Entry4");
    ASSERT_TRUE(host.touch(driver, 1, LDT_ID_MENU));
    driver.ScreenEvent();

    // The expected 0 needs the menu to open again on its first page. NEXT then moves 0 to 3, and 3
    // + 3 = 6 passes the five entries and wraps to 0.
    ASSERT_TRUE(host.touch(driver, 1, LDT_ID_NEXT));
    ASSERT_TRUE(host.touch(driver, 1, LDT_ID_NEXT));  // past the last page
    EXPECT_EQ(driver.FirstMenu(), 0);
    EXPECT_TRUE(host.shows("Entry0"));
    driver.Shutdown();
}

}  // namespace
