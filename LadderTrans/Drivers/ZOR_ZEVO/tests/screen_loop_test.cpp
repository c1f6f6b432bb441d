// The transfer screen's exchange loop: status polling while idle, one request
// per step, the busy retry, failed exchanges, the abort question and the
// progress window.
#include "screen_harness.h"

namespace {

using namespace harness;

using Loop = Screens;

// Open(2) sends one status request at once. Each answer sends the next poll, which makes 1 + 6 = 7
// requests. The lamps redraw only when the shown state changes: RUN then RUN draws once, and two
// failed polls in a row stay UNKNOWN with one redraw.
TEST_F(Loop, IdleScreenPollsAndRedrawsTheStatusBoxOnlyOnChange)
{
    Start();
    Open(2);
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.sent(0), (std::vector<uint8_t>{0x14, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                                  0, 0x10, 0x28, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_TRUE(host.shows("UNKNOWN"));

    struct Poll {
        std::vector<uint8_t> reply;
        uint32_t result;
        const char* shown;
        bool redrawn;
    };
    const Poll polls[] = {
        {StatusReply(true), 0, "RUN    ", true},
        {StatusReply(true), 0, "RUN    ", false},
        {StatusReply(false), 0, "STOP   ", true},
        {{}, LDT_RESULT_TIMEOUT, "UNKNOWN", true},  // a failed poll is no error
        {{}, LDT_RESULT_CONNECTION, "UNKNOWN", false},
        {StatusReply(false), 0, "STOP   ", true},
    };
    for (const Poll& p : polls) {
        const std::size_t lamps = host.lamps.size();
        Answer(p.reply, p.result);
        EXPECT_TRUE(host.shows(p.shown)) << p.shown;
        EXPECT_EQ(host.lamps.size() > lamps, p.redrawn) << p.shown;
        EXPECT_EQ(LastCommand(), 0x14);  // the next poll is out at once
    }
    EXPECT_EQ(Screen().GetErrorCount(), 0u);
    EXPECT_EQ(host.requests.size(), 7u);
}

// Five identical 85H replies list one error, and a different code 86H adds a second. Meanwhile the
// CPU state stays unknown.
TEST_F(Loop, IdlePollErrorsAreListedOnceWhileTheyRepeat)
{
    Start();
    Open(2);
    for (int i = 0; i < 5; ++i)
        Answer(ErrorReply(0x14, 0x85));
    Answer(ErrorReply(0x14, 0x86));
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Status:Error has been responded from PLC. (85H)",
                                                  "Status:Error has been responded from PLC. (86H)"}));
    EXPECT_FALSE(Screen().IsCpuKnown());
}

// A 0x9B reply arms a wait measured on host.tick. At +499 nothing is sent, and at +500 the same
// request goes out with bit 7 set. Three rounds list no error. A normal reply then makes the CPU
// known, and the next poll starts again from 0x14.
TEST_F(Loop, BusyRepliesAreSentAgainAfter500msWithBit7)
{
    Start();
    Open(2);
    const std::vector<uint8_t> first = Last();
    host.tick = 1000;
    for (int round = 0; round < 3; ++round) {
        const std::size_t sent = host.requests.size();
        Answer(ErrorReply(0x14, 0x9B));
        EXPECT_TRUE(Screen().IsRetryWaiting());
        host.tick += 499;
        Tick();
        EXPECT_EQ(host.requests.size(), sent) << "resent before 500 ms";
        host.tick += 1;
        Tick();
        ASSERT_EQ(host.requests.size(), sent + 1) << round;
        std::vector<uint8_t> expected = first;
        expected[0] |= 0x80;
        EXPECT_EQ(Last(), expected);
    }
    EXPECT_EQ(Screen().GetErrorCount(), 0u);
    Answer(StatusReply(true));
    EXPECT_TRUE(Screen().IsCpuKnown());
    EXPECT_EQ(Last()[0], 0x14);  // a fresh poll, built anew
}

// The wait is a time stamp: the runtime's thread never sleeps, and a touch
// during the wait that moves the step drops the repeat.
TEST_F(Loop, BusyWaitKeepsTheRuntimeFreeAndYieldsToANewStep)
{
    Start();
    Open(2);
    host.tick = 50;
    Answer(ErrorReply(0x14, 0x9B));
    EXPECT_EQ(host.tick, 50u);
    // RUN moves the step, so the next tick sends the CPU control request with byte 17 = 1 instead
    // of the pending resend.
    ASSERT_TRUE(TouchScreen(0));  // RUN
    Tick();
    EXPECT_FALSE(Screen().IsRetryWaiting());
    EXPECT_EQ(Last()[0], 0x18);
    EXPECT_EQ(Last()[17], 1);
}

// Each case gets its own Rig, so no popup or error from one result reaches the next. Results 0x43
// and 0x145 list the timeout text, and 0x01 and 0x99 the connection text.
TEST(LoopFailures, FailedExchangesEndTheTransferWithTheirError)
{
    struct Case {
        uint32_t result;
        const char* error;
    };
    for (const Case c : {Case{0x43, "Response timed out has occurred"}, Case{0x145, "Response timed out has occurred"},
                         Case{0x01, "Failed in connection to PLC"}, Case{0x99, "Failed in connection to PLC"}}) {
        SCOPED_TRACE(c.result);
        Rig r;
        r.Start();
        ScriptedScreen& s = r.Scripted();
        s.Begin(true);
        r.AnswerPoll();
        ASSERT_EQ(s.Step(), 1);
        r.Answer({}, c.result);
        EXPECT_EQ(s.processed, 0);
        EXPECT_EQ(s.Step(), 0);
        ASSERT_NE(r.host.popupTitled("Test"), nullptr);
        EXPECT_TRUE(r.host.shows("Error List"));
        EXPECT_EQ(r.Errors(), std::vector<std::string>{c.error});
        EXPECT_TRUE(r.host.shows(std::string(c.error).substr(0, 30)));  // wrapped at 30 cells
        EXPECT_TRUE(r.host.shows("(  1/  1)"));
        EXPECT_EQ(r.host.transferActive, 0);
    }
}

// Each request carries the step it was sent at. A reply whose step no longer matches is dropped,
// and the current step sends again.
TEST_F(Loop, AReplyForAnotherStepIsDroppedUnread)
{
    Start();
    ScriptedScreen& s = Scripted();
    s.Begin(false);
    AnswerPoll();  // sent at step 0, taken at step 1: dropped
    EXPECT_EQ(s.processed, 0);
    EXPECT_FALSE(s.IsCpuKnown());
    ASSERT_EQ(Last()[0], 0x18);
    s.m_step = 2;  // the step moved on while the request was out
    Answer(Reply(0x18));
    EXPECT_EQ(s.processed, 0);
    EXPECT_EQ(Last()[0], 0x18);  // step 2 sends its own request
    EXPECT_EQ(host.lastRequest->step, 2);
}

// A second cancel touch while the question is open adds no popup and no further accepted signal.
TEST_F(Loop, AbortQuestionHoldsTheExchangeAndCancelOpensItOnce)
{
    Start();
    ScriptedScreen& s = Scripted();
    s.Begin(true);
    AnswerPoll();
    ASSERT_NE(host.popupTitled("Dump[CPU->]"), nullptr);
    EXPECT_TRUE(host.shows("Transferring"));
    ASSERT_TRUE(TouchCommon(LDT_ID_PROGRESS_CANCEL));
    ASSERT_TRUE(TouchCommon(LDT_ID_PROGRESS_CANCEL));
    EXPECT_EQ(host.accepted, 1);
    EXPECT_TRUE(s.IsAbortShown());
    int questions = 0;
    for (const auto& [w, p] : host.popups)
        questions += p.title == "Abort";
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(host.shows("Do you want to abort?"));

    // Nothing is taken or sent while the question is open.
    const std::size_t sent = host.requests.size();
    // The reply arrives but is held: the ticks neither process it nor send anything new.
    host.reply(Reply(0x18));
    for (int i = 0; i < 3; ++i)
        Tick();
    EXPECT_EQ(s.processed, 0);
    EXPECT_EQ(host.requests.size(), sent);

    // Cancel closes the question and drops its OK area. The next tick takes the held reply, and
    // the step goes from 1 to 2.
    ASSERT_TRUE(TouchCommon(LDT_ID_ABORT_CANCEL));
    EXPECT_FALSE(host.shows("Do you want to abort?"));
    EXPECT_EQ(host.area(LDT_LIST_COMMON, LDT_ID_ABORT_OK), nullptr);
    Tick();
    EXPECT_EQ(s.processed, 1);
    EXPECT_EQ(s.Step(), 2);

    ASSERT_TRUE(TouchCommon(LDT_ID_PROGRESS_CANCEL));
    ASSERT_TRUE(TouchCommon(LDT_ID_ABORT_OK));
    // After OK, the reply in flight ends the transfer at step 0 with the aborted message. The
    // progress window closes and its cancel area is removed.
    Answer(Reply(0x18));
    EXPECT_EQ(s.Step(), 0);
    EXPECT_TRUE(host.shows("\"Test\" was aborted."));
    EXPECT_EQ(host.popupTitled("Dump[CPU->]"), nullptr);
    EXPECT_EQ(host.area(LDT_LIST_COMMON, LDT_ID_PROGRESS_CANCEL), nullptr);
}

// The bar starts at x = 10 and is 260 wide, so step k of 3 ends at 10 + 260*k/3 - 1: 95, 182, then
// 269. Only fills with pattern 3 are counted as the bar.
TEST_F(Loop, ProgressBarGrowsWithTheStepsAndFillsTo269)
{
    Start();
    ScriptedScreen& s = Scripted();
    s.Begin(true);
    AnswerPoll();
    const LdtWindow progress = s.ProgressWindow();
    ASSERT_NE(progress, 0u);
    std::vector<int> rights;
    for (int i = 0; i < 3; ++i) {
        host.fills.clear();
        Answer(Reply(0x18));
        for (const LdtAreaRecord& f : host.fills)
            if (f.pattern == 3)
                rights.push_back(f.rect.right);
    }
    // The full bar is drawn just before the finish closes the window.
    EXPECT_EQ(rights, (std::vector<int>{10 + 260 / 3 - 1, 10 + 2 * 260 / 3 - 1, 269}));
    EXPECT_EQ(s.ProgressWindow(), 0u);
    s.Begin(true);
    host.fills.clear();
    s.SetProgressPos(3, 3);
    ASSERT_FALSE(host.fills.empty());
    EXPECT_EQ(host.fills.back().rect.right, 269);
    EXPECT_EQ(host.fills.back().rect.left, 10);
    host.fills.clear();
    // A position of 0 or a total of 0 draws nothing.
    s.SetProgressPos(0, 3);
    s.SetProgressPos(1, 0);
    EXPECT_TRUE(host.fills.empty());
}

// Leaving for the menu with the abort question open must close every window, end the transfer and
// keep only list-1 areas.
TEST_F(Loop, ClosingTheScreenMidTransferLeavesNoPopupOrArea)
{
    Start();
    ScriptedScreen& s = Scripted();
    s.Begin(true);
    AnswerPoll();
    ASSERT_TRUE(TouchCommon(LDT_ID_PROGRESS_CANCEL));
    ASSERT_TRUE(host.touch(*driver, 1, LDT_ID_MENU));
    Tick();
    EXPECT_TRUE(host.openWindows.empty());
    for (const auto& a : host.areas)
        EXPECT_EQ(a.event->list, 1) << "list " << a.event->list << " id " << a.event->id;
    EXPECT_EQ(host.transferActive, 0);
}

}  // namespace
