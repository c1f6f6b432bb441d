// linkrelay search and add as users run them, against panel stand-ins and a
// live virtual COM bus, inside a network namespace of the test's own: the
// discovery broadcasts and port 21 stay in there.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>

#include "linkrelay/links/tcp_command_link.hpp"
#include "read_file.hpp"
#include "vcpbus_testing.hpp"
#include "vexa/net/interfaces.hpp"
#include "vexa/net/socket.hpp"
#include "vexa/process.hpp"

namespace {

namespace fs = std::filesystem;

// Addresses as 32-bit values: the expected tree prints kPanelA as 127.000.000.002. kAddressOnly is
// started with discovery turned off and kUsbPanel with --usb, so each of the four is reached in
// its own way.
constexpr uint32_t kPanelA = 0x7F000002, kPanelB = 0x7F000003, kAddressOnly = 0x7F000004, kUsbPanel = 0x7F000005;
// Two drivers, the first with two nodes. The quotes let a driver name hold a space, and the
// expected tree nests Node1 and Node2 under PLC1 and Press under Serial drv.
const char kConfigA[] = "driver 1 PLC1\nnode 1 Node1\nnode 2 Node2\ndriver 5 \"Serial drv\"\nnode 3 Press\n";
const char kConfigB[] = "driver 2 MEMOBUS\nnode 4 Line\n";
// discovery-port 0 keeps this panel out of the network search, so an Ethernet-only search (--type
// 2) expects just the two network panels.
const char kConfigUsb[] = "discovery-port 0\ndriver 7 Bench\nnode 1 Rig\n";

using linkrelay::app::read_file;

// Single-quotes a word for the /bin/sh command lines built below.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Each panel of the printed tree as one block of lines, sorted: the order of
// network panels follows their answers.
std::vector<std::string> Blocks(const std::string& out)
{
    std::vector<std::string> blocks;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // A line that does not start with two spaces opens a block, and indented driver and node
        // lines join the block before them. For example, "USB\n  Bench\n    Rig\n" makes one
        // block. An empty vector also opens a block, so indented lines at the very start are kept.
        if (blocks.empty() || line.rfind("  ", 0) != 0) blocks.emplace_back();
        blocks.back() += line + "\n";
    }
    // Sorting lets the test compare against an equally sorted list, whatever order the panels
    // answered in.
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

// Runs the built linkrelay and panelsim programs as children, and captures linkrelay's stdout and
// stderr into files under root_.
class SearchAndAdd : public vcpbus::testing::BusFixture {
protected:
    void SetUp() override
    {
        std::string why;
        // The namespace is entered before the bus or any panel starts, so every child started
        // afterwards inherits it.
        if (!vexa::net::enter_private_network(why))
            GTEST_SKIP() << "discovery broadcasts and port 21 only inside a private network namespace, "
                            "which this system does not permit (" << why << ")";
        BusFixture::SetUp();
        start_bus(2, true);  // user COM1 - panel COM2, user COM3 - panel COM4
        ::setenv("LINKRELAY_SETTINGS", (root_ / "linkrelay.dat").c_str(), 1);
        ::setenv("VEXA_UI", "console", 1);
        ::setenv("VEXA_USBLINK", VEXA_BIN_DIR "/libusblink.so", 1);
        ::unsetenv("VEXA_ANSWERS");
        ::unsetenv("LANG");
        ::unsetenv("LC_ALL");
    }
    void TearDown() override
    {
        // Panels are stopped and reaped first. Bus teardown runs only when root_ is set.
        for (auto& p : panels_) {
            p.kill();
            p.wait();
        }
        if (!root_.empty()) BusFixture::TearDown();
    }

    void start_panel(uint32_t address, const std::string& config, bool usb = false)
    {
        // panels_.size() numbers the config files, so each panel in a test writes its own file.
        const fs::path file = root_ / ("panel" + std::to_string(panels_.size()) + ".conf");
        std::ofstream(file) << config;
        std::vector<std::string> argv = {VEXA_BIN_DIR "/panelsim", "--address", vexa::net::address_text(address),
                                         "--config", file.string()};
        if (usb) argv.push_back("--usb");
        // The Process is stored before it starts, so TearDown still kills it when an assertion
        // below returns early.
        panels_.emplace_back();
        ASSERT_TRUE(panels_.back().start(argv));
        vexa::net::EventLoop loop;
        linkrelay::HandshakeResult r;
        bool up = false;
        // Retries the handshake on the panel's port 21 up to 200 times, 50 ms apart (10 s in all),
        // so no test talks to a panel that is not yet listening.
        for (int i = 0; i < 200 && !up; ++i) {
            up = linkrelay::EthernetHandshake(loop, vexa::SystemClock::instance(), {address, 21}, r);
            if (!up) vexa::sleep_ms(50);
        }
        ASSERT_TRUE(up);
        if (usb) {
            // A USB panel counts as ready once run/usb/panel exists under root_; this is waited
            // for up to 10 s in the same way.
            for (int i = 0; i < 200 && !fs::exists(root_ / "run/usb/panel"); ++i) vexa::sleep_ms(50);
            ASSERT_TRUE(fs::exists(root_ / "run/usb/panel"));
        }
    }

    std::string command(const std::string& args, const std::string& tag) const
    {
        // Each run writes stdout to <tag>.out and stderr to <tag>.err under root_, so the output
        // of different runs can be read separately.
        return quoted(VEXA_BIN_DIR "/linkrelay") + " " + args + " >" + quoted((root_ / (tag + ".out")).string()) +
               " 2>" + quoted((root_ / (tag + ".err")).string());
    }
    int linkrelay(const std::string& args)
    {
        // std::system waits for the child. A run ended by a signal returns -1 instead of an exit
        // code.
        const int status = std::system(command(args, "cmd").c_str());
        out_ = read_file(root_ / "cmd.out");
        err_ = read_file(root_ / "cmd.err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool start(vexa::Process& p, const std::string& args, const std::string& tag, const std::string& answers = {})
    {
        // exec replaces the shell with linkrelay, so p's pid is the program's own and a SIGINT
        // sent to it reaches linkrelay. VEXA_ANSWERS is set for this child only.
        return p.start({"/bin/sh", "-c", "VEXA_ANSWERS=" + quoted(answers) + " exec " + command(args, tag)});
    }
    // Waits up to 10 s for the end; a program that does not end is killed and fails the test.
    static std::optional<int> ended(vexa::Process& p)
    {
        // 1000 checks 10 ms apart make up the 10 s. Otherwise the result is whatever wait() gives
        // back.
        for (int i = 0; i < 1000 && p.running(); ++i) vexa::sleep_ms(10);
        if (p.running()) {
            p.kill();
            p.wait();
            return std::nullopt;
        }
        return p.wait();
    }
    // What comes back through the user-side port, written and read as a terminal user would.
    std::string echo_through(int com, const std::string& text)
    {
        // raw,echo=0 stops the terminal from echoing or rewriting the bytes, so anything read came
        // back through the bus. -t 1 keeps socat reading for one second after printf's input ends.
        const std::string cmd = "printf %s " + quoted(text) + " | socat -t 1 - FILE:" +
                                quoted((root_ / vexa::format("dev/COM%d", com)).string()) + ",raw,echo=0";
        std::string out;
        // If popen fails, the result is an empty string, which then fails the test's comparison.
        if (FILE* f = ::popen(cmd.c_str(), "r")) {
            char buf[256];
            while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
            ::pclose(f);
        }
        return out;
    }

    std::vector<vexa::Process> panels_;
    std::string out_, err_;
};

// Hears find requests on the discovery port, beside the panels.
class FindRequestCounter {
public:
    FindRequestCounter()
    {
        socket_ = vexa::net::Socket::open(vexa::net::Socket::Kind::udp);
        // Binds UDP 8000 on any address with address reuse, so it can share the port with other
        // sockets; the option test expects 8000 as the default port.
        EXPECT_TRUE(socket_.set_reuse_address() && socket_.bind({vexa::net::kAnyAddress, 8000}));
    }
    int take()
    {
        // Counts datagrams until receive_from reports anything but ok, so each call also empties
        // whatever earlier runs left queued.
        int n = 0;
        std::byte buf[2048];
        vexa::net::Endpoint from;
        while (socket_.receive_from(buf, from).status == vexa::net::Io::ok) ++n;
        return n;
    }

private:
    vexa::net::Socket socket_;
};

TEST_F(SearchAndAdd, SearchFindsEachPanelWithItsOwnDriversAndNodes)
{
    start_panel(kPanelA, kConfigA);
    start_panel(kPanelB, kConfigB);
    start_panel(kUsbPanel, kConfigUsb, true);
    FindRequestCounter heard;
    // Each part of an address is zero-padded to three digits. Drivers are indented by two spaces
    // and nodes by four.
    const std::string a = "127.000.000.002\n  PLC1\n    Node1\n    Node2\n  Serial drv\n    Press\n";
    const std::string b = "127.000.000.003\n  MEMOBUS\n    Line\n";
    const std::string usb = "USB\n  Bench\n    Rig\n";
    // broadcasts says whether a run should send find requests: type 2 reaches the network panels
    // by broadcast, while type 1 reaches only the USB panel, without any.
    struct Case {
        const char* args;
        std::vector<std::string> tree;
        bool broadcasts;
    } cases[] = {
        {"search --type 2", {a, b}, true},
        {"search --type 1", {usb}, false},
        {"search", {a, b, usb}, true},  // the saved option: USB and Ethernet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Drains the requests left over from an earlier case, so the count below belongs to this
        // run alone.
        heard.take();
        ASSERT_EQ(linkrelay(c.args), 0) << err_;
        std::vector<std::string> want = c.tree;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Blocks(out_), want);
        EXPECT_NE(err_.find("[Finding Vexa] Now finding Vexa."), std::string::npos);
        EXPECT_EQ(heard.take() > 0, c.broadcasts);
    }
    // Exit code 2 marks a usage error: an unknown search type, --usb combined with --panel, and
    // the bare add with --usb.
    EXPECT_EQ(linkrelay("search --type 3"), 2);
    EXPECT_EQ(linkrelay("add --com 3 --usb --panel 127.0.0.2 --driver PLC1 --node Node1"), 2);
    EXPECT_EQ(linkrelay("add --com 3 --usb"), 2);
}

TEST_F(SearchAndAdd, AddedFoundAndAddressOnlyPanelsRelay)
{
    start_panel(kPanelA, kConfigA);
    // Same drivers and nodes as panel A but with discovery off, so it is found only when asked for
    // by its address.
    start_panel(kAddressOnly, "discovery-port 0\n" + std::string(kConfigA));

    ASSERT_EQ(linkrelay("add --com 3 --panel 127.0.0.2 --driver 'Serial drv' --node Press"), 0) << err_;
    // The output columns are row, COM port, zero-padded address, driver and node.
    EXPECT_EQ(out_, "0\tCOM3\t127.000.000.002\tSerial drv\tPress\n");
    ASSERT_EQ(linkrelay("add --com 1 --panel 127.0.0.4 --driver PLC1 --node Node2"), 0) << err_;
    EXPECT_EQ(out_, "1\tCOM1\t127.000.000.004\tPLC1\tNode2\n");
    std::string saved = read_file(root_ / "linkrelay.dat");
    // The file uses CRLF line ends; dropping every \r lets the expected sections be written with
    // plain \n.
    std::erase(saved, '\r');
    // COM stores the zero-based pair index: COM3 is the second pair, so it is stored as 1.
    // IPAddress is the address as a decimal integer (2130706434 is 0x7F000002). DriverID 5 and
    // NodeID 3 come from kConfigA's Serial drv and Press.
    EXPECT_NE(saved.find("[Config@0]\nCOM=1\nConnect=0\nIPAddress=2130706434\nDriverID=5\nNodeID=3\n"),
              std::string::npos)
        << saved;
    // COM1, the first pair, is stored as 0. 2130706436 is 0x7F000004, and PLC1 and Node2 give
    // DriverID 1 and NodeID 2.
    EXPECT_NE(saved.find("[Config@1]\nCOM=0\nConnect=2\nIPAddress=2130706436\nDriverID=1\nNodeID=2\n"),
              std::string::npos)
        << saved;

    // No port left, a node the panel lacks: nothing added, the file kept.
    EXPECT_EQ(linkrelay("add --com 1 --panel 127.0.0.2 --driver PLC1 --node Node1"), 1);
    // Row 1 already holds COM1, so the add stops with exit code 1.
    EXPECT_NE(err_.find("COM1 is not a free virtual COM port"), std::string::npos) << err_;
    std::string kept = read_file(root_ / "linkrelay.dat");
    std::erase(kept, '\r');
    // With CR removed from both, the refused add must leave the file's content unchanged.
    EXPECT_EQ(kept, saved);

    vexa::Process run;
    ASSERT_TRUE(start(run, "run --connect 0 1", "run", "yes"));  // yes: the exit disconnects and ends
    // run prints an online<TAB>row<TAB>... line for each connected row, and both rows must appear.
    const auto both_online = [&] {
        const std::string out = read_file(root_ / "run.out");
        return out.find("online\t0\t") != std::string::npos && out.find("online\t1\t") != std::string::npos;
    };
    // Waits up to 10 s, stopping early if run has already ended.
    for (int i = 0; i < 1000 && !both_online() && run.running(); ++i) vexa::sleep_ms(10);
    EXPECT_TRUE(both_online()) << read_file(root_ / "run.err");
    // COM3 is row 0's user port, relayed to the panel found by search; the text must come back
    // unchanged.
    EXPECT_EQ(echo_through(3, "to the found panel"), "to the found panel");
    // COM1 is row 1's user port, relayed to the panel reached only by its address.
    EXPECT_EQ(echo_through(1, "to the panel asked by address"), "to the panel asked by address");
    ::kill(run.pid(), SIGINT);
    // With the answer yes, the SIGINT disconnects both rows and ends run with code 0.
    EXPECT_EQ(ended(run), 0);
}

TEST_F(SearchAndAdd, InterruptCancelsTheSearch)
{
    // Two timings: SIGINT already pending when the program starts, and SIGINT after its window has
    // appeared.
    for (bool early : {false, true}) {
        SCOPED_TRACE(early ? "Ctrl-C before the window" : "Ctrl-C during the search");
        vexa::Process search;
        if (early) {
            // The shell raises it while it is blocked: it waits for the program's first
            // moment of counting, before any window.
            const std::string raise_then_run = "kill -INT $$; exec " + command("search --type 2", "search");
            ASSERT_TRUE(search.start({"env", "--block-signal=INT", "/bin/sh", "-c", raise_then_run}));
        } else {
            ASSERT_TRUE(start(search, "search --type 2", "search"));
            // Once its window is up ("[title] text"): a slow start must not meet a Ctrl-C
            // that nothing counts yet.
            for (int i = 0; i < 1000 && read_file(root_ / "search.err").find('[') == std::string::npos; ++i)
                vexa::sleep_ms(10);
            ::kill(search.pid(), SIGINT);
        }
        // In both timings the cancelled search exits with 1, reports the abort on stderr and
        // prints no tree.
        EXPECT_EQ(ended(search), 1);
        EXPECT_NE(read_file(root_ / "search.err").find("Now aborting."), std::string::npos);
        EXPECT_NE(read_file(root_ / "search.err").find("linkrelay: search cancelled"), std::string::npos);
        EXPECT_EQ(read_file(root_ / "search.out"), "");
    }
}

}  // namespace
