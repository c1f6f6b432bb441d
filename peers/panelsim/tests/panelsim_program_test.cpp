// The panelsim program as users and other tests start it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "discovery.hpp"
#include "linkrelay/links/tcp_command_link.hpp"
#include "linkrelay/protocol/frames.hpp"
#include "usb_link.hpp"
#include "vexa/clock.hpp"
#include "vexa/net/socket.hpp"
#include "vexa/process.hpp"

namespace {

const std::string kPanelsim = std::string(VEXA_BIN_DIR) + "/panelsim";

std::string Output(const std::string& command, int& status)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        status = ::pclose(p);
    }
    return out;
}

}  // namespace

TEST(PanelsimProgram, HelpDocumentsTheConfigAndBadArgumentsFail)
{
    int status = -1;
    const std::string help = Output(kPanelsim + " --help", status);
    EXPECT_EQ(status, 0);
    for (const char* key : {"--address", "node ID NAME", "fault NAME", "split-greeting", "tcp HOST:PORT", "--switched-off", "SIGPWR"})
        EXPECT_NE(help.find(key), std::string::npos) << key;
    Output(kPanelsim + " --address 300.1.1.1 2>/dev/null", status);
    EXPECT_NE(status, 0);
    Output(kPanelsim + " --address 127.0.0.1 --config /nonexistent 2>/dev/null", status);
    EXPECT_NE(status, 0);
}

TEST(PanelsimProgram, ServesPort21AndAnswersFindRequestsFromItsAddress)
{
    const uint32_t x = 20 + static_cast<uint32_t>(::getpid()) % 200;
    const uint32_t address = 0x7F000000u | x << 16 | 5u << 8 | 2u;
    const uint16_t discovery = static_cast<uint16_t>(30000 + ::getpid() % 20000);
    vexa::Process panel;
    ASSERT_TRUE(panel.start({kPanelsim, "--address", vexa::net::address_text(address), "--discovery-port",
                             std::to_string(discovery)}));

    // Port 21, as the relay tool expects; the program needs a moment to listen.
    vexa::net::EventLoop loop;
    linkrelay::HandshakeResult r;
    bool ok = false;
    for (int i = 0; i < 100 && !ok && panel.running(); ++i) {
        ok = linkrelay::EthernetHandshake(loop, vexa::SystemClock::instance(), {address, 21}, r);
        if (!ok) vexa::sleep_ms(50);
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.version, 65536u);
    EXPECT_NE(r.data_port, 0);

    // A find request broadcast on the loopback network.
    vexa::net::Socket finder = vexa::net::Socket::open(vexa::net::Socket::Kind::udp);
    ASSERT_TRUE(finder.set_broadcast());
    ASSERT_TRUE(finder.bind({vexa::net::kLoopback, 0}));
    ASSERT_EQ(finder.send_to(panelsim::MakeFindRequest({}), {0x7FFFFFFF, discovery}).status, vexa::net::Io::ok);
    std::byte buf[2048];
    vexa::net::Endpoint from;
    vexa::net::IoResult got;
    loop.watch(finder.handle(), vexa::net::readable, [](unsigned) {});
    for (int i = 0; i < 300 && got.status != vexa::net::Io::ok; ++i) {
        loop.dispatch(10);
        got = finder.receive_from(buf, from);
        loop.arm(finder.handle(), vexa::net::readable);
    }
    ASSERT_EQ(got.status, vexa::net::Io::ok);
    EXPECT_EQ(from.address, address);
    EXPECT_EQ(vexa::Bytes(buf, buf + got.count), panelsim::MakeFindAnswer());

    // Listed in the request: quiet.
    finder.send_to(panelsim::MakeFindRequest({address}), {address, discovery});
    loop.arm(finder.handle(), vexa::net::readable);
    loop.dispatch(300);
    EXPECT_EQ(finder.receive_from(buf, from).status, vexa::net::Io::would_block);

    // A relay that has found 600 other panels sends a request longer than 2048
    // bytes; this panel is not among them and answers.
    std::vector<uint32_t> others;
    for (uint32_t i = 0; i < 600; ++i) others.push_back(0x0A000000u + i);
    ASSERT_GT(panelsim::MakeFindRequest(others).size(), sizeof buf);
    finder.send_to(panelsim::MakeFindRequest(others), {address, discovery});
    got = {};
    for (int i = 0; i < 300 && got.status != vexa::net::Io::ok; ++i) {
        loop.arm(finder.handle(), vexa::net::readable);
        loop.dispatch(10);
        got = finder.receive_from(buf, from);
    }
    ASSERT_EQ(got.status, vexa::net::Io::ok);
    EXPECT_EQ(vexa::Bytes(buf, buf + got.count), panelsim::MakeFindAnswer());

    panel.kill();
    panel.wait();
}

// A USB host that lets its polls go unanswered loses its session, not only its
// node: it must learn that the panel let it go, or it would talk on to a panel
// that drops its data, online and dead.
TEST(PanelsimProgram, AUsbHostThatMissesItsPollsLosesItsSession)
{
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("panelsim-usb-silence-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("VEXA_ROOT", root.c_str(), 1);
    ::setenv("VEXA_USBLINK", VEXA_BIN_DIR "/libusblink.so", 1);
    std::ofstream(root / "panel.conf") << "discovery-port 0\npoll-ms 20\ndriver 1 PLC1\nnode 1 Node1\n";
    const uint32_t address = 0x7F000000u | (20 + static_cast<uint32_t>(::getpid()) % 200) << 16 | 9u << 8 | 2u;
    vexa::Process panel;
    ASSERT_TRUE(panel.start({kPanelsim, "--address", vexa::net::address_text(address), "--config",
                             (root / "panel.conf").string(), "--usb"}));
    auto lib = vexa::usb::load_usb_library();
    ASSERT_TRUE(lib);
    linkrelay::UsbLink usb(*lib, vexa::SystemClock::instance(), [] { vexa::sleep_ms(1); });
    bool open = false;
    for (int i = 0; i < 100 && !open && panel.running(); ++i) {
        open = usb.Open();
        if (!open) vexa::sleep_ms(50);
    }
    ASSERT_TRUE(open);
    std::array<std::byte, 8> frame{};
    ASSERT_TRUE(usb.QueueFrame(vexa::ByteSpan(frame).first(linkrelay::BuildConnect(frame, 1, 1)), true));

    // Silent for 15 polls, then reading: the panel has closed the session.
    vexa::sleep_ms(300);
    for (int i = 0; i < 500 && usb.IsOpen(); ++i) {
        std::array<std::byte, linkrelay::kEnvelopeMax> buf{};
        uint32_t got = 0;
        usb.Read(buf, got);
        if (got == 0) vexa::sleep_ms(2);
    }
    EXPECT_FALSE(usb.IsOpen());
    ::kill(panel.pid(), SIGTERM);
    EXPECT_EQ(panel.wait(), 0);
    std::filesystem::remove_all(root);
}

// A switched-off panel answers nothing: a connect to its port 21 is neither
// refused nor taken but hangs, and its data port swallows requests, until it
// is switched on again. The pending connect then completes with the SYN the
// client sends again.
TEST(PanelsimProgram, SwitchedOffLeavesConnectionAttemptsUnanswered)
{
    if (std::getenv("VEXA_NO_NETNS") != nullptr && ::geteuid() != 0)
        GTEST_SKIP() << "port 21 needs a private network namespace or root";
    const uint32_t address = 0x7F000000u | (20 + static_cast<uint32_t>(::getpid()) % 200) << 16 | 11u << 8 | 2u;
    // The shell says the program's process id, then the program says it listens.
    FILE* out = ::popen(("echo $$; exec " + kPanelsim + " --address " + vexa::net::address_text(address) +
                         " --discovery-port 0 --switched-off")
                            .c_str(),
                        "r");
    ASSERT_NE(out, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    const int pid = std::atoi(line);
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    unsigned command_port = 0, data_port = 0;
    ASSERT_EQ(std::sscanf(line, "panelsim %*s command %u data %u", &command_port, &data_port), 2) << line;
    ASSERT_EQ(command_port, 21u);

    vexa::net::EventLoop loop;
    unsigned connect_events = 0;
    vexa::net::Socket client = vexa::net::Socket::open(vexa::net::Socket::Kind::tcp);
    ASSERT_EQ(client.connect({address, 21}), vexa::net::ConnectStatus::in_progress);
    loop.watch(client.handle(), vexa::net::writable, [&](unsigned events) { connect_events |= events; });
    vexa::net::Socket relay = vexa::net::Socket::open(vexa::net::Socket::Kind::udp);
    ASSERT_TRUE(relay.bind({vexa::net::kLoopback, 0}));
    std::array<std::byte, 16> request{};
    const vexa::ByteSpan driver_list(request.data(), linkrelay::BuildDriverListRequest(request));
    bool answered = false;
    loop.watch(relay.handle(), vexa::net::readable, [&](unsigned) { answered = true; });
    ASSERT_EQ(relay.send_to(driver_list, {address, static_cast<uint16_t>(data_port)}).status, vexa::net::Io::ok);

    const uint32_t start = vexa::tick_ms();
    while (!vexa::ticks_elapsed(start, vexa::tick_ms(), 500)) loop.dispatch(50);
    EXPECT_EQ(connect_events, 0u) << "the connect was answered";
    EXPECT_EQ(client.pending_error(), 0) << "the connect was refused";
    EXPECT_FALSE(answered);

    ASSERT_EQ(::kill(pid, SIGPWR), 0);  // switched on
    for (int i = 0; i < 100 && connect_events == 0; ++i) loop.dispatch(100);  // the SYN is sent again after 1 s
    EXPECT_EQ(connect_events, unsigned{vexa::net::writable});
    EXPECT_EQ(client.pending_error(), 0);
    std::array<std::byte, 64> greeting{};
    vexa::net::IoResult got;
    loop.watch(client.handle(), vexa::net::readable, [](unsigned) {});
    for (int i = 0; i < 50 && got.status != vexa::net::Io::ok; ++i) {
        loop.dispatch(100);
        got = client.receive(greeting);
        loop.arm(client.handle(), vexa::net::readable);
    }
    ASSERT_EQ(got.status, vexa::net::Io::ok);
    EXPECT_TRUE(vexa::as_chars(vexa::ByteSpan(greeting).first(got.count)).starts_with("220"));
    relay.send_to(driver_list, {address, static_cast<uint16_t>(data_port)});
    for (int i = 0; i < 50 && !answered; ++i) loop.dispatch(100);
    EXPECT_TRUE(answered);

    loop.unwatch(client.handle());
    loop.unwatch(relay.handle());
    ::kill(pid, SIGTERM);
    EXPECT_EQ(::pclose(out), 0);
}
