// The error list, its messages and viewer, and the three finish messages.
#include "screen_harness.h"

namespace {

using namespace harness;

using Messages = Screens;

// Splits text into the lines LdtWrapText reports and copies out each line's substring by its start
// and length, so a whole wrap result can be compared with one vector.
std::vector<std::u16string> Wrap(const std::u16string& text)
{
    // The predicate marks every character at or above U+0100 as wide, so 'エ' takes two cells and
    // 'a' one.
    const LdtWrappedText w = LdtWrapText(text.c_str(), [](char16_t c) { return c >= 0x100; });
    std::vector<std::u16string> lines;
    for (int i = 0; i < w.lines; ++i)
        lines.push_back(text.substr(w.start[i], w.length[i]));
    return lines;
}

// Each case lists the lines expected back: 40 narrow characters split 30 + 10, 15 wide characters
// fill exactly 30 cells, a 16th wide one goes alone to a second line, 200 characters keep only
// five full lines of 30 and drop the rest, and empty text gives no lines.
TEST(ErrorViewer, WrapsAt30HalfWidthCellsIntoAtMostFiveLines)
{
    const std::u16string a40(40, u'a'), wide16(16, u'エ'), a200(200, u'x');
    struct Case {
        std::u16string text;
        std::vector<std::u16string> lines;
    };
    const Case cases[] = {
        {a40, {std::u16string(30, u'a'), std::u16string(10, u'a')}},
        {std::u16string(15, u'エ'), {std::u16string(15, u'エ')}},
        {wide16, {std::u16string(15, u'エ'), u"エ"}},
        // A wide character that would take cells 30 and 31 opens the next line.
        {std::u16string(29, u'b') + u"エc", {std::u16string(29, u'b'), u"エc"}},
        {a200, {std::u16string(30, u'x'), std::u16string(30, u'x'), std::u16string(30, u'x'),
                std::u16string(30, u'x'), std::u16string(30, u'x')}},
        {u"", {}},
    };
    // On failure the text is printed as UTF-8 so the failing case can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(Wrap(c.text), c.lines) << vexa::u8(c.text);
}

// The whole buffer is compared, so the four spaces after the closing parenthesis are part of the
// expected output.
TEST(ErrorViewer, CounterRightAlignsBothNumbersInThreePlaces)
{
    char16_t out[32];
    LdtFormatErrorCounter(1, 3, out, 32);
    EXPECT_EQ(std::u16string(out), u"(  1/  3)    ");
    LdtFormatErrorCounter(12, 345, out, 32);
    EXPECT_EQ(std::u16string(out), u"( 12/ 345)    ");
}

// Each case adds one error in the chosen language and expects exactly one text, with the item name
// and its extension cut together to 13 characters: "ABCDEFGHIJ" + ".TDT" is 14 and becomes
// "ABCDEFGHIJ.TD", while "$CTSKMAP.CTG" is 12 and stays whole.
TEST_F(Messages, ErrorTextsNameTheItemCutTo13Characters)
{
    struct Case {
        bool japanese;
        // A captureless lambda in each case converts to this plain function pointer.
        void (*add)(ZIDE_ZEVO_LDT_SCREEN&);
        const char* text;
    };
    const Case cases[] = {
        {false, [](ZIDE_ZEVO_LDT_SCREEN& s) { s.AddFileOpenError("$CTSKMAP", ".CTG"); },
         "$CTSKMAP.CTG:Failed in open the file"},
        {false, [](ZIDE_ZEVO_LDT_SCREEN& s) { s.AddFileFormatError("ABCDEFGHIJ", ".TDT"); },
         "ABCDEFGHIJ.TD:The file is broken or incorrect file format"},
        {false, [](ZIDE_ZEVO_LDT_SCREEN& s) { s.AddFileSaveError("$SREG", ""); }, "$SREG:Failed in save the file"},
        {false, [](ZIDE_ZEVO_LDT_SCREEN& s) { s.AddFileDumpError("$SCAN_TB", ""); },
         "$SCAN_TB:Failed in upload the file"},
        {false, [](ZIDE_ZEVO_LDT_SCREEN& s) { s.AddReplyError("$PCDEF", "", 0x9A); },
         "$PCDEF:Error has been responded from PLC. (9AH)"},
        {true, [](ZIDE_ZEVO_LDT_SCREEN& s) { s.AddFileOpenError("$MREG", ""); }, "$MREG:ファイルを開けません"},
        {true, [](ZIDE_ZEVO_LDT_SCREEN& s) { s.AddReplyError("Status", "", 0x05); },
         "Status:PLCからエラー応答を受信しました (05H)"},
        {true, [](ZIDE_ZEVO_LDT_SCREEN& s) { s.AddFileFormatError("$X", ""); },
         "$X:ファイルフォーマットに異常があるかファイルが壊れています"},
    };
    for (const Case& c : cases) {
        // A fresh rig per case, so the language and the error list start over for each.
        Rig r;
        r.Start(c.japanese);
        r.Open(2);
        c.add(r.Screen());
        EXPECT_EQ(r.Errors(), std::vector<std::string>{c.text});
    }
}

// The first error is stored, the second meets a failed allocation and is dropped, and the third is
// stored, so the failure loses only that one entry; after ClearError the count is 0 and index 0
// gives null.
TEST_F(Messages, AnErrorWithoutMemoryIsLostAndNothingElseChanges)
{
    Start();
    Open(2);
    Screen().AddErrorText(u"first", u"first");
    host.failAllocation = 1;
    Screen().AddErrorText(u"lost", u"lost");
    Screen().AddErrorText(u"third", u"third");
    EXPECT_EQ(Errors(), (std::vector<std::string>{"first", "third"}));
    Screen().ClearError();
    EXPECT_EQ(Screen().GetErrorCount(), 0u);
    EXPECT_EQ(Screen().GetErrorInfo(0), nullptr);
}

// Every element of text is filled with 'z' and none is a terminator; the stored copy must still
// end after 150 characters.
TEST_F(Messages, ALongErrorIsCutTo150Characters)
{
    Start();
    Open(2);
    tag_ZOR_ZEVO_LDT_ERROR_INFO info;
    for (auto& c : info.text)
        c = u'z';
    Screen().AddErrorInfo(info);
    EXPECT_EQ(LdtStrLen16(Screen().GetErrorInfo(0)->text), 150u);
}

// Finish message by what the transfer met, in both languages.
TEST(FinishMessage, SuccessErrorsAndAbortEachGetTheirWindow)
{
    // width and height give the expected finish popup size: 312 by 112 on success, 300 by 204 with
    // the error list, 300 by 112 on abort. shown must be drawn and hidden must not.
    struct Case {
        bool japanese;
        int errors;
        bool abort;
        uint16_t width, height;
        const char* shown;
        const char* hidden;
    };
    const Case cases[] = {
        {false, 0, false, 312, 112, "\"Test\" was completed.", "Error List"},
        {true, 0, false, 312, 112, "\"Test\"が完了しました", "エラー一覧"},
        {false, 2, false, 300, 204, "Error List", "completed"},
        {true, 2, false, 300, 204, "エラー一覧", "完了"},
        // Aborted after errors: the aborted message, not the list.
        {false, 2, true, 300, 112, "\"Test\" was aborted.", "Error List"},
        {true, 0, true, 300, 112, "\"Test\"を中断しました", "エラー一覧"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Rig r;
        r.Start(c.japanese);
        ScriptedScreen& s = r.Scripted();
        s.Begin(true);
        r.AnswerPoll();
        for (int i = 0; i < c.errors; ++i)
            s.AddFileDumpError("$A", "");
        // Cancel, then confirm the abort; both touches must be taken, otherwise the case stops
        // here.
        if (c.abort) {
            ASSERT_TRUE(r.TouchCommon(LDT_ID_PROGRESS_CANCEL));
            ASSERT_TRUE(r.TouchCommon(LDT_ID_ABORT_OK));
        }
        // Steps at most three times, answering each step with Reply(0x18), and stops early once
        // Step returns 0.
        for (int i = 0; i < 3 && s.Step() != 0; ++i)
            r.Answer(Reply(0x18));
        // The finish popup is found by its title, which is the transfer's name.
        const ldthost::TestHost::Popup* popup = r.host.popupTitled("Test");
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->width, c.width);
        EXPECT_EQ(popup->height, c.height);
        EXPECT_TRUE(r.host.shows(c.shown));
        EXPECT_FALSE(r.host.shows(c.hidden));
        EXPECT_NE(r.host.area(LDT_LIST_SCREEN, ScriptedScreen::kClose), nullptr);
        EXPECT_FALSE(s.IsFailed());

        // Closing removes the popup and its text, empties the error list and unregisters the close
        // area.
        ASSERT_TRUE(r.TouchScreen(ScriptedScreen::kClose));
        EXPECT_EQ(r.host.popupTitled("Test"), nullptr);
        EXPECT_FALSE(r.host.shows(c.shown));
        EXPECT_EQ(s.GetErrorCount(), 0u);
        EXPECT_EQ(r.host.area(LDT_LIST_SCREEN, ScriptedScreen::kClose), nullptr);
    }
}

// create marks the step done and returns false, so nothing is ever sent; after four ticks the
// success message must still appear.
TEST_F(Messages, ATransferThatSentNothingEndsInSuccess)
{
    Start();
    ScriptedScreen& s = Scripted();
    s.create = [](ScriptedScreen& self) {
        self.m_stepDone = 1;
        return false;
    };
    s.Begin(true);
    AnswerPoll();
    for (int i = 0; i < 4; ++i)
        Tick();
    EXPECT_TRUE(host.shows("\"Test\" was completed."));
}

// Three errors plus m_failed bring up the error list on the next tick, starting at error 1 of 3.
TEST_F(Messages, ThreeErrorsScrollWithTheirCounter)
{
    Start();
    ScriptedScreen& s = Scripted();
    s.Begin(true);
    AnswerPoll();
    s.AddReplyError("$PCDEF", "", 0x86);
    s.AddFileDumpError("$SCAN_TB", "");
    s.AddErrorText(u"Failed in connection to PLC", u"");
    s.m_failed = 1;
    Tick();
    ASSERT_NE(s.MessageWindow(), 0u);
    EXPECT_TRUE(host.shows("(  1/  3)"));
    // 47 characters: two lines of 30 and 17.
    EXPECT_TRUE(host.shows("$PCDEF:Error has been responde"));
    EXPECT_TRUE(host.shows("d from PLC. (86H)"));
    const OFFTCHINFO* down = host.areaRect(LDT_LIST_COMMON, LDT_ID_ERROR_DOWN);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->top, 130);
    EXPECT_EQ(host.area(LDT_LIST_COMMON, LDT_ID_ERROR_DOWN)->ack, 0);

    // Expected counter and first line after each down touch; the third touch is already at the
    // last error, so the view stays on error 3.
    const char* counters[] = {"(  2/  3)", "(  3/  3)", "(  3/  3)"};
    const char* firstLines[] = {"$SCAN_TB:Failed in upload the", "Failed in connection to PLC",
                                "Failed in connection to PLC"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(TouchCommon(LDT_ID_ERROR_DOWN));
        EXPECT_TRUE(host.shows(counters[i])) << i;
        EXPECT_TRUE(host.shows(firstLines[i])) << i;
        EXPECT_FALSE(host.shows("$PCDEF")) << i;
    }
    EXPECT_EQ(host.accepted, 2);  // the third touch did not move
    ASSERT_TRUE(TouchCommon(LDT_ID_ERROR_UP));
    EXPECT_TRUE(host.shows("(  2/  3)"));
    // ErrorShown counts from zero, so the counter "(  2/  3)" matches 1.
    EXPECT_EQ(s.ErrorShown(), 1u);

    ASSERT_TRUE(TouchScreen(ScriptedScreen::kClose));
    EXPECT_EQ(host.area(LDT_LIST_COMMON, LDT_ID_ERROR_UP), nullptr);
    s.EventErrorListScrolled(false);  // with the message closed: ignored
    EXPECT_EQ(host.accepted, 3);
}

// With one error the counter reads one of one and neither scroll area is registered.
TEST_F(Messages, OneErrorRegistersNoScrollAreas)
{
    Start();
    ScriptedScreen& s = Scripted();
    s.Begin(true);
    AnswerPoll();
    s.AddFileDumpError("$A", "");
    s.m_failed = 1;
    Tick();
    EXPECT_TRUE(host.shows("(  1/  1)"));
    EXPECT_EQ(host.area(LDT_LIST_COMMON, LDT_ID_ERROR_UP), nullptr);
    EXPECT_EQ(host.area(LDT_LIST_COMMON, LDT_ID_ERROR_DOWN), nullptr);
}

// An error added before Begin is gone once the progress window opens, so each transfer starts with
// an empty list.
TEST_F(Messages, TheProgressWindowStartsAnEmptyList)
{
    Start();
    ScriptedScreen& s = Scripted();
    s.AddFileDumpError("$A", "");
    s.Begin(true);
    EXPECT_EQ(s.GetErrorCount(), 0u);
}

}  // namespace
