// The machine over the platform stand-ins: services, the in-use check with a
// real bus, a port held open and the relay tool's lock held, bussetup and the
// restart as programs, and the console windows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fakes.hpp"
#include "linkrelay/single_instance.hpp"
#include "linux_machine.hpp"
#include "vcpbus_testing.hpp"
#include "vexa/named_mutex.hpp"
#include "vexa/serial.hpp"
#include "windows.hpp"

namespace portkit::test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p)
{
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A program that writes its arguments and working folder into `log`, and
// takes a moment, as a real installer does.
void write_recorder(const fs::path& program, const fs::path& log)
{
    // The log path is single-quoted inside the script, so a path with spaces stays one argument;
    // each run appends one line of the form "args @ folder".
    std::ofstream(program) << "#!/bin/sh\necho \"$* @ $(pwd)\" >> '" << log.string() << "'\nsleep 0.05\n";
    // owner_all replaces the permissions written by ofstream and gives the owner execute rights;
    // without it the machine could not start the script.
    fs::permissions(program, fs::perms::owner_all);
}

// Only "major.minor" made of plain digits that fit is accepted; anything else (null, empty, a
// missing part, a sign, trailing text or overflow) falls back to 6.1.
TEST(PortKitOsVersion, FromTheEnvironmentsText)
{
    struct Case {
        const char* text;
        uint32_t major, minor;
    };
    // "4.10" gives minor 10, so each part is read as a whole number rather than as a single digit.
    const Case cases[] = {{"5.0", 5, 0},  {"4.10", 4, 10}, {"10.0", 10, 0}, {nullptr, 6, 1}, {"", 6, 1},
                          {"5", 6, 1},    {"5.", 6, 1},    {".1", 6, 1},    {"5.1x", 6, 1}, {"-5.0", 6, 1},
                          {"99999999999.1", 6, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        const OsVersion v = parse_os_version(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
    }
}

// Each test gets the bus fixture's root folder with a tools folder beside it, holding a recorder
// named bussetup that logs into root_/bussetup.log.
class MachineTest : public vcpbus::testing::BusFixture {
protected:
    void SetUp() override
    {
        BusFixture::SetUp();
        tools_ = root_ / "tools";
        fs::create_directories(tools_);
        write_recorder(tools_ / "bussetup", root_ / "bussetup.log");
        reg_ = vexa::reg::open_machine_registry();
    }
    // A fresh LinuxMachine over the same registry object and tools folder, so registry changes the
    // test made earlier are seen by each new machine.
    LinuxMachine machine() { return LinuxMachine(*reg_, tools_); }

    fs::path tools_;
    std::unique_ptr<vexa::reg::Registry> reg_;
};

// Only services whose Type is 1 or 2 count: Type 0x10 and a key with no Type value are both left
// out.
TEST_F(MachineTest, DriverServicesFromTheRegistry)
{
    LinuxMachine m = machine();
    EXPECT_EQ(m.driver_services(), std::vector<std::string>{});  // no services key: none
    const std::string svc = "SYSTEM\\CurrentControlSet\\Services\\";
    reg_->set_dword(svc + "vcpbus", "Type", 1);
    reg_->set_dword(svc + "vcpudrv", "Type", 2);
    reg_->set_dword(svc + "Spooler", "Type", 0x10);  // a program, not a driver
    reg_->set_string(svc + "vcpgdrv", "DisplayName", "no type: not a service");
    EXPECT_EQ(m.driver_services(), (std::vector<std::string>{"vcpbus", "vcpudrv"}));

    // A store that does not read is a service manager that does not open.
    std::ofstream(root_ / "registry" / "HKLM.reg", std::ios::app) << "[HKEY_LOCAL_MACHINE\\broken\n";
    // The unreadable store gives nullopt, which stays distinct from the empty list returned above
    // when the services key is missing.
    EXPECT_EQ(m.driver_services(), std::nullopt);
}

// The recorder's sleep makes the run last long enough for run_and_wait to call its pump at least
// once; a missing program makes run_and_wait return false rather than throw.
TEST_F(MachineTest, BussetupBesideTheLibraryStartsWithItsArgumentInItsFolder)
{
    LinuxMachine m = machine();
    ASSERT_EQ(m.find_bussetup(), (tools_ / "bussetup").string());
    int pumped = 0;
    EXPECT_TRUE(m.run_and_wait({*m.find_bussetup(), "2"}, root_.string(), [&] { ++pumped; }));
    EXPECT_EQ(read_file(root_ / "bussetup.log"), "2 @ " + root_.string() + "\n");
    EXPECT_GT(pumped, 0);
    EXPECT_FALSE(m.run_and_wait({(tools_ / "absent").string()}, {}, [] {}));
    fs::remove(tools_ / "bussetup");
    EXPECT_EQ(m.find_bussetup(), std::nullopt);
}

// The recorder named vcpbus logs each restart's argument, and the environment variable is cleared
// so its outer value does not take part in the test.
TEST_F(MachineTest, RestartBringsTheBusBackOnlyWhenItsDriverIsInstalled)
{
    write_recorder(tools_ / "vcpbus", root_ / "vcpbus.log");
    unsetenv("VEXA_VCPBUS");
    LinuxMachine m = machine();
    // With no vcpbus service in the registry, the restart logs "stop"; once the Type 1 key exists,
    // the next restart logs "restart".
    m.restart([] {});
    reg_->set_dword("SYSTEM\\CurrentControlSet\\Services\\vcpbus", "Type", 1);
    m.restart([] {});
    const std::string here = fs::current_path().string();
    // Both runs happen in the test's own working folder, since the restart passes no folder of its
    // own.
    EXPECT_EQ(read_file(root_ / "vcpbus.log"), "stop @ " + here + "\nrestart @ " + here + "\n");
}

// Two live pairs: user side COM1 and COM3, panel side COM2 and COM4.
class InUse : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        start_bus(2, true);
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT can only be used in a function returning
    // void.
    std::unique_ptr<vexa::serial::Port> hold(unsigned com)
    {
        auto p = vexa::serial::system_ports().open(com);
        EXPECT_NE(p, nullptr) << "COM" << com;
        return p;
    }
    // The removal with the in-use check over this machine and scripted windows.
    int32_t remove(ScriptedUi& ui)
    {
        LinuxMachine m = machine();
        linkrelay::RegistryPorts ports(*reg_);
        FakeLoop loop;
        const Texts texts(vexa::Language::English);
        PortKit kit({m, ports, loop, ui, texts});
        return kit.uninstall(nullptr, 1);
    }
};

TEST_F(InUse, APortHeldOpenIsListedUntilItIsLetGo)
{
    auto held = hold(3);
    ScriptedUi ui;
    // Each step presses retry (true); the second step's action closes COM3 before the next check,
    // so that check finds nothing.
    ui.check_steps = {{true, {}}, {true, [&] { held.reset(); }}};
    EXPECT_EQ(remove(ui), 0);
    // There are three checks: one before the dialog opens, then one after each retry.
    EXPECT_EQ(ui.check_lists, (std::vector<std::vector<std::string>>{{"COM3"}, {"COM3"}, {}}));
    EXPECT_EQ(ui.answers.texts(), (std::vector<std::string>{Texts(vexa::Language::English).get(IDS_IN_USE),
                                                            Texts(vexa::Language::English).get(IDS_PROCEED_REMOVAL)}));
    // Removal runs bussetup with "U" in the test's current folder.
    EXPECT_EQ(read_file(root_ / "bussetup.log"), "U @ " + fs::current_path().string() + "\n");
    // The check let every port go again.
    EXPECT_NE(vexa::serial::system_ports().open(1), nullptr);
}

// The relay tool's named lock stands in for its panel-side port, so COM2 is not listed while the
// lock is held.
TEST_F(InUse, TheRelayToolsLockCoversThePanelSide)
{
    vexa::NamedMutex relay_tool;
    // Requiring created, and not merely opened, makes sure no other process already held the name.
    ASSERT_EQ(relay_tool.create(linkrelay::kMutexName), vexa::MutexStatus::created);
    auto panel = hold(2);  // as the running relay tool would
    auto user = hold(1);   // as a PLC program would
    ScriptedUi ui;
    ui.check_steps = {{false, {}}};
    // The only step presses abort (false), so the removal returns -1 and bussetup never runs.
    EXPECT_EQ(remove(ui), -1);
    const std::string relay = Texts(vexa::Language::English).get(IDS_RELAY_TOOL);
    EXPECT_EQ(ui.check_lists, (std::vector<std::vector<std::string>>{{relay, "COM1"}}));
    EXPECT_FALSE(fs::exists(root_ / "bussetup.log"));
    // Looking did not take the lock from its owner.
    EXPECT_TRUE(relay_tool.owned());
    EXPECT_TRUE(vexa::NamedMutex::exists(linkrelay::kMutexName));

    // Without the relay tool, a panel-side port held open is listed itself.
    relay_tool.close();
    ScriptedUi again;
    again.check_steps = {{false, {}}};
    // With the lock closed, COM2 is listed by itself next to COM1.
    EXPECT_EQ(remove(again), -1);
    EXPECT_EQ(again.check_lists, (std::vector<std::vector<std::string>>{{"COM1", "COM2"}}));
}

// The console windows: answers from a list, progress lines on a stream.
struct Console {
    explicit Console(const char* answers) : ui(answers, boxes) {}
    // Members are built in declaration order, so both streams exist before ui and windows take
    // them, and kit comes last.
    std::ostringstream boxes, lines;
    vexa::ui::ConsoleUi ui;
    const Texts texts{vexa::Language::English};
    std::unique_ptr<Windows> windows = make_console_windows(ui, texts, lines);
    FakeMachine machine;
    std::unique_ptr<vexa::reg::Registry> reg = vexa::reg::make_memory_registry();
    linkrelay::RegistryPorts ports{*reg};
    // The same console windows object serves as both the loop and the UI for PortKit.
    PortKit kit{{machine, ports, *windows, *windows, texts}};
};

// Answers are taken from a comma-separated list; a value outside 1–4, or text that is not a
// number, brings up a range box that uses up the next answer; running out of answers ends as
// cancel.
TEST(PortKitConsole, TheCountDialogTakesANumberOkOrCancel)
{
    struct Case {
        const char* answers;
        int32_t result;
    };
    // "ok" gives the value the dialog opens with, 1; "7,ok,2" is 7 refused, ok on the range box,
    // then 2; "9" is refused and then nothing is left.
    const Case cases[] = {{"3", 3}, {"ok", 1}, {"7,ok,2", 2}, {"x,ok,cancel", -1}, {"cancel", -1}, {"", -1}, {"9", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        Console con(c.answers);
        EXPECT_EQ(con.kit.get_install_count(nullptr), c.result);
        // The first box printed starts with the bracketed caption and the count prompt.
        EXPECT_EQ(con.boxes.str().rfind("[Pass-Through Configuration Tool] Please select the number", 0), 0u);
    }
}

// The dialog is counted by its "  COM5" list line; retry asks again while COM5 stays busy, and an
// unknown word like "hello" is asked again too.
TEST(PortKitConsole, TheInUseDialogRetriesAndAbortsAndCloses)
{
    struct Case {
        const char* answers;
        int32_t result;
        int asked;  // times the dialog asked
    };
    // The first "ok" in each case goes to a box shown before the dialog; a case that runs out of
    // answers still ends as -1.
    const Case cases[] = {{"ok,abort", -1, 1}, {"ok,retry,retry,abort,ok", -1, 3}, {"ok", -1, 1}, {"ok,hello,abort", -1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        Console con(c.answers);
        add_port(*con.reg, true, "0", 5);
        con.machine.busy_ports = {5};
        EXPECT_EQ(con.kit.uninstall(nullptr, 1), c.result);
        int asked = 0;
        for (const auto& h : con.ui.history()) asked += h.text.find("  COM5\n") != std::string::npos;
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(PortKitConsole, ProgressLinesAndCtrlCPressesAbort)
{
    Console con("ok,ok,no");
    // Only the install run ("1") acts: it adds the package services and one port, then raises
    // SIGINT mid-run.
    con.machine.on_run = [&con](const std::string& arg) {
        if (arg != "1") return;
        con.machine.services = std::vector<std::string>{"vcpbus", "vcpudrv", "vcpgdrv"};
        add_port(*con.reg, true, "0", 1);
        raise(SIGINT);  // the user presses Ctrl-C while bussetup runs
    };
    // SIGINT is handled as an Abort press, which the second "ok" confirms, so the install aborts
    // with -1.
    EXPECT_EQ(con.kit.install(nullptr, 1, "/inf"), -1);
    EXPECT_EQ(con.lines.str(), "[Pass-Through Configuration Tool] 0% Now installing the Virtual COM Bus Driver.\n"
                               "[Pass-Through Configuration Tool] 0% Now aborting.\n");
    const auto& h = con.ui.history();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[1].text.rfind("When the Wizzard is displayed", 0), 0u);
    EXPECT_EQ(h[2].text, "The computer will be reset. Is it ok?");
    // The window gave Ctrl-C back when it closed.
    struct sigaction now{};
    // Passing nullptr as the new action only reads the current handler without changing it.
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(PortKitConsole, WithoutAnAbortButtonCtrlCIsLeftAlone)
{
    std::ostringstream boxes, lines;
    vexa::ui::ConsoleUi ui("", boxes);
    const Texts texts(vexa::Language::English);
    auto windows = make_console_windows(ui, texts, lines);
    auto view = windows->installing_view();
    // The last argument true gives a window with no abort button, so create() must not take over
    // SIGINT.
    InstallingDialog dlg(*view, texts, 3, true);
    dlg.create();
    struct sigaction now{};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    // Position 3 of a step total of 3 is the end, which prints 100%.
    dlg.show_position(3);
    EXPECT_EQ(lines.str(), "[Pass-Through Configuration Tool] 0% Now installing the Virtual COM Bus Driver.\n"
                           "[Pass-Through Configuration Tool] 100% Now installing the Virtual COM Port Driver(s).\n");
}

}  // namespace
}  // namespace portkit::test
