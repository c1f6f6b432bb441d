// The on-screen keyboard: opening, key pages, editing keys and closing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ZOR_ZEVO_LDT.h"
#include "test_host.h"

namespace {

class InputDialogTest : public ::testing::Test {
protected:
    // Initialises the driver with 8 by 16 character cells and runs one screen event before any
    // test opens a dialog.
    void SetUp() override
    {
        tag_LT_ST_INIT_PARAM p{};
        p.charHeight = 16;
        p.charWidth = 8;
        drv().Init(&host, &p);
        drv().ScreenEvent();
    }
    ZIDE_ZEVO_LDT& drv() { return *static_cast<ZIDE_ZEVO_LDT*>(driver.get()); }
    // Opens the dialog with a fixed title and aborts the test at once if it did not open; only the
    // masked flag is ever passed as true.
    void Open(const char16_t* text, uint16_t max, LdtInputCheck check = nullptr, bool masked = false)
    {
        drv().InputDialog(u"Title", text, max, check, false, masked, false);
        ASSERT_TRUE(drv().IsInputDlgOpen());
    }
    // Touches key id on list 2 and fails the test if the host does not take the touch.
    void Key(uint16_t id) { ASSERT_TRUE(host.touch(*driver, 2, id)) << "key " << id; }
    std::u16string Text() const { return driver ? std::u16string(dlg().text) : u""; }
    const LdtInputDlgState& dlg() const { return static_cast<ZIDE_ZEVO_LDT*>(driver.get())->InputDlg(); }
    // Puts the cursor at pos with the left/right keys.
    void MoveTo(int pos)
    {
        while (dlg().cursor > pos)
            Key(LDT_KEY_LEFT);
        while (dlg().cursor < pos)
            Key(LDT_KEY_RIGHT);
    }

    ldthost::TestHost host;
    ldthost::DriverPtr driver{LDT_newZIDE_ZEVO_LDT()};
};

// Every one of the LDT_LIST2_COUNT keys must be registered on list 2 and tied to the dialog's
// window, whose index here is the host's window handle minus one.
TEST_F(InputDialogTest, OpensWithAllKeysAndTheCursorAtTheEnd)
{
    Open(u"AB", 8);
    EXPECT_EQ(host.openWindows.size(), 1u);
    EXPECT_EQ(dlg().cursor, 2);
    EXPECT_EQ(dlg().page, 0);
    for (uint16_t id = 0; id < LDT_LIST2_COUNT; ++id) {
        ASSERT_NE(host.area(2, id), nullptr) << id;
        EXPECT_EQ(host.area(2, id)->window, host.openWindows[0] - 1);
    }
    const OFFTCHINFO* key10 = host.areaRect(2, 10);  // row 1, column 1
    EXPECT_EQ(key10->left, 37);
    EXPECT_EQ(key10->top, 89);
    EXPECT_EQ(key10->right, 65);
    EXPECT_EQ(key10->bottom, 123);
    EXPECT_TRUE(host.shows("ENT"));
    EXPECT_TRUE(host.shows("SPACE"));
}

// A maximum of 40 is clamped to 34, and the 40-character starting text is cut to the 34 that fit.
TEST_F(InputDialogTest, MaximumIsClampedTo34AndTheInitialTextCut)
{
    Open(u"0123456789012345678901234567890123456789", 40);
    EXPECT_EQ(dlg().maxLength, 34);
    EXPECT_EQ(Text().size(), 34u);
    EXPECT_EQ(dlg().cursor, 33);  // at most maximum - 1
}

// With "ABCD" at a maximum of 4, inserting 'C' at 1 gives "ACBCD" and the last character falls
// off, leaving "ACBC" with the cursor at 2; at the end a letter key is refused and the text is
// left as it was.
TEST_F(InputDialogTest, AFullTextLosesItsLastCharacterAndTheEndRefuses)
{
    Open(u"ABCD", 4);
    EXPECT_EQ(dlg().cursor, 3);
    MoveTo(1);
    Key(3);  // 'C' on page 0
    EXPECT_EQ(Text(), u"ACBC");
    EXPECT_EQ(dlg().cursor, 2);
    EXPECT_EQ(host.rejected, 0);

    MoveTo(4);
    Key(LDT_KEY_RIGHT);  // already at the end
    EXPECT_EQ(dlg().cursor, 4);
    Key(1);
    EXPECT_EQ(Text(), u"ACBC");
    EXPECT_EQ(host.rejected, 1);
}

// Backspace at 0 does nothing; backspace deletes the character before the cursor, so "H I" with
// the cursor at 2 becomes "HI" at 1; left at 0 stays at 0; CLR empties the text and puts the
// cursor back to 0.
TEST_F(InputDialogTest, EditingKeys)
{
    Open(u"", 10);
    Key(LDT_KEY_BS);  // at 0: nothing
    EXPECT_EQ(Text(), u"");
    Key(8);  // H
    Key(LDT_KEY_SPACE);
    Key(9);  // I
    EXPECT_EQ(Text(), u"H I");
    Key(LDT_KEY_LEFT);
    Key(LDT_KEY_BS);
    EXPECT_EQ(Text(), u"HI");
    EXPECT_EQ(dlg().cursor, 1);
    MoveTo(0);
    Key(LDT_KEY_LEFT);
    EXPECT_EQ(dlg().cursor, 0);
    Key(LDT_KEY_CLR);
    EXPECT_EQ(Text(), u"");
    EXPECT_EQ(dlg().cursor, 0);
}

// Starting on page 0, the steps visit pages 1, 3, 2, 0, 2 and 0; key 0 is the page key. Then CAPS
// to page 1 gives a lowercase 'a' from key 1, and key 0 moves on to page 3 for the quote.
TEST_F(InputDialogTest, PageAndCapsKeysSwapPages)
{
    Open(u"", 10);
    struct Step {
        uint16_t key;
        uint8_t page;
    };
    // page key: letters <-> symbols; CAPS: upper <-> lower
    for (Step s : {Step{LDT_KEY_CAPS, 1}, Step{0, 3}, Step{LDT_KEY_CAPS, 2}, Step{0, 0}, Step{0, 2}, Step{0, 0}}) {
        Key(s.key);
        EXPECT_EQ(dlg().page, s.page) << "after key " << s.key;
    }
    Key(LDT_KEY_CAPS);
    Key(1);
    Key(0);
    Key(3);  // page 3, key 3: the double quote
    EXPECT_EQ(Text(), u"a\"");
}

// The loop reaches page 2 with the page key and page 3 with CAPS; on both, keys 22 to 26 are
// registered with ack 0, insert nothing and are not counted as rejected, while key 21 keeps ack 1.
TEST_F(InputDialogTest, EmptyKeysAreRegisteredWithoutFeedbackAndInsertNothing)
{
    Open(u"", 10);
    for (int page : {2, 3}) {
        while (dlg().page != page)
            Key(dlg().page == 0 || dlg().page == 1 ? 0 : LDT_KEY_CAPS);
        for (uint16_t id = 22; id <= 26; ++id) {
            ASSERT_NE(host.area(2, id), nullptr);
            EXPECT_EQ(host.area(2, id)->ack, 0) << id;
            Key(id);
        }
        EXPECT_EQ(host.area(2, 21)->ack, 1);
    }
    EXPECT_EQ(Text(), u"");
    EXPECT_EQ(host.rejected, 0);
}

TEST_F(InputDialogTest, MaskedTextIsShownAsStars)
{
    Open(u"pw", 16, nullptr, true);
    EXPECT_TRUE(host.shows("**"));
    EXPECT_FALSE(host.shows("pw"));
}

// The last call to Check is recorded here, and g_allow is its answer.
bool g_allow = false;
std::u16string g_checked;
bool g_accepted = false;

// Stores the text and the accepted flag it was given and returns g_allow, which decides whether
// the dialog may close.
bool Check(ZIDE_ZEVO_LDT_BASE*, const char16_t* text, bool accepted)
{
    g_checked = text;
    g_accepted = accepted;
    return g_allow;
}

// ENT calls the check with accepted true and a refusal keeps the dialog open; the close box calls
// it with accepted false, and when allowed the window and all key areas are removed.
TEST_F(InputDialogTest, CheckFunctionDecidesWhetherTheDialogCloses)
{
    g_allow = false;
    Open(u"NAME", 8, Check);
    Key(LDT_KEY_ENT);
    EXPECT_TRUE(drv().IsInputDlgOpen());
    EXPECT_EQ(g_checked, u"NAME");
    EXPECT_TRUE(g_accepted);

    g_allow = true;
    Key(LDT_KEY_CLOSEBOX);
    EXPECT_FALSE(g_accepted);
    EXPECT_FALSE(drv().IsInputDlgOpen());
    EXPECT_TRUE(host.openWindows.empty());
    EXPECT_EQ(host.area(2, 0), nullptr);
    // Only the transfer buffer is still allocated.
    EXPECT_EQ(host.liveBlocks(), 1u);
}

// If the host cannot make a window, no dialog opens and no key is registered.
TEST_F(InputDialogTest, NoWindowMeansNoDialog)
{
    host.windowsFail = true;
    drv().InputDialog(u"T", u"x", 8, nullptr, false, false, false);
    EXPECT_FALSE(drv().IsInputDlgOpen());
    EXPECT_EQ(host.area(2, 0), nullptr);
}

}  // namespace
