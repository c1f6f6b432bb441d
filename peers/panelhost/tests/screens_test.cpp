// The module hosted by the stand-in: screens compared with reference images,
// and scripts run by the panelhost program.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "ZOR_ZEVO_LDT.h"
#include "fake_controller.h"
#include "panel_host.hpp"
#include "script_support.h"

namespace fs = std::filesystem;
using namespace panelhost;
using namespace scripts;

namespace {

// Each test builds its own PanelHost through Start. TearDown detaches whatever host is left, so
// the module is shut down even when an assertion ends the test early.
class HostedModule : public ::testing::Test {
protected:
    // Makes sure the Qt application exists before the host is built. It replaces any settings path
    // in `options` with the module tests' drivers.ini, attaches a freshly created driver with its
    // matching delete function, and ticks once, so a test starts from the first drawn screen.
    void Start(HostOptions options)
    {
        App();
        options.settings = kModuleTests / "scripts" / "drivers.ini";
        host = std::make_unique<PanelHost>(options);
        std::string error;
        // A fatal failure here returns from Start only; the error text from prepare is shown with
        // it.
        ASSERT_TRUE(host->prepare(&error)) << error;
        module = LDT_newZIDE_ZEVO_LDT();
        host->attach(module, LDT_deleteZIDE_ZEVO_LDT);
        host->tick();
    }
    // `host` is null when a test failed before Start built one.
    void TearDown() override
    {
        if (host)
            host->detach();
    }
    std::unique_ptr<PanelHost> host;
    CLdTransIf* module = nullptr;
};

TEST_F(HostedModule, MenuScreensInBothLanguages)
{
    Start({});
    EXPECT_TRUE(host->shows("MENU"));
    EXPECT_TRUE(host->shows("V1.00.00"));
    ExpectScreen(host->screen(), "menu");

    // Detaching before Start replaces `host` shuts the English module down before the Japanese
    // host and its module are created.
    host->detach();
    HostOptions ja;
    ja.japanese = true;
    Start(ja);
    EXPECT_TRUE(host->shows("ダンプ[CPU->]"));
    ExpectScreen(host->screen(), "menu_ja");
}

TEST_F(HostedModule, InputDialogTakesTouchesOnItsKeys)
{
    Start({});
    auto* driver = static_cast<ZIDE_ZEVO_LDT*>(module);
    // Opens the dialog directly on the driver with "DUMP01" as its starting text; the tick that
    // follows draws it.
    driver->InputDialog(u"Folder Name", u"DUMP01", 8, nullptr, false, false, false);
    ASSERT_TRUE(driver->IsInputDlgOpen());
    host->tick();
    EXPECT_TRUE(host->shows("Folder Name"));
    EXPECT_FALSE(host->shows("Back to Driver Select"));  // under the dialog
    // The dialog sits at (4, 18): CAPS, then key 1 of the lower-case page.
    EXPECT_TRUE(host->touch(4 + 30, 18 + 170));
    // After CAPS, this key appends "a" to the starting text, which gives "DUMP01a".
    EXPECT_TRUE(host->touch(4 + 50, 18 + 70));
    EXPECT_TRUE(host->shows("DUMP01a"));
    ExpectScreen(host->screen(), "input_dialog");

    EXPECT_TRUE(host->touch(4 + 290, 18 + 140));  // ENT
    // ENT closes the dialog, and the driver screen beneath shows again.
    EXPECT_FALSE(driver->IsInputDlgOpen());
    EXPECT_TRUE(host->shows("Back to Driver Select"));
}

// A request handed to the runtime comes back as a reply in the transfer
// buffer, with the result stored before "reply arrived".
TEST_F(HostedModule, RequestsTravelToTheControllerAndBack)
{
    // The host's controller endpoint points at the echo controller's own loopback port.
    FakeController plc(FakeController::Echo);
    HostOptions options;
    options.plc = Endpoint{"127.0.0.1", plc.port()};
    Start(options);
    auto* driver = static_cast<ZIDE_ZEVO_LDT*>(module);
    LdtTransferBuffer buffer = driver->TransferBuffer();
    // Bytes 0 and 2 are marked so they can be found in the echo. The reply length is preset to
    // 1234, so the check below proves the runtime overwrote it.
    buffer.request()[0] = 0x20;
    buffer.request()[2] = 7;
    buffer.setRequestLength(16);
    buffer.setReplyLength(1234);
    ASSERT_TRUE(driver->Transmit(2, 0));
    // Waits at most 300 × 10 ms = 3 s for the flag before the result and the buffer are read.
    for (int i = 0; i < 300 && !driver->Request().replyArrived.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(driver->Request().replyArrived.load());
    EXPECT_EQ(driver->Request().hostResult, 0u);
    // The reply holds 17 bytes: the 16 sent, with bytes 0 and 2 back in place, plus one more
    // checked at index 16.
    ASSERT_EQ(buffer.replyLength(), 17);
    EXPECT_EQ(buffer.reply()[0], 0x20);
    EXPECT_EQ(buffer.reply()[2], 7);
    EXPECT_EQ(buffer.reply()[16], 0xAA);
}

TEST_F(HostedModule, WithoutAControllerTheResultIsAConnectionError)
{
    // Default options name no controller, so the exchange must end in a connection error.
    Start({});
    auto* driver = static_cast<ZIDE_ZEVO_LDT*>(module);
    driver->TransferBuffer().setRequestLength(16);
    ASSERT_TRUE(driver->Transmit(2, 0));
    for (int i = 0; i < 300 && !driver->Request().replyArrived.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(driver->Request().replyArrived.load());
    EXPECT_TRUE(driver->IsConnectionError(driver->Request().hostResult));
    // A failed exchange leaves the reply length at 0.
    EXPECT_EQ(driver->TransferBuffer().replyLength(), 0);
}

// A module whose touch records are reused as soon as it shuts down.
class ShortLivedRecords final : public CLdTransIf {
public:
    // Holds pointers to records the caller owns; the test's stack variables outlive the module.
    ShortLivedRecords(OFFTCHINFO* rect, tag_ST_LTM_EVENT_INFO* event) : rect_(rect), event_(event) {}
    bool Init(CLdTransMgrIf* manager, const tag_LT_ST_INIT_PARAM*) override
    {
        // Registering during Init hands the host these two records for the touch area.
        manager->AddTouchArea(rect_, event_);
        return true;
    }
    bool Shutdown() override
    {
        event_->registered = 0x5A;  // the memory now holds something else
        return true;
    }
    void ScreenEvent() override {}
    void TouchEvent(tag_ST_LTM_EVENT_INFO*) override {}
    uint32_t GetIfVersion() override { return 0; }
    uint32_t LdTransControl(uint8_t, uint8_t*, ...) override { return 0; }
    uint32_t LdTransControl_va(uint8_t, uint8_t*, va_list) override { return 0; }

private:
    OFFTCHINFO* rect_;
    tag_ST_LTM_EVENT_INFO* event_;
};

// Attach runs Init, which registers the full-screen area (0, 0)-(319, 239). After detach, Shutdown
// writes 0x5A into the record, and that value must still be there. The touch at (5, 5), inside the
// area, must no longer be taken.
TEST(HostDetach, WritesNoTouchRecordAfterShutdown)
{
    App();
    OFFTCHINFO rect{0, 0, 319, 239, {}};
    tag_ST_LTM_EVENT_INFO event{1, 1, 0, 1, 1, 0, 0};
    ShortLivedRecords module(&rect, &event);
    PanelHost host({});
    // No delete function is given, because the module lives on the stack.
    host.attach(&module, nullptr);
    EXPECT_EQ(event.registered, 1);
    host.detach();
    EXPECT_EQ(event.registered, 0x5A);
    EXPECT_FALSE(host.touch(5, 5));
}

using Scripts = ScriptTest;

// Runs the script in a separate panelhost process, which saves menu.png into `shots`. That file is
// checked against the same reference the hosted test uses, and exit code 0 means the script's own
// expectations held.
TEST_F(Scripts, MenuAndDriverScreensInBothLanguages)
{
    EXPECT_EQ(RunScript("menu.phs", {}, shots, output), 0) << output;
    QImage shot;
    ASSERT_TRUE(shot.load(QString::fromStdString((shots / "menu.png").string())));
    ExpectScreen(shot, "menu");
    EXPECT_EQ(RunScript("menu_ja.phs", Options("--japanese"), shots, output), 0) << output;
}

TEST_F(Scripts, OldDriverIsRefused)
{
    // The script itself expects the refusal, so the test needs only exit code 0.
    EXPECT_EQ(RunScript("old_driver.phs", Options("--driver-version 010BFFFF"), shots, output), 0) << output;
}

TEST_F(Scripts, FailedBufferAllocationIsReportedAndShown)
{
    EXPECT_EQ(RunScript("no_buffer.phs", Options("--fail-alloc 1"), shots, output), 0) << output;
    EXPECT_NE(output.find("[system error] LadderTrans/Drivers/ZOR_ZEVO/src/ZOR_ZEVO_LDT(56): Memory allocate error!"),
              std::string::npos)
        << output;
}

TEST_F(Scripts, AFailedExpectationEndsTheRunNamingIt)
{
    // The menu script run against the refused driver must exit with 1. Its output names the script
    // line and the expectation that failed.
    EXPECT_EQ(RunScript("menu.phs", Options("--driver-version 010BFFFF"), shots, output), 1);
    EXPECT_NE(output.find("line 3: expect \"MENU\""), std::string::npos) << output;
}

}  // namespace
