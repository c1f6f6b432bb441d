// Driver object: entry points, start-up, screen switching, menu, version check
// and the request exchange, driven through a recording runtime.
#include <gtest/gtest.h>

#include <memory>

#include "ZOR_ZEVO_LDT.h"
#include "ZOR_ZEVO_LDT_SCREEN.h"
#include "test_host.h"

namespace {

// Driver 3 on node 5 with an 8 by 16 character cell; the flags pick the language.
tag_LT_ST_INIT_PARAM Params(bool japanese = false)
{
    tag_LT_ST_INIT_PARAM p{};
    p.driverNo = 3;
    p.nodeNo = 5;
    p.font = 0;
    p.charHeight = 16;
    p.charWidth = 8;
    p.flags = japanese ? LT_FLAG_JAPANESE : 0;
    return p;
}

class DriverTest : public ::testing::Test {
protected:
    // Nothing is drawn until the first ScreenEvent. ASSERT_TRUE here only leaves this helper, not
    // the test.
    void Start(bool japanese = false)
    {
        auto p = Params(japanese);
        ASSERT_TRUE(driver->Init(&host, &p));
        driver->ScreenEvent();
    }
    // Downcasts to the concrete driver to reach members that CLdTransIf lacks.
    ZIDE_ZEVO_LDT& Driver() { return *static_cast<ZIDE_ZEVO_LDT*>(driver.get()); }

    ldthost::TestHost host;
    ldthost::DriverPtr driver{LDT_newZIDE_ZEVO_LDT()};
};

TEST(EntryPoints, DeleteIgnoresNullAndInterfaceAnswersFixedValues)
{
    LDT_deleteZIDE_ZEVO_LDT(nullptr);
    CLdTransIf* d = LDT_newZIDE_ZEVO_LDT();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetIfVersion(), 0u);
    for (int code : {0, 1, 0x7F, 0xFF}) {
        uint8_t data[4] = {};
        // Each control code tried answers 0xFFFFFFFF, whatever the code.
        EXPECT_EQ(d->LdTransControl(static_cast<uint8_t>(code), data, 1, 2, 3), 0xFFFFFFFFu) << code;
    }
    LDT_deleteZIDE_ZEVO_LDT(d);
}

TEST_F(DriverTest, InitReadsTheDriverNameAndShowsTheMenu)
{
    Start();
    // The name setting is read from a section built from the driver and node numbers, with room
    // for 40.
    EXPECT_EQ(host.settingSection, u"Driver3@Node5");
    EXPECT_EQ(host.settingKey, u"Name");
    EXPECT_EQ(host.settingSize, 40u);
    ASSERT_NE(host.textAt(10, 26), nullptr);
    EXPECT_EQ(host.textAt(10, 26)->text, "PLC1");

    EXPECT_EQ(Driver().CurrentScreen(), LDT_SCREEN_MENU);
    ASSERT_NE(host.textAt(10, 46), nullptr);
    EXPECT_EQ(host.textAt(10, 46)->text, "MENU");
    // Three entries: no NEXT, the version ends at x 307.
    ASSERT_NE(host.textAt(307 - 8 * 8, 46), nullptr);
    EXPECT_EQ(host.textAt(307 - 8 * 8, 46)->text, "V1.00.00");
    EXPECT_FALSE(host.shows("NEXT"));
    EXPECT_EQ(host.area(1, LDT_ID_NEXT), nullptr);
    for (const char* name : {"Load[->CPU]", "Dump[CPU->]", "Status", "Back to Driver Select", "Close"})
        EXPECT_TRUE(host.shows(name)) << name;
    for (int id : {1, 2, 3, 4, 5})
        EXPECT_NE(host.area(1, static_cast<uint16_t>(id)), nullptr) << id;
    // Entry area 5 on list 1 spans y 156 to 186.
    const OFFTCHINFO* row2 = host.areaRect(1, 5);
    ASSERT_NE(row2, nullptr);
    EXPECT_EQ(row2->top, 156);
    EXPECT_EQ(row2->bottom, 186);
}

TEST_F(DriverTest, VersionCheckBoundary)
{
    struct Case {
        uint32_t version;
        bool accepted;
    };
    for (Case c : {Case{0x010BFFFF, false}, Case{0x010C0000, true}, Case{0x00000000, false},
                   Case{0xFFFFFFFF, true}, Case{0x02000000, true}}) {
        // 0x010C0000 is the lowest version accepted, and 0xFFFFFFFF passes while 0 fails, so
        // versions compare as unsigned values.
        EXPECT_EQ(Driver().CheckDriverVersion(c.version), c.accepted) << std::hex << c.version;
    }
}

TEST_F(DriverTest, OldDriverGetsTheFourLineRefusalInBothLanguages)
{
    struct Case {
        bool japanese;
        const char* lines[4];
        const char* back;
    };
    const Case cases[] = {
        {false,
         {"Selected driver does not support", "Transfer Device/PLC Data.", "Please transfer more than driver",
          "version V1.12.00."},
         "Back to Driver Select"},
        {true,
         {"選択したドライバは接続機器データ", "転送をサポートしていません。", "ドライババージョンV1.12.00以上を",
          "転送してください。"},
         "ドライバ選択へ戻る"},
    };
    for (const Case& c : cases) {
        ldthost::TestHost h;
        // Each case reports a version one below the accepted floor.
        h.driverVersion = 0x010BFFFF;
        ldthost::DriverPtr d{LDT_newZIDE_ZEVO_LDT()};
        auto p = Params(c.japanese);
        d->Init(&h, &p);
        d->ScreenEvent();
        // The third line sits 32 pixels below the second, leaving an empty line between the two
        // sentences.
        const int ys[4] = {70, 86, 118, 134};
        for (int i = 0; i < 4; ++i) {
            ASSERT_NE(h.textAt(30, ys[i]), nullptr) << i;
            EXPECT_EQ(h.textAt(30, ys[i])->text, c.lines[i]);
        }
        EXPECT_FALSE(h.shows("MENU"));
        EXPECT_EQ(h.area(1, 3), nullptr);
        EXPECT_TRUE(h.shows(c.back));
        EXPECT_NE(h.area(1, LDT_ID_BACK), nullptr);
        d->Shutdown();
    }
}

TEST_F(DriverTest, MenuNamesInBothLanguages)
{
    Start();
    char16_t name[32];
    const char16_t* english[] = {u"Load[->CPU]", u"Dump[CPU->]", u"Status"};
    for (uint16_t i = 0; i < 3; ++i) {
        // GetMenuName returns the length written, matching LdtStrLen16 of the expected name.
        EXPECT_EQ(Driver().GetMenuName(i, name, 32), LdtStrLen16(english[i]));
        EXPECT_EQ(std::u16string(name), english[i]);
    }
    name[0] = u'x';
    // An index past the three entries returns 0 and still writes an empty string.
    EXPECT_EQ(Driver().GetMenuName(3, name, 32), 0);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(Driver().GetMenuCount(), 3);

    ldthost::TestHost h;
    ldthost::DriverPtr d{LDT_newZIDE_ZEVO_LDT()};
    auto p = Params(true);
    d->Init(&h, &p);
    d->ScreenEvent();
    for (const char* n : {"ロード[->CPU]", "ダンプ[CPU->]", "ステータス情報", "閉じる"})
        EXPECT_TRUE(h.shows(n)) << n;
}

// Only bit 1 of the flags picks the language, for texts and native names alike.
TEST(Language, OnlyBitOneOfTheFlagsCounts)
{
    struct Case {
        uint8_t flags;
        const char* close;
        std::string native;  // "ダ" and "é" in the language's encoding
    };
    const Case cases[] = {
        {0x00, "Close", "?\xE9"},
        {0xFD, "Close", "?\xE9"},
        {0x02, "閉じる", "\x83_?"},
        {0xFF, "閉じる", "\x83_?"},
    };
    for (const Case& c : cases) {
        ldthost::TestHost h;
        ldthost::DriverPtr d{LDT_newZIDE_ZEVO_LDT()};
        auto p = Params();
        p.flags = c.flags;
        d->Init(&h, &p);
        d->ScreenEvent();
        EXPECT_TRUE(h.shows(c.close)) << int(c.flags);
        auto& drv = *static_cast<ZIDE_ZEVO_LDT*>(d.get());
        char native[8] = {};
        drv.TextToNative(u"ダé", native, sizeof native);
        EXPECT_EQ(std::string(native), c.native) << int(c.flags);
        char16_t back[8] = {};
        drv.NativeToText(native, back, 8);
        // Converting back gives 'ダ' only in Japanese, because the English conversion had already
        // turned it into '?'.
        EXPECT_EQ(back[0], c.flags & 2 ? u'ダ' : u'?');
        d->Shutdown();
    }
}

TEST_F(DriverTest, TouchingAnEntryOpensTheDriverScreenAndMenuReturns)
{
    Start();
    // Area 4 is the dump entry, so the selected menu index becomes 1.
    ASSERT_TRUE(host.touch(*driver, 1, 4));  // second row: dump
    EXPECT_EQ(Driver().SelectedMenu(), 1);
    driver->ScreenEvent();
    EXPECT_EQ(Driver().CurrentScreen(), LDT_SCREEN_DRIVER);
    ASSERT_NE(host.textAt(10, 46), nullptr);
    EXPECT_EQ(host.textAt(10, 46)->text, "Dump[CPU->]");
    EXPECT_EQ(host.textAt(280, 41)->text, "MENU");
    EXPECT_NE(host.area(1, LDT_ID_MENU), nullptr);
    // The menu's areas are gone while the driver screen is shown.
    for (int id : {1, 2, 3, 4, 5, 6})
        EXPECT_EQ(host.area(1, static_cast<uint16_t>(id)), nullptr) << id;

    // Touching MENU goes back to the menu screen and unregisters the MENU area.
    ASSERT_TRUE(host.touch(*driver, 1, LDT_ID_MENU));
    driver->ScreenEvent();
    EXPECT_EQ(Driver().CurrentScreen(), LDT_SCREEN_MENU);
    EXPECT_EQ(host.area(1, LDT_ID_MENU), nullptr);
    EXPECT_EQ(host.textAt(10, 46)->text, "MENU");
    EXPECT_TRUE(host.shows("Status"));
}

TEST_F(DriverTest, BackAndCloseGoToTheRuntime)
{
    Start();
    host.touch(*driver, 1, LDT_ID_BACK);
    host.touch(*driver, 1, LDT_ID_CLOSE);
    // Back and close each reach the runtime once, on the touch alone, with no ScreenEvent needed.
    EXPECT_EQ(host.backToSelect, 1);
    EXPECT_EQ(host.closeLadder, 1);
}

TEST_F(DriverTest, TouchesWithoutRegistrationOrOnEmptyListsAreIgnored)
{
    Start();
    driver->TouchEvent(nullptr);
    tag_ST_LTM_EVENT_INFO stale{1, 3, 0, 1, 1, 0, 0};  // never registered
    driver->TouchEvent(&stale);
    tag_ST_LTM_EVENT_INFO other{3, 0, 0, 1, 1, 1, 0};
    // Neither event matches a registered area, so like the null event they change nothing.
    driver->TouchEvent(&other);
    driver->ScreenEvent();
    EXPECT_EQ(Driver().CurrentScreen(), LDT_SCREEN_MENU);
}

TEST_F(DriverTest, ChangeScreenToTwoOrToTheSameScreenDoesNothing)
{
    Start();
    const std::size_t fills = host.fills.size();
    // Changing to screen 2 or to the current screen draws nothing, so no fill is recorded and the
    // menu areas stay.
    Driver().ChangeScreen(2);
    Driver().ChangeScreen(LDT_SCREEN_MENU);
    EXPECT_EQ(host.fills.size(), fills);
    EXPECT_EQ(Driver().CurrentScreen(), LDT_SCREEN_MENU);
    EXPECT_NE(host.area(1, 3), nullptr);
}

TEST(ErrorClassification, OnlyTheLowByteCounts)
{
    struct Case {
        uint32_t code;
        bool timeout, connection;
    };
    // Only the low byte counts: 0x145 is a time-out by its low byte 0x45, 0x2001 is a connection
    // error like 0x001, and 0x100, whose low byte is 0, is neither.
    const Case cases[] = {
        {0x000, false, false}, {0x145, true, false},  {0x043, true, false},  {0x044, true, false},
        {0x04A, true, false},  {0x046, false, true},  {0x001, false, true},  {0x00D, false, true},
        {0x00E, false, false}, {0x041, false, true},  {0x042, false, true},  {0x047, false, true},
        {0x051, false, true},  {0x053, false, true},  {0x054, false, false}, {0x100, false, false},
        {0x2001, false, true}, {0x48, false, false},
    };
    ldthost::DriverPtr d{LDT_newZIDE_ZEVO_LDT()};
    auto& drv = *static_cast<ZIDE_ZEVO_LDT*>(d.get());
    for (const Case& c : cases) {
        EXPECT_EQ(drv.IsTimedoutError(c.code), c.timeout) << std::hex << c.code;
        EXPECT_EQ(drv.IsConnectionError(c.code), c.connection) << std::hex << c.code;
    }
}

TEST_F(DriverTest, FailedBufferAllocationIsReportedAndNothingIsSent)
{
    // Allocation is made to fail, so Init gets no transfer buffer.
    host.failAllocation = 1;
    Start();
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "LadderTrans/Drivers/ZOR_ZEVO/src/ZOR_ZEVO_LDT:56:Memory allocate error!");
    EXPECT_FALSE(Driver().HasTransferBuffer());
    EXPECT_FALSE(Driver().Transmit(1, 1));
    EXPECT_EQ(host.requests.size(), 0u);

    host.touch(*driver, 1, 3);
    driver->ScreenEvent();
    // The screen still switches, but no screen object exists and the error text is drawn in its
    // place.
    EXPECT_EQ(Driver().CurrentScreen(), LDT_SCREEN_DRIVER);
    EXPECT_EQ(Driver().Screen(), nullptr);
    EXPECT_TRUE(host.shows("Memory allocate error!"));
    EXPECT_TRUE(driver->Shutdown());
}

TEST_F(DriverTest, TransmitPreparesTheRecordAndTheBuffer)
{
    Start();
    ASSERT_TRUE(Driver().HasTransferBuffer());
    auto buf = Driver().TransferBuffer();
    // A stale reply length and host result are set so that Transmit is seen to reset them.
    buf.setReplyLength(99);
    auto& req = Driver().Request();
    req.hostResult = 0x45;
    ASSERT_TRUE(Driver().Transmit(2, 7));
    EXPECT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(req.buffer, buf.data());
    EXPECT_EQ(buf.replyLength(), 0);
    EXPECT_EQ(req.hostResult, 0u);
    // Transmit marks the request as outstanding with no reply yet, and records which screen kind
    // and step sent it; the readiness checks read these fields.
    EXPECT_EQ(req.pending, 1);
    EXPECT_EQ(req.replyArrived.load(), 0);
    EXPECT_EQ(req.screenKind, 2);
    EXPECT_EQ(req.step, 7);
    EXPECT_FALSE(Driver().IsReadyToTransmit());
    EXPECT_TRUE(driver->Shutdown());
    EXPECT_TRUE(host.liveBlocks() == 0u);
}

// Readiness by who sent the request and whether its reply is in, with the dump
// screen (menu entry 1) shown.
TEST_F(DriverTest, ReadinessDropsRepliesMeantForAnotherScreen)
{
    Start();
    host.touch(*driver, 1, 4);
    driver->ScreenEvent();
    ASSERT_EQ(Driver().SelectedMenu(), 1);

    struct Case {
        uint8_t pending, arrived;
        uint16_t kind, step;
        bool readyTransmit, readyProcess, clearedAfter;
    };
    // Kind 1 at step 3 is this dump screen's request. Kind 0 at step 0 is a status poll, whose
    // reply any screen may take. Kind 0 at another step belongs to another screen.
    const Case cases[] = {
        {0, 0, 1, 3, true, false, false},  // nothing outstanding
        {1, 0, 1, 3, false, false, false},  // waiting for our reply
        {1, 1, 1, 3, false, true, false},   // our reply is in
        {1, 1, 0, 0, true, true, false},    // a status poll's reply is taken by whoever polls
        {1, 0, 0, 4, false, false, false},  // another screen's request still out
        {1, 1, 0, 4, true, false, true},    // another screen's reply: dropped
    };
    auto& req = Driver().Request();
    for (const Case& c : cases) {
        req.pending = c.pending;
        req.replyArrived = c.arrived;
        req.screenKind = c.kind;
        req.step = c.step;
        // IsReadyToTransmit runs before IsReadyToProcessReply. In the last case, the two calls
        // together drop the other screen's reply and leave nothing pending.
        EXPECT_EQ(Driver().IsReadyToTransmit(), c.readyTransmit) << int(c.kind) << "/" << c.step;
        EXPECT_EQ(Driver().IsReadyToProcessReply(), c.readyProcess) << int(c.kind) << "/" << c.step;
        if (c.clearedAfter) {
            EXPECT_EQ(req.pending, 0);
            EXPECT_EQ(req.replyArrived.load(), 0);
        }
    }
}

TEST_F(DriverTest, OpeningAScreenDiscardsALateReply)
{
    Start();
    host.touch(*driver, 1, 3);  // load
    driver->ScreenEvent();
    auto& req = Driver().Request();
    req.pending = 1;
    req.replyArrived = 1;
    // Kind 0 at step 2 is not a status poll, so when load is reopened its reply counts as stale.
    req.screenKind = 0;
    req.step = 2;
    host.touch(*driver, 1, LDT_ID_MENU);
    driver->ScreenEvent();
    const std::size_t sent = host.requests.size();
    host.touch(*driver, 1, 3);  // load again: same kind, but the reply is stale
    driver->ScreenEvent();
    // Dropped unread; the new screen starts with its own status poll.
    EXPECT_EQ(req.replyArrived.load(), 0);
    EXPECT_EQ(req.pending, 1);
    EXPECT_EQ(req.step, 0);
    EXPECT_EQ(host.requests.size(), sent + 1);
    ASSERT_NE(Driver().Screen(), nullptr);
    EXPECT_FALSE(Driver().Screen()->IsCpuKnown());
}

TEST_F(DriverTest, ShutdownFreesEverythingTheModuleAllocated)
{
    Start();
    // An open input dialog registers areas of its own, which Shutdown must remove along with every
    // host block.
    Driver().InputDialog(u"T", u"ab", 10, nullptr, false, false, false);
    ASSERT_TRUE(Driver().IsInputDlgOpen());
    EXPECT_TRUE(driver->Shutdown());
    EXPECT_TRUE(host.liveBlocks() == 0u);
    // Areas on list 2 belong to the input dialog, and none may stay registered after Shutdown.
    for (const auto& a : host.areas)
        EXPECT_NE(a.event->list, 2) << "runtime still holds a freed input dialog area";
}

}  // namespace
