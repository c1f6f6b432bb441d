// The linkrelay program's console commands, run as a child in a private machine root.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_env.hpp"
#include "linkrelay/com_ports.hpp"
#include "read_file.hpp"
#include "vexa/format.hpp"
#include "vexa/named_mutex.hpp"
#include "vexa/net/interfaces.hpp"
#include "vexa/process.hpp"
#include "vexa/registry.hpp"

namespace linkrelay::app {
namespace {

namespace fs = std::filesystem;

// Single-quotes a word for the /bin/sh command lines built below.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Gives each test a fresh machine root and settings file. Tests prepare them through the registry
// and files, then check them by running the linkrelay program as a child.
class ConsoleCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory name holds the process id and the test's name, so neither parallel test
        // programs nor the tests of one run share a root. remove_all clears anything already under
        // that name.
        root_ = fs::temp_directory_path() / vexa::format("linkrelay-console-%d-%s", static_cast<int>(::getpid()),
                                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::setenv("VEXA_ROOT", root_.c_str(), 1);
        ::setenv("LINKRELAY_SETTINGS", settings().c_str(), 1);
        ::setenv("VEXA_UI", "console", 1);
        ::unsetenv("VEXA_ANSWERS");
        ::unsetenv("LANG");
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        reg_ = vexa::reg::open_machine_registry();
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path settings() const { return root_ / "linkrelay.dat"; }

    void add_port(const char* base, const std::string& inst, const std::string& service, int port, int target)
    {
        // Each port is a key under base named by inst. It holds the ports class and the service,
        // plus PortName and TargetPortName under Device Parameters; a target of 0 stores an empty
        // partner name.
        const std::string key = std::string(base) + "\\" + inst;
        ASSERT_EQ(reg_->set_string(key, "ClassGUID", kPortsClassGuid), vexa::reg::Status::ok);
        ASSERT_EQ(reg_->set_string(key, "Service", service), vexa::reg::Status::ok);
        ASSERT_EQ(reg_->set_string(key + "\\Device Parameters", "PortName", vexa::format("COM%d", port)),
                  vexa::reg::Status::ok);
        const std::string t = target != 0 ? vexa::format("COM%d", target) : "";
        ASSERT_EQ(reg_->set_string(key + "\\Device Parameters", "TargetPortName", t), vexa::reg::Status::ok);
    }
    // Pairs COM3-4, COM5-6 ...; with `paired` false the partner names are empty.
    void add_pairs(int n, bool paired)
    {
        for (int i = 0; i < n; ++i) {
            // Pair i gets user COM(3+2i) and panel COM(4+2i). With n = 2 that is COM3-COM4 and
            // COM5-COM6, and when paired the second user port names COM6 as its partner.
            const int u = 3 + 2 * i, g = 4 + 2 * i;
            add_port(kUserEnumKey, vexa::format("%d", i), kUserService, u, paired ? g : 0);
            add_port(kPanelEnumKey, vexa::format("%d", i), kPanelService, g, paired ? u : 0);
        }
    }
    std::string target(const char* base, int inst)
    {
        // Returns v as get_string leaves it; v starts empty.
        std::string v;
        reg_->get_string(vexa::format("%s\\%d\\Device Parameters", base, inst), "TargetPortName", v);
        return v;
    }
    void write_settings(const std::string& text)
    {
        // Binary mode keeps the \r\n line ends byte for byte, since the tests later compare the
        // file's exact content.
        std::ofstream(settings(), std::ios::binary) << text;
    }

    // Runs linkrelay with the arguments (or, with `whole`, the command line as given);
    // stdout and stderr kept.
    int run(const std::string& args, const std::string& answers = {}, bool whole = false)
    {
        // With whole set, the caller supplies the program too, so the line can begin with
        // environment assignments such as LANG=....
        const std::string program = whole ? std::string() : quoted(std::string(VEXA_BIN_DIR) + "/linkrelay") + " ";
        std::string cmd = "VEXA_ANSWERS=" + quoted(answers) + " " + program + args + " >" +
                          quoted((root_ / "out").string()) + " 2>" + quoted((root_ / "err").string());
        // std::system waits for the child. A child ended by a signal gives -1 instead of an exit
        // code.
        int status = std::system(cmd.c_str());
        out_ = read_file(root_ / "out");
        err_ = read_file(root_ / "err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Starts linkrelay in the background through a shell that execs it.
    bool start(vexa::Process& p, const std::string& args, const std::string& tag, const std::string& answers = {})
    {
        // exec makes the started process linkrelay itself, so signals sent to p's pid reach the
        // program.
        std::string cmd = "VEXA_ANSWERS=" + quoted(answers) + " exec " +
                          quoted(std::string(VEXA_BIN_DIR) + "/linkrelay") + " " + args + " >" +
                          quoted((root_ / (tag + ".out")).string()) + " 2>" + quoted((root_ / (tag + ".err")).string());
        return p.start({"/bin/sh", "-c", cmd});
    }
    static bool wait_for(const std::function<bool()>& cond, int ms = 10000)
    {
        // Checks every 10 ms up to ms, then once more, so a condition met at the very end still
        // counts. The default of 10000 gives 10 s.
        for (int waited = 0; waited < ms; waited += 10) {
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return cond();
    }

    fs::path root_;
    std::unique_ptr<vexa::reg::Registry> reg_;
    std::string out_, err_;
};

// Row 0 has COM=1, the second pair, which lists as COM5 when two pairs exist; its IPAddress is the
// one the list test expects printed as 192.168.000.010. Row 1 has COM=0, listed as COM3, and
// Connect=1, listed as USB. There is no [Option] section, so the option test reads the defaults.
const char kTwoSettings[] =
    "[Config]\r\nInit=1\r\nCount=2\r\n"
    "[Config@0]\r\nCOM=1\r\nConnect=0\r\nIPAddress=-1062731766\r\nDriverID=1\r\nNodeID=2\r\n"
    "DriverName=MEMOBUS\r\nNodeName=PLC-1\r\n"
    "[Config@1]\r\nCOM=0\r\nConnect=1\r\nIPAddress=0\r\nDriverID=3\r\nNodeID=4\r\nDriverName=Serial\r\n"
    "NodeName=Press line\r\n";

TEST_F(ConsoleCommands, CheckPassesOnConsistentPairs)
{
    add_pairs(2, true);
    // Two pairs whose names point at each other pass the check with code 0 and nothing on stderr.
    EXPECT_EQ(run("check"), 0);
    EXPECT_EQ(err_, "");
}

TEST_F(ConsoleCommands, CheckFailsWhenCountsDiffer)
{
    add_pairs(1, true);
    // One extra panel-side port gives two panel ports against one user port, so check fails with
    // 1.
    add_port(kPanelEnumKey, "extra", kPanelService, 9, 0);
    EXPECT_EQ(run("check"), 1);
    EXPECT_NE(err_.find("[Zentor Pass-Through Configuration Tool] Virtual COM port driver is not normally installed."),
              std::string::npos)
        << err_;
}

TEST_F(ConsoleCommands, FirstInitialisationRepairsTheRegistry)
{
    add_pairs(2, false);
    // Unpaired ports bring up the initialisation question. yes writes the partner names, and the
    // second answer, no, declines restarting the bus, so the run ends with 1 and asks for a new
    // start.
    EXPECT_EQ(run("check", "yes,no"), 1);
    EXPECT_NE(err_.find("It is necessary to initialize"), std::string::npos) << err_;
    EXPECT_NE(err_.find("Please start again"), std::string::npos) << err_;
    // Pair 0's user port COM3 now names COM4, and pair 1's panel port COM6 names COM5.
    EXPECT_EQ(target(kUserEnumKey, 0), "COM4");
    EXPECT_EQ(target(kPanelEnumKey, 1), "COM5");
    // With the names written, a second check passes.
    EXPECT_EQ(run("check"), 0) << err_;

    // Declining leaves it uninitialised.
    add_port(kUserEnumKey, "9", kUserService, 30, 0);
    // A new unpaired pair, COM30-COM31, brings the question back, and answering no ends with 1.
    add_port(kPanelEnumKey, "9", kPanelService, 31, 0);
    EXPECT_EQ(run("check", "no"), 1);
    EXPECT_NE(err_.find("Because the virtual COM port driver's initialization was not done"), std::string::npos);
}

TEST_F(ConsoleCommands, ListPrintsOneLinePerSetting)
{
    add_pairs(2, true);
    write_settings(kTwoSettings);
    EXPECT_EQ(run("list"), 0) << err_;
    // The list prints one tab-separated line per row, in file order. list only reads, so the file
    // keeps its bytes.
    EXPECT_EQ(out_, "0\tCOM5\t192.168.000.010\tMEMOBUS\tPLC-1\n1\tCOM3\tUSB\tSerial\tPress line\n");
    EXPECT_EQ(read_file(settings()), kTwoSettings) << "list does not write";
}

TEST_F(ConsoleCommands, BadRunArgumentsAreRefusedBeforeAnythingStarts)
{
    add_pairs(1, true);
    write_settings(kTwoSettings);
    // Each malformed command line, from a missing or doubled --connect to an unknown command or an
    // extra argument, ends with 2, a pointer to --help and no stdout.
    for (const char* args : {"run --connect", "run --connect --connect-all", "run --connect-all --connect 1",
                             "run --connect x", "run --bogus", "delete", "delete x", "delete -1", "delete 0 1",
                             "option --port", "option --port 80x", "option --search-type 3", "option --bogus",
                             "list 1", "frobnicate"}) {
        EXPECT_EQ(run(args), 2) << args;
        EXPECT_NE(err_.find("linkrelay --help"), std::string::npos) << args << ": " << err_;
        EXPECT_EQ(out_, "") << args;
    }
    // None of the refused runs touched the file.
    EXPECT_EQ(read_file(settings()), kTwoSettings);
    EXPECT_EQ(run("--help"), 0);
    // The help text names each command's form, the port range and the environment variables.
    for (const char* word : {"run [--connect-all | --connect ROW ...]", "delete ROW", "option [--port N]",
                             "5001 to 65526", "online<TAB>ROW<TAB>COM<n>", "VEXA_ANSWERS", "VEXA_ROOT"})
        EXPECT_NE(out_.find(word), std::string::npos) << word;
}

TEST_F(ConsoleCommands, DeleteAsksAsTheButtonDoes)
{
    add_pairs(2, true);
    write_settings(kTwoSettings);

    // No answer: the question's default is No, and nothing is written.
    EXPECT_EQ(run("delete 0"), 1);
    // The question shows the row as the list prints it, with COM5 and the zero-padded address.
    EXPECT_NE(err_.find("[Zentor Pass-Through Configuration Tool] Delete the setting. Continue?\n\nPort : COM5\n"
                        "Vexa connect : 192.168.000.010\nDriver : MEMOBUS\nNode : PLC-1"),
              std::string::npos)
        << err_;
    // Declining exits with 1 and reports the row as kept.
    EXPECT_NE(err_.find("row 0 kept"), std::string::npos);
    EXPECT_EQ(read_file(settings()), kTwoSettings);

    // Rows are numbered from 0, so with two rows, 2 is out of range even when the answer is yes.
    EXPECT_EQ(run("delete 2", "yes"), 1);
    EXPECT_NE(err_.find("no row 2 (the list has 2)"), std::string::npos) << err_;
    EXPECT_EQ(read_file(settings()), kTwoSettings);

    // A confirmed delete prints the removed row after the word deleted, and the remaining row
    // becomes row 0.
    EXPECT_EQ(run("delete 0", "yes"), 0) << err_;
    EXPECT_EQ(out_, "deleted\t0\tCOM5\t192.168.000.010\tMEMOBUS\tPLC-1\n");
    EXPECT_EQ(run("list"), 0);
    EXPECT_EQ(out_, "0\tCOM3\tUSB\tSerial\tPress line\n");
}

TEST_F(ConsoleCommands, OptionKeepsTheDialogsRange)
{
    add_pairs(1, true);
    write_settings(kTwoSettings);
    // With no [Option] section, the defaults are port 8000 and search type 0.
    EXPECT_EQ(run("option"), 0);
    EXPECT_EQ(out_, "port\t8000\nsearch-type\t0\n");

    // 5000 and 65527 lie just outside 5001-65526, as do 0 and -1. The valid --search-type 2 in the
    // same call is not saved either.
    for (const char* port : {"5000", "65527", "0", "-1"}) {
        EXPECT_EQ(run(std::string("option --search-type 2 --port ") + port), 1) << port;
        EXPECT_EQ(err_,
                  "[Zentor Pass-Through Configuration Tool] Cannot set due to setting range limitation.\n"
                  "Setting Range: 5001 - 65526\n")
            << port;
    }
    EXPECT_EQ(read_file(settings()), kTwoSettings) << "a refused value changes nothing";
    // whole lets LANG be set for this one run, and the range message then appears in Japanese.
    EXPECT_EQ(run("LANG=ja_JP.UTF-8 " + quoted(std::string(VEXA_BIN_DIR) + "/linkrelay") + " option --port 70000",
                  {}, true),
              1);
    EXPECT_NE(err_.find("5001 から 65526 までの整数を入力してください。"), std::string::npos) << err_;

    // Both ends of the range are accepted, and the output lists the new values.
    EXPECT_EQ(run("option --port 65526 --search-type 2"), 0) << err_;
    EXPECT_EQ(out_, "port\t65526\nsearch-type\t2\n");
    // Changing only the port keeps the search type set before.
    EXPECT_EQ(run("option --port 5001"), 0);
    EXPECT_EQ(run("option"), 0);
    EXPECT_EQ(out_, "port\t5001\nsearch-type\t2\n");
    const std::string saved = read_file(settings());
    // The values are saved under the keys PortNo and SerchType, and the rows stay in the file.
    EXPECT_NE(saved.find("PortNo=5001"), std::string::npos) << saved;
    EXPECT_NE(saved.find("SerchType=2"), std::string::npos) << saved;
    EXPECT_NE(saved.find("NodeName=Press line"), std::string::npos) << "the settings stay";
}

TEST_F(ConsoleCommands, RunStoppedByTheCheckLeavesTheFile)
{
    add_pairs(1, true);
    // An extra user port, even one with a partner, still makes the counts differ.
    add_port(kUserEnumKey, "x", kUserService, 7, 8);  // counts differ
    write_settings(kTwoSettings);
    // run stops at the check with 1 and leaves the file as written.
    EXPECT_EQ(run("run"), 1);
    EXPECT_EQ(read_file(settings()), kTwoSettings);
}

// Every command that opens the main dialog ends a failed start without saving: the file keeps
// its bytes (a save would add the options and the first start's flag).
TEST_F(ConsoleCommands, AFailedStartSavesNothing)
{
    // search and add would broadcast if their start went through.
    std::string why;
    // Skipped when no private namespace can be entered, since search and add would otherwise send
    // on the real network.
    if (!vexa::net::enter_private_network(why)) GTEST_SKIP() << "no private network namespace: " << why;
    // There is no Init=1 here, so each run meets the first-start question; a save would add it, as
    // the signal test shows.
    const std::string unstarted = "[Config]\r\nCount=1\r\n[Config@0]\r\nCOM=1\r\nConnect=2\r\nIPAddress=2130903553\r\n";
    // The missing folder keeps the capture file from being opened.
    const fs::path no_folder = root_ / "missing" / "trace.pcapng";
    // The answers feed the questions in order. no declines the first start, and yes,no accepts
    // pairing but declines the restart. With paired ports plus an extra one, no question comes and
    // the count check fails.
    struct Failure {
        const char* what;
        const char* answers;
        bool paired;
    } failures[] = {
        {"first start declined", "no", false},
        {"ports paired, the bus not restarted", "yes,no", false},
        {"the pairs' counts differ", "", true},  // last: the extra port stays until the end
    };
    // One command for each way into the main dialog.
    const std::string commands[] = {"search", "add --com 3 --panel 127.0.0.2 --driver PLC1 --node Node1", "delete 0",
                                    "option --port 6000", "run --connect-all"};
    for (const Failure& f : failures) {
        for (const std::string& args : commands) {
            SCOPED_TRACE(std::string(f.what) + ": " + args);
            // add_pairs rewrites the same keys each time, so a pairing done by an earlier yes is
            // undone before the next command.
            add_pairs(2, f.paired);
            if (f.paired) add_port(kUserEnumKey, "extra", kUserService, 9, 0);
            write_settings(unstarted);
            EXPECT_EQ(run(args, f.answers), 1) << err_;
            EXPECT_EQ(read_file(settings()), unstarted);
            EXPECT_EQ(out_, "");
            // The program's named mutex must not outlive the failed start.
            EXPECT_FALSE(vexa::NamedMutex::exists(kMutexName));
        }
    }
    // A capture that cannot be opened fails run's start under the lock.
    ASSERT_EQ(reg_->delete_key(std::string(kUserEnumKey) + "\\extra"), vexa::reg::Status::ok);
    write_settings(unstarted);
    // With the extra port removed the check passes, so the trace file that cannot be opened is
    // what stops run.
    EXPECT_EQ(run("run --trace " + quoted(no_folder.string())), 1);
    EXPECT_EQ(read_file(settings()), unstarted);
}

TEST_F(ConsoleCommands, RunSavesOnSignalAndASecondStartOnlyActivates)
{
    // The file holds a comment line, Count=1 and a section past the count, all of which the save
    // must keep. Row 0's COM=1 is COM5 when there are two pairs.
    add_pairs(2, true);
    write_settings(
        "; kept\r\n[Config]\r\nCount=1\r\n[Config@0]\r\nCOM=1\r\nConnect=2\r\nIPAddress=2130903553\r\n"
        "[Config@1]\r\nNodeName=past the count\r\n");
    vexa::Process first;
    ASSERT_TRUE(start(first, "run --connect 0", "first"));
    // The named mutex appears once the first instance holds it.
    ASSERT_TRUE(wait_for([] { return vexa::NamedMutex::exists(kMutexName); }));

    // No panel listens at 127.3.2.1: the connect fails and is reported as a message box.
    ASSERT_TRUE(
        wait_for([&] { return read_file(root_ / "first.err").find("Vexa is not connected") != std::string::npos; }));
    // The box shows Port : COM5 because row 0's COM=1 is the second pair.
    EXPECT_NE(read_file(root_ / "first.err").find("Port : COM5"), std::string::npos);

    // Changing the settings under a running instance is refused.
    for (const char* args : {"delete 0", "option --port 6000"}) {
        // Both changes are refused with 1 while the first instance runs, even when the answer is
        // yes.
        EXPECT_EQ(run(args, "yes"), 1) << args;
        EXPECT_NE(err_.find("LinkRelay is running"), std::string::npos) << args << ": " << err_;
    }

    // A second run exits 0, prints nothing and leaves the first instance running.
    EXPECT_EQ(run("run"), 0);
    EXPECT_EQ(out_ + err_, "") << "the second instance shows nothing";
    EXPECT_TRUE(first.running());

    ::kill(first.pid(), SIGTERM);
    // SIGTERM makes the first instance save and exit with 0.
    auto code = first.wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    const std::string saved = read_file(settings());
    // The save keeps the comment line, the row and the section past the count, and adds Init=1 and
    // the default PortNo=8000.
    EXPECT_NE(saved.find("; kept"), std::string::npos);
    EXPECT_NE(saved.find("Init=1"), std::string::npos) << saved;
    EXPECT_NE(saved.find("PortNo=8000"), std::string::npos);
    EXPECT_NE(saved.find("IPAddress=2130903553"), std::string::npos);
    EXPECT_NE(saved.find("NodeName=past the count"), std::string::npos);
    // The mutex is gone once the first instance has ended.
    EXPECT_FALSE(vexa::NamedMutex::exists(kMutexName));
}

}  // namespace
}  // namespace linkrelay::app
