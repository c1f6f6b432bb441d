// The CPU status screen against a small simulated controller: RUN, STOP and
// the flash save with its two questions, as whole stories.
#include "ZOR_ZEVO_LDT_STATUS.h"
#include "screen_harness.h"

namespace {

using namespace harness;

// Answers each request as a controller would; the CPU state follows CPU control.
struct Plc {
    bool running = true;
    // When set, every status poll gets error code 0x85 instead of the state.
    bool statusErrors = false;
    std::vector<std::string> log;  // "status", "run", "stop", "read $PCDEF", "flash"

    // Answers by the request's first byte, and each reply carries that same code.
    std::vector<uint8_t> Respond(const std::vector<uint8_t>& p)
    {
        switch (p[0]) {
        case 0x14:
            log.push_back("status");
            return statusErrors ? ErrorReply(0x14, 0x85) : StatusReply(running);
        case 0x18:
            // Byte 17 equal to 1 sets RUN, and any other value stops the CPU.
            running = p[17] == 1;
            log.push_back(running ? "run" : "stop");
            return Reply(0x18);
        case 0x10:
            log.push_back("read $PCDEF");
            // Every 0x10 read is logged as $PCDEF and gets 64 bytes of 0x5A, whatever name was
            // asked for.
            return Reply(0x10, 0, std::vector<uint8_t>(64, 0x5A));
        case 0x1A:
            // Only bytes 16 and 17 equal to 2 and 1 count as a flash save; other 0x1A requests are
            // logged apart.
            log.push_back(p[16] == 2 && p[17] == 1 ? "flash" : "load control");
            return Reply(0x1A);
        default:
            // Any other request gets error code 0x81.
            return ErrorReply(p[0], 0x81);
        }
    }
};

class Status : public Screens {
protected:
    void OpenStatus(bool japanese = false)
    {
        Start(japanese);
        Open(LDT_KIND_STATUS);
    }
    // A downcast of the open screen, valid only after OpenStatus.
    ZIDE_ZEVO_LDT_STATUS& Shown() { return static_cast<ZIDE_ZEVO_LDT_STATUS&>(Screen()); }
    // Serves requests until the screen is idle with nothing open, or a
    // question or a message waits; the status polls of step 0 stop it too.
    void Serve(Plc& plc)
    {
        // Capped at 50 rounds, so a screen that never settles fails the test instead of hanging
        // it.
        for (int i = 0; i < 50; ++i) {
            // i > 0 keeps step 0 alone from stopping the first round, so a screen already idle
            // still makes one exchange.
            if (Shown().ConfirmWindow() || Shown().MessageWindow() || (Shown().Step() == 0 && i > 0))
                return;
            // A request in flight is answered by the simulated controller. Otherwise a Tick lets
            // the screen send its next one.
            if (host.awaitingReply())
                Answer(plc.Respond(Last()));
            else
                Tick();
        }
        FAIL() << "the screen did not settle";
    }
};

TEST_F(Status, ShowsTheStateAndItsButtons)
{
    OpenStatus();
    // "UNKNOWN" is the state before any status reply arrives.
    for (const char* t : {"CPU Status", "UNKNOWN", "RUN", "STOP", "Save to Flash Memory"})
        EXPECT_TRUE(host.shows(t)) << t;
    const OFFTCHINFO* flash = host.areaRect(LDT_LIST_SCREEN, LDT_STATUS_FLASH);
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(flash->top, 187);
    EXPECT_EQ(flash->bottom, 216);
    ASSERT_FALSE(host.lamps.empty());
    EXPECT_EQ(host.lamps.back().rect.left, 65);
    // The lamp's top is 83 + 16 + 12 = 111, and it is 23 wide from 65.
    EXPECT_EQ(host.lamps.back().rect.top, 83 + 16 + 12);
    EXPECT_EQ(host.lamps.back().rect.right, 65 + 23);
    Answer(StatusReply(false));
    // The state text is padded to seven characters, as in "STOP   " and "RUN    ".
    EXPECT_TRUE(host.shows("STOP   "));
    EXPECT_FALSE(host.lamps.back().lit);
    Answer(StatusReply(true));
    EXPECT_TRUE(host.lamps.back().lit);
    // After Shutdown, no area from the common list or any later list remains registered.
    driver->Shutdown();
    for (const auto& a : host.areas)
        EXPECT_LT(a.event->list, LDT_LIST_COMMON);
}

TEST_F(Status, RunAndStopSendOneCpuControlEach)
{
    OpenStatus();
    Plc plc;
    plc.running = false;
    ASSERT_TRUE(TouchScreen(LDT_STATUS_RUN));
    EXPECT_EQ(Screen().Step(), LDT_STATUS_STEP_RUN);
    // The touch leaves a status poll in flight. Serve answers it, which logs "status" without
    // changing the step, and then serves the RUN request.
    Serve(plc);  // the poll out at the touch is dropped, then RUN
    EXPECT_EQ(plc.log, (std::vector<std::string>{"status", "run"}));
    EXPECT_EQ(Screen().Step(), 0);
    // Back at step 0, the next poll shows the new state.
    Answer(plc.Respond(Last()));
    EXPECT_TRUE(host.shows("RUN    "));

    ASSERT_TRUE(TouchScreen(LDT_STATUS_STOP));
    Serve(plc);
    Answer(plc.Respond(Last()));
    EXPECT_TRUE(host.shows("STOP   "));
    EXPECT_EQ(plc.log.back(), "status");
    EXPECT_EQ(std::count(plc.log.begin(), plc.log.end(), "stop"), 1);
}

TEST_F(Status, AFailedRunIsRefusedAndListedWithoutAMessage)
{
    OpenStatus();
    ASSERT_TRUE(TouchScreen(LDT_STATUS_RUN));
    // Answers the poll that was out at the touch; its answer is dropped and the 0x18 request
    // follows.
    Answer(StatusReply(false));  // the poll in flight
    ASSERT_EQ(Last()[0], 0x18);
    // A timed-out RUN counts one rejection and is listed, but leaves the screen not failed and
    // opens no message.
    Answer({}, LDT_RESULT_TIMEOUT);
    EXPECT_EQ(host.rejected, 1);
    EXPECT_EQ(Screen().Step(), 0);
    EXPECT_FALSE(Screen().IsFailed());
    EXPECT_EQ(Screen().MessageWindow(), 0u);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Response timed out has occurred"});
    ASSERT_TRUE(TouchScreen(LDT_STATUS_STOP));  // a new action starts afresh
    // Touching a new action clears the listed errors.
    EXPECT_EQ(Screen().GetErrorCount(), 0u);
}

// Each story: the CPU at the start, the answers given, what the controller saw
// and the message at the end.
TEST(StatusFlashSave, Stories)
{
    struct Story {
        const char* name;
        bool running;
        bool statusErrors;
        std::vector<bool> answers;  // to the questions, in order
        std::vector<std::string> log;
        const char* message;
        bool runningAfter;
    };
    // A stopped CPU still gets a stop request and is asked only the start question. A no there
    // leaves it stopped yet reports completion, while a no to the stop question aborts after the
    // first status.
    const Story stories[] = {
        {"running, yes, yes", true, false, {true, true},
         {"status", "stop", "read $PCDEF", "flash", "status", "run"}, "\"Save to Flash Memory\" was completed.", true},
        {"running, no", true, false, {false}, {"status"}, "\"Save to Flash Memory\" was aborted.", true},
        {"stopped: no stop question", false, false, {true},
         {"status", "stop", "read $PCDEF", "flash", "status", "run"}, "\"Save to Flash Memory\" was completed.", true},
        {"no to the start question", false, false, {false},
         {"status", "stop", "read $PCDEF", "flash", "status"}, "\"Save to Flash Memory\" was completed.", false},
        // Unknown state: both questions; the two status errors stay listed.
        {"state unknown", true, true, {true, true},
         {"status", "stop", "read $PCDEF", "flash", "status", "run"}, "Error List", true},
    };
    for (const Story& story : stories) {
        SCOPED_TRACE(story.name);
        Rig r;
        r.Start();
        r.Open(LDT_KIND_STATUS);
        auto& screen = static_cast<ZIDE_ZEVO_LDT_STATUS&>(r.Screen());
        Plc plc;
        plc.running = story.running;
        plc.statusErrors = story.statusErrors;
        // The first poll is answered so the CPU state is known, and then the log is cleared.
        r.Answer(plc.Respond(r.Last()));
        plc.log.clear();
        ASSERT_TRUE(r.TouchScreen(LDT_STATUS_FLASH));
        ASSERT_EQ(screen.Step(), LDT_STATUS_STEP_STOP_CHECK);
        r.Answer(plc.Respond(r.Last()));  // the idle poll, dropped
        // Cleared again so each story's log starts at the stop check's own status request.
        plc.log.clear();
        std::size_t asked = 0;
        // Up to 60 rounds until a message opens: each question is answered in order and must close
        // at the touch, requests in flight are answered, and otherwise the screen is ticked.
        for (int i = 0; i < 60 && screen.MessageWindow() == 0; ++i) {
            if (screen.ConfirmWindow()) {
                ASSERT_LT(asked, story.answers.size()) << "an unexpected question";
                ASSERT_TRUE(r.TouchScreen(story.answers[asked++] ? LDT_STATUS_YES : LDT_STATUS_NO));
                EXPECT_EQ(screen.ConfirmWindow(), 0u);
            } else if (r.host.awaitingReply()) {
                r.Answer(plc.Respond(r.Last()));
            } else {
                r.Tick();
            }
        }
        EXPECT_EQ(asked, story.answers.size());
        EXPECT_EQ(plc.log, story.log);
        EXPECT_TRUE(r.host.shows(story.message));
        EXPECT_EQ(plc.running, story.runningAfter);
        EXPECT_EQ(screen.Step(), 0);
        EXPECT_EQ(screen.FlashWindow(), 0u);
        if (story.statusErrors) {
            // The two failed status polls, at the stop check and after the save, give two listed
            // entries.
            EXPECT_TRUE(r.host.shows("(  1/  2)"));
        }

        // "Close" ends the message and the list; polling goes on.
        ASSERT_TRUE(r.TouchScreen(LDT_STATUS_CLOSE));
        EXPECT_EQ(screen.MessageWindow(), 0u);
        EXPECT_EQ(screen.GetErrorCount(), 0u);
        EXPECT_TRUE(r.host.openWindows.empty());
        r.Tick();
        // After Close, the next Tick is a status poll again.
        EXPECT_EQ(r.Last()[0], 0x14);
    }
}

TEST_F(Status, QuestionTextsInBothLanguages)
{
    struct Case {
        bool japanese;
        std::vector<std::string> stop;
        const char* start;
        const char* yes;
    };
    const Case cases[] = {
        {false,
         {"It is necessary to STOP the CPU to", "save to Flash Memory.", "Do you want to do STOP CPU operation?"},
         "Do you want to do RUN CPU operation?", "Yes"},
        {true, {"フラッシュ保存時はCPUをSTOPさせる", "必要があります。", "CPUをSTOPしてよろしいですか?"},
         "CPUをRUNしてよろしいですか?", "はい"},
    };
    for (const Case& c : cases) {
        Rig r;
        r.Start(c.japanese);
        r.Open(LDT_KIND_STATUS);
        auto& screen = static_cast<ZIDE_ZEVO_LDT_STATUS&>(r.Screen());
        r.Answer(StatusReply(true));
        ASSERT_TRUE(r.TouchScreen(LDT_STATUS_FLASH));
        r.Answer(StatusReply(true));  // dropped poll
        // A running CPU makes the stop question appear after this status.
        r.Answer(StatusReply(true));  // the stop check
        ASSERT_NE(screen.ConfirmWindow(), 0u);
        const ldthost::TestHost::Popup& popup = r.host.popups[screen.ConfirmWindow()];
        // The stop question's popup is 312 by 144, with three lines at x 10 and y 36, 56 and 76.
        EXPECT_EQ(popup.width, 312);
        EXPECT_EQ(popup.height, 144);
        const int ys[] = {36, 56, 76};
        for (int i = 0; i < 3; ++i) {
            const ldthost::TestHost::Text* t = r.host.textAt(10, ys[i]);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->text, c.stop[i]);
        }
        EXPECT_TRUE(r.host.shows(c.yes));
        EXPECT_EQ(r.host.areaRect(LDT_LIST_SCREEN, LDT_STATUS_NO)->left, 161);
        ASSERT_TRUE(r.TouchScreen(LDT_STATUS_YES));
        Plc plc;
        // A fresh simulated controller, running by default, serves the stop, the $PCDEF read and
        // the flash save until the start question opens.
        for (int i = 0; i < 20 && !screen.ConfirmWindow(); ++i) {
            if (r.host.awaitingReply())
                r.Answer(plc.Respond(r.Last()));
            else
                r.Tick();
        }
        ASSERT_NE(screen.ConfirmWindow(), 0u);
        // The start question has one line, so its popup is 116 high, with YES at top 76.
        EXPECT_EQ(r.host.popups[screen.ConfirmWindow()].height, 116);
        EXPECT_TRUE(r.host.shows(c.start));
        EXPECT_EQ(r.host.areaRect(LDT_LIST_SCREEN, LDT_STATUS_YES)->top, 76);
    }
}

// While a flash save runs or its message is open, the action buttons wait.
TEST_F(Status, NoNewActionWhileOneRunsOrItsMessageIsOpen)
{
    OpenStatus();
    Plc plc;
    plc.running = false;
    Answer(plc.Respond(Last()));
    ASSERT_TRUE(TouchScreen(LDT_STATUS_FLASH));
    // A second action while the flash save runs is rejected, and the step stays at the stop check.
    ASSERT_TRUE(TouchScreen(LDT_STATUS_RUN));
    EXPECT_EQ(host.rejected, 1);
    EXPECT_EQ(Screen().Step(), LDT_STATUS_STEP_STOP_CHECK);
    for (int i = 0; i < 30 && !Shown().ConfirmWindow(); ++i) {
        if (host.awaitingReply())
            Answer(plc.Respond(Last()));
        else
            Tick();
    }
    // The CPU is stopped, so the start question is the only one.
    ASSERT_TRUE(TouchScreen(LDT_STATUS_NO));  // to the start question
    Tick();
    ASSERT_NE(Screen().MessageWindow(), 0u);
    // While the message is open, a new flash save is also rejected and the step stays 0. After
    // Close, the flash save starts again.
    ASSERT_TRUE(TouchScreen(LDT_STATUS_FLASH));
    EXPECT_EQ(host.rejected, 2);
    EXPECT_EQ(Screen().Step(), 0);
    ASSERT_TRUE(TouchScreen(LDT_STATUS_CLOSE));
    ASSERT_TRUE(TouchScreen(LDT_STATUS_FLASH));
    EXPECT_EQ(Screen().Step(), LDT_STATUS_STEP_STOP_CHECK);
}

TEST_F(Status, AConnectionFailureDuringTheFlashSaveEndsItWithTheErrorList)
{
    OpenStatus();
    Answer(StatusReply(false));
    ASSERT_TRUE(TouchScreen(LDT_STATUS_FLASH));
    Answer(StatusReply(false));  // dropped poll
    Answer(StatusReply(false));  // stopped: no question
    // A stopped CPU skips the question, but the 0x18 stop request is still sent.
    ASSERT_EQ(Last()[0], 0x18);
    // Unlike the timed-out RUN, a connection failure here opens the error list and counts no
    // rejection.
    Answer({}, LDT_RESULT_CONNECTION);
    EXPECT_TRUE(host.shows("Error List"));
    EXPECT_TRUE(host.shows("Failed in connection to PLC"));
    EXPECT_EQ(Screen().Step(), 0);
    EXPECT_EQ(host.rejected, 0);
}

}  // namespace
