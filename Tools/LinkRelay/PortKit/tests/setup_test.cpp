// portkit-setup end to end: the real library, bussetup and vcpbus on a
// private machine root, boxes on the console.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes.hpp"
#include "linkrelay/single_instance.hpp"
#include "program.hpp"
#include "vcpbus_testing.hpp"
#include "vexa/named_mutex.hpp"
#include "vexa/serial.hpp"

namespace portkit::test {
namespace {

namespace fs = std::filesystem;
// VEXA_BIN_DIR is a compile-time path to the built portkit-setup, its library and the companion
// programs.
const fs::path kBin = VEXA_BIN_DIR;

// Every test runs the real program against the fixture's private machine root in root_, with
// console boxes.
class Setup : public vcpbus::testing::BusFixture {
protected:
    void SetUp() override
    {
        BusFixture::SetUp();
        setenv("VEXA_UI", "console", 1);
        // Cleared so that a value set outside the tests, or by an earlier test, cannot change the
        // language, system version, answers or device arrival timing.
        for (const char* v : {"VEXA_ANSWERS", "VEXA_OS_VERSION", "VEXA_VCPBUS_ARRIVAL_MS", "VEXA_VCPBUS", "LANG",
                              "LC_ALL", "LC_MESSAGES"})
            unsetenv(v);
    }
    // The answers go through VEXA_ANSWERS, comma-separated and taken one per box in order.
    // stdout.txt and stderr.txt are written into root_.
    Outcome setup(const std::vector<std::string>& args, const char* answers = "",
                  const std::optional<std::string>& interrupt_at = {})
    {
        setenv("VEXA_ANSWERS", answers, 1);
        return run_program(kBin / "portkit-setup", args, root_, interrupt_at);
    }
    // For calls that must succeed: any exit but 0 fails with stderr attached, and the export's
    // last stdout line is returned.
    std::string result(const std::vector<std::string>& args, const char* answers = "")
    {
        const Outcome o = setup(args, answers);
        EXPECT_EQ(o.exit, 0) << o.err;
        return o.result();
    }
    // The package as an install leaves it, without the installer: services and two live pairs.
    void package_by_hand()
    {
        // Registers the three services with Type 1 and starts the bus with two pairs.
        auto reg = vexa::reg::open_machine_registry();
        for (const char* s : {"vcpbus", "vcpudrv", "vcpgdrv"})
            reg->set_dword(std::string("SYSTEM\\CurrentControlSet\\Services\\") + s, "Type", 1);
        start_bus(2, true);
    }
};

// The positions of the progress window, as its lines on stderr say them.
std::vector<std::string> progress(const std::string& err)
{
    // Keeps only caption-prefixed lines whose remainder starts with digits followed by "% " within
    // the first three characters. For example, "[Pass-Through Configuration Tool] 40% Now
    // installing…" yields "40% Now installing…", while box texts under the same caption are
    // dropped.
    std::vector<std::string> out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        const std::string head = "[Pass-Through Configuration Tool] ";
        if (line.rfind(head, 0) != 0) continue;
        const std::string rest = line.substr(head.size());
        const std::size_t pct = rest.find("% ");
        if (pct != std::string::npos && pct <= 3 && rest.find_first_not_of("0123456789") == pct) out.push_back(rest);
    }
    return out;
}

// Whether bytes written to one port come out of the other within a second.
bool carries(unsigned from, unsigned to)
{
    // Opens both ports, writes a tagged message on one and reads from the other until the whole
    // message has arrived or a second has passed. A failed open, write or read gives false.
    auto a = vexa::serial::system_ports().open(from);
    auto b = vexa::serial::system_ports().open(to);
    if (!a || !b) return false;
    const vexa::serial::Timeouts t{0, 0, 50, 0, 1000};
    a->set_timeouts(t);
    b->set_timeouts(t);
    const std::string msg = "hello " + std::to_string(from);
    std::size_t put = 0;
    if (!a->write(vexa::ByteSpan(reinterpret_cast<const std::byte*>(msg.data()), msg.size()), put)) return false;
    std::string got;
    std::byte buf[64];
    const uint32_t start = vexa::tick_ms();
    while (got.size() < msg.size() && !vexa::ticks_elapsed(start, vexa::tick_ms(), 1000)) {
        std::size_t n = 0;
        if (!b->read(vexa::MutableByteSpan(buf, sizeof buf), n)) return false;
        got.append(reinterpret_cast<const char*>(buf), n);
    }
    return got == msg;
}

// Malformed calls exit 2 with usage on stderr: no export, a misspelled export, a non-number,
// 2147483648 (one past INT_MAX) and an extra argument. --help exits 0 with usage on stdout.
TEST_F(Setup, CommandLine)
{
    struct Case {
        std::vector<std::string> args;
        int exit;
    };
    const Case cases[] = {
        {{}, 2},
        {{"InstallVirtualComm"}, 2},
        {{"InstallVirtualCom", "two"}, 2},
        {{"InstallVirtualCom", "2147483648"}, 2},
        {{"InstallVirtualCom", "1", "dir", "more"}, 2},
        {{"--help"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const Outcome o = setup(c.args);
        EXPECT_EQ(o.exit, c.exit);
        EXPECT_NE((c.exit == 0 ? o.out : o.err).find("usage: portkit-setup EXPORT [INT] [TEXT]"), std::string::npos);
    }
}

TEST_F(Setup, InstallTwoPairsShowsEveryStepAndTheRestartJoinsThem)
{
    setenv("VEXA_VCPBUS_ARRIVAL_MS", "600", 1);  // wide enough that a loaded machine still sees each arrival
    const Outcome o = setup({"InstallVirtualCom", "2", kBin.string()}, "ok");
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(o.result(), "0");
    EXPECT_NE(o.err.find("[Pass-Through Configuration Tool] The Virtual COM Bus Driver and Virtual COM Port Driver will "
                         "be installed."),
              std::string::npos);
    EXPECT_NE(o.err.find("The Wizzard will be displayed 4 times."), std::string::npos);
    const std::string ports = " Now installing the Virtual COM Port Driver(s).";
    // Five steps after the start: the bus first, then the port positions, moving by 20%.
    EXPECT_EQ(progress(o.err), (std::vector<std::string>{"0% Now installing the Virtual COM Bus Driver.", "20%" + ports,
                                                         "40%" + ports, "60%" + ports, "80%" + ports,
                                                         "100%" + ports}));
    unsetenv("VEXA_VCPBUS_ARRIVAL_MS");
    EXPECT_EQ(result({"IsVirtualComInstalled"}), "3");
    EXPECT_EQ(result({"GetInstallVirtualComCount"}), "-2");

    // Paired by position; the bus carries them once restarted.
    auto reg = vexa::reg::open_machine_registry();
    EXPECT_EQ(target_of(*reg, true, "0"), "COM2");
    EXPECT_EQ(target_of(*reg, false, "1"), "COM3");
    // Before the restart the new pairs do not carry data. After RebootMachine, answered yes, both
    // pairs carry in the directions tested.
    EXPECT_FALSE(carries(1, 2));
    const Outcome restart = setup({"RebootMachine", "1"}, "yes");
    EXPECT_EQ(restart.result(), "0");
    EXPECT_NE(restart.err.find("[Pass-Through Configuration Tool] The computer will be reset. Is it ok?"),
              std::string::npos);
    EXPECT_TRUE(carries(1, 2));
    EXPECT_TRUE(carries(4, 3));

    EXPECT_EQ(result({"UninstallVirtualCom", "1"}), "0");
    EXPECT_EQ(result({"IsVirtualComInstalled"}), "0");
    EXPECT_EQ(vcpbus::testing::run_bus("status"), 3);  // removing the bus device stopped it
}

TEST_F(Setup, AbortDuringThePollingRemovesThePackageAndAsksForTheRestart)
{
    setenv("VEXA_VCPBUS_ARRIVAL_MS", "1500", 1);  // far more than the harness needs to react
    // SIGINT is sent once stderr shows "20%", after the bus step, and it acts as the Abort button.
    // The answers cover the notice, the abort question and the restart question.
    const Outcome o = setup({"InstallVirtualCom", "2", kBin.string()}, "ok,ok,yes", std::string("20%"));
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(o.result(), "-1");
    EXPECT_NE(o.err.find("] When the Wizzard is displayed do not cancel the operation."), std::string::npos);
    // Cutting from the first space removes the percentage, leaving only the status text of the
    // last progress line.
    EXPECT_EQ(progress(o.err).back().substr(progress(o.err).back().find(' ')), " Now aborting.");
    EXPECT_NE(o.err.find("] The computer will be reset. Is it ok?"), std::string::npos);
    unsetenv("VEXA_VCPBUS_ARRIVAL_MS");
    EXPECT_EQ(result({"IsVirtualComInstalled"}), "0");
    // The restart after a removal leaves the bus down.
    EXPECT_EQ(vcpbus::testing::run_bus("status"), 3);
}

TEST_F(Setup, SystemVersions)
{
    setenv("VEXA_OS_VERSION", "4.90", 1);
    // Version 4.90 gives result 2 and writes nothing to stderr.
    Outcome o = setup({"InstallVirtualCom", "1", kBin.string()});
    EXPECT_EQ(o.result(), "2");
    EXPECT_EQ(o.err, "");

    // Minor version 0: no notice, no Abort button (Ctrl-C is no Abort then).
    setenv("VEXA_OS_VERSION", "5.0", 1);
    o = setup({"InstallVirtualCom", "1", kBin.string()});
    EXPECT_EQ(o.result(), "0");
    EXPECT_EQ(o.err.find("will be installed"), std::string::npos);
    EXPECT_EQ(progress(o.err).back(), "100% Now installing the Virtual COM Port Driver(s).");
}

TEST_F(Setup, RemovalListsTheRelayToolAndTheOpenUserSidePorts)
{
    package_by_hand();
    vexa::NamedMutex relay_tool;
    // Holding the relay tool's mutex and opening COM2 and COM3 makes the package look in use.
    ASSERT_EQ(relay_tool.create(linkrelay::kMutexName), vexa::MutexStatus::created);
    auto panel = vexa::serial::system_ports().open(2);
    auto user = vexa::serial::system_ports().open(3);
    ASSERT_TRUE(panel && user);

    // The answers are ok, retry, abort, ok. The list names COM3, the user side, but never COM2,
    // and the package stays installed.
    const Outcome o = setup({"UninstallVirtualCom", "1"}, "ok,retry,abort,ok");
    EXPECT_EQ(o.result(), "-1");
    const std::string list = "\n  Zentor Pass-Through Configuration Tool\n  COM3\nTerminate the application(s) and "
                             "retry the un-installation. (retry, abort)\n";
    std::size_t first = o.err.find(list);
    ASSERT_NE(first, std::string::npos) << o.err;
    // Searching again from just past the first match finds the second listing.
    EXPECT_NE(o.err.find(list, first + 1), std::string::npos);  // asked again after Retry
    EXPECT_NE(o.err.find("[Pass-Through Configuration Tool] There is an application(s) or COM port in use."),
              std::string::npos);
    EXPECT_NE(o.err.find("[Pass-Through Configuration Tool] Cancel un-installation."), std::string::npos);
    EXPECT_EQ(o.err.find("COM2"), std::string::npos);
    EXPECT_EQ(result({"IsVirtualComInstalled"}), "3");
}

TEST_F(Setup, RemovalQuestionInJapanese)
{
    package_by_hand();
    // LANG selects Japanese. "no" cancels with Japanese texts, and a second run answered "yes"
    // removes the package.
    setenv("LANG", "ja_JP.UTF-8", 1);
    const Outcome no = setup({"UninstallVirtualCom", "2"}, "no");
    EXPECT_EQ(no.result(), "-1");
    EXPECT_NE(no.err.find("[パススルー機能設定ツール] 仮想COMドライバがインストールされています。"), std::string::npos);
    EXPECT_NE(no.err.find("[パススルー機能設定ツール] アンインストールを中断します。"), std::string::npos);
    EXPECT_EQ(result({"UninstallVirtualCom", "2"}, "yes"), "0");
    EXPECT_EQ(result({"IsVirtualComInstalled"}), "0");
}

TEST_F(Setup, NoServiceManagerAndNoBussetup)
{
    fs::create_directories(root_ / "registry");
    // The key header is never closed, so the registry cannot be read: IsVirtualComInstalled gives
    // 65535, and the count export prints nothing to stderr and returns -2.
    std::ofstream(root_ / "registry" / "HKLM.reg") << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\broken\n";
    EXPECT_EQ(result({"IsVirtualComInstalled"}), "65535");
    const Outcome o = setup({"GetInstallVirtualComCount"}, "3");
    EXPECT_EQ(o.result(), "-2");
    EXPECT_EQ(o.err, "");
    fs::remove(root_ / "registry" / "HKLM.reg");

    // A copy of the program and its library in a folder of their own: no bussetup beside them.
    const fs::path alone = root_ / "alone";
    fs::create_directories(alone);
    // Only the program and its library are copied. Install shows the notice and then returns 1,
    // and removal returns 1.
    for (const char* f : {"portkit-setup", "libportkit.so"}) fs::copy_file(kBin / f, alone / f);
    setenv("VEXA_ANSWERS", "ok", 1);
    // run_program is called directly, so VEXA_ANSWERS is set by hand here.
    const Outcome install = run_program(alone / "portkit-setup", {"InstallVirtualCom", "1", kBin.string()}, root_);
    EXPECT_EQ(install.result(), "1");
    EXPECT_NE(install.err.find("will be installed"), std::string::npos);  // after the notice
    const Outcome removal = run_program(alone / "portkit-setup", {"UninstallVirtualCom", "0"}, root_);
    EXPECT_EQ(removal.result(), "1");
}

}  // namespace
}  // namespace portkit::test
