// The Ethernet link and the handshakes against the panel stand-in, each
// panel on its own loopback address.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "config.hpp"
#include "linkrelay/links/lan_link.hpp"
#include "linkrelay/links/tcp_command_link.hpp"
#include "linkrelay/protocol/frame_parser.hpp"
#include "linkrelay/protocol/frames.hpp"
#include "recording_hook.hpp"
#include "server.hpp"
#include "silent_port.hpp"

using namespace linkrelay;

namespace {

// 127.X.4.N with X taken from the process id, so that runs side by side
// on one machine do not meet.
uint32_t TestAddress(uint32_t n)
{
    // pid % 200 gives 0 to 199, so x runs from 20 to 219; pid 12345 gives x = 165, and n = 2 then
    // yields 127.165.4.2.
    const uint32_t x = 20 + static_cast<uint32_t>(::getpid()) % 200;
    return 0x7F000000u | x << 16 | 4u << 8 | n;
}

// A panel served on a thread of its own for the life of the object.
class Panel {
public:
    // The server is made and started in the constructor, and its thread turns RunOnce(10) until
    // stop_ is set.
    Panel(uint32_t address, panelsim::PanelConfig config) : address_(address)
    {
        config.command_port = 0;  // any free port: the tests run beside each other
        config.discovery_port = 0;
        server_ = std::make_unique<panelsim::Server>(std::move(config), address, vexa::SystemClock::instance());
        std::string error;
        started_ = server_->Start(error);
        // EXPECT rather than ASSERT lets a constructor go on after a failed start; the thread runs
        // only when the server started.
        EXPECT_TRUE(started_) << error;
        if (started_)
            thread_ = std::thread([this] {
                while (!stop_) server_->RunOnce(10);
            });
    }
    explicit Panel(uint32_t address) : Panel(address, panelsim::DefaultConfig()) {}
    // The thread sees stop_ within one RunOnce(10) turn, and the join ends before server_ is
    // destroyed with the members.
    ~Panel()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The port the server actually bound, because the config asked for port 0.
    vexa::net::Endpoint Command() const { return {address_, server_->CommandPort()}; }
    uint16_t DataPort() const { return server_->DataPort(); }

private:
    uint32_t address_;
    std::unique_ptr<panelsim::Server> server_;
    // Atomic because the test thread writes it and the server thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    bool started_ = false;
};

// The default panel with the one fault that `set` switches on.
panelsim::PanelConfig WithFault(void (*set)(panelsim::PanelConfig&))
{
    panelsim::PanelConfig c = panelsim::DefaultConfig();
    set(c);
    return c;
}

// Collects the 'c' and 'w' frames a link receives.
struct Heard : FrameHandler {
    std::vector<std::string> frames;
    void OnPoll(uint8_t) override {}
    // Connect results are kept as "c<status> <d> <n>".
    void OnConnectResult(uint16_t s, uint8_t d, uint8_t n) override
    {
        frames.push_back("c" + std::to_string(s) + " " + std::to_string(d) + " " + std::to_string(n));
    }
    void OnDisconnectResult(uint16_t, uint8_t, uint8_t) override {}
    void OnDriverList(const std::vector<ListEntry>&) override {}
    void OnNodeList(uint8_t, const std::vector<ListEntry>&) override {}
    // Data frames are kept as "w<d> <n> <payload text>".
    void OnData(uint8_t d, uint8_t n, vexa::ByteSpan data) override
    {
        frames.push_back("w" + std::to_string(d) + " " + std::to_string(n) + " " + std::string(vexa::as_chars(data)));
    }
};

class LanFixture : public ::testing::Test {
protected:
    // True only when the whole frame went out in one datagram.
    bool SendFrame(LanLink& link, std::size_t size)
    {
        std::size_t sent = 0;
        return link.Send(vexa::ByteSpan(buf_).first(size), sent) && sent == size;
    }
    bool Connect(LanLink& link, uint8_t d, uint8_t n) { return SendFrame(link, BuildConnect(buf_, d, n)); }
    bool Data(LanLink& link, uint8_t d, uint8_t n, std::string_view s)
    {
        return SendFrame(link, BuildData(buf_, d, n, vexa::as_bytes(s)));
    }
    // Dispatches and receives until `count` frames were heard or 3 s passed.
    std::vector<std::string> Listen(LanLink& link, std::size_t count)
    {
        Heard heard;
        const uint32_t start = clock_.now_ms();
        while (heard.frames.size() < count && !vexa::ticks_elapsed(start, clock_.now_ms(), 3000)) {
            loop_.dispatch(10);
            std::byte in[8192];
            std::size_t got = 0;
            while (link.Receive(in, got) && got > 0) ParseFrames(vexa::ByteSpan(in, got), heard);
        }
        return heard.frames;
    }

    vexa::net::EventLoop loop_;
    const vexa::Clock& clock_ = vexa::SystemClock::instance();
    std::byte buf_[kMaxDataFrame];
};

}  // namespace

TEST_F(LanFixture, EthernetHandshakeYieldsVersionAndPort)
{
    panelsim::PanelConfig c = panelsim::DefaultConfig();
    c.version[0] = 4;
    c.version[1] = 5;
    c.version[2] = 6;
    Panel panel(TestAddress(2), c);
    HandshakeResult r;
    ASSERT_TRUE(EthernetHandshake(loop_, clock_, panel.Command(), r));
    EXPECT_EQ(r.version, PackVersion(4, 5, 6));
    EXPECT_EQ(r.data_port, panel.DataPort());
    EXPECT_EQ(loop_.size(), 0u);  // the command connection is gone
}

TEST_F(LanFixture, HandshakeFailures)
{
    struct Case {
        const char* name;
        void (*fault)(panelsim::PanelConfig&);
    } cases[] = {
        {"INIT answer without Port", [](panelsim::PanelConfig& c) { c.faults.init_without_port = true; }},
        // The first read holds "22" without CR LF and is dropped; the next
        // starts with "0", which is no greeting.
        {"greeting in two pieces", [](panelsim::PanelConfig& c) { c.faults.split_greeting = true; }},
        {"no greeting", [](panelsim::PanelConfig& c) { c.faults.no_greeting = true; }},
    };
    // Each case gets its own address, 3 upward, so no panel of an earlier case is met.
    uint32_t n = 3;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Panel panel(TestAddress(n++), WithFault(k.fault));
        LanLink link(loop_);
        // Needed because each panel listens on a free port, not port 21.
        link.SetCommandPort(panel.Command().port);
        EXPECT_FALSE(link.Connect(panel.Command().address));
        EXPECT_FALSE(link.IsUp());
        EXPECT_EQ(link.LocalPort(), 0);  // no datagram socket was made
        // Fail leaves the flags at kClosed.
        EXPECT_EQ(link.Flags(), LanLink::kClosed);
        EXPECT_EQ(loop_.size(), 0u);
    }
    // Nobody listening at all.
    LanLink link(loop_);
    // No panel runs on TestAddress(9), so the connect to port 1 there fails and Connect returns
    // false.
    link.SetCommandPort(1);
    EXPECT_FALSE(link.Connect(TestAddress(9)));
}

TEST_F(LanFixture, UsbHandshakeAcceptsQuitAnswered221)
{
    // The USB exchange has no greeting; run it over a command connection
    // to a panel that sends none.
    panelsim::PanelConfig c = panelsim::DefaultConfig();
    c.faults.no_greeting = true;
    c.quit_code = 221;
    c.version[1] = 2;
    Panel panel(TestAddress(10), c);
    TcpCommandLink link(loop_);
    // The callback does nothing; the test polls Ready and Failed itself.
    ASSERT_TRUE(link.Start(panel.Command(), [] {}));
    const uint32_t start = clock_.now_ms();
    while (!link.Ready() && !link.Failed() && !vexa::ticks_elapsed(start, clock_.now_ms(), 3000)) loop_.dispatch(10);
    ASSERT_TRUE(link.Ready());
    uint32_t version = 0;
    // UsbHandshake drives the link through Write, Read and Wait, and Wait dispatches loop_.
    EXPECT_TRUE(UsbHandshake(link, clock_, version));
    EXPECT_EQ(version, PackVersion(1, 2, 0));
}

TEST_F(LanFixture, TwoLinksToOnePanelEachHearOnlyTheirNode)
{
    Panel panel(TestAddress(11));
    LanLink a(loop_), b(loop_);
    a.SetCommandPort(panel.Command().port);
    b.SetCommandPort(panel.Command().port);
    ASSERT_TRUE(a.Connect(panel.Command().address));
    ASSERT_TRUE(b.Connect(panel.Command().address));
    EXPECT_TRUE(a.IsUp());
    EXPECT_EQ(a.Flags() & 0x7, 0x7);
    EXPECT_EQ(a.DataPort(), panel.DataPort());
    // The two links need different local ports, so the panel can tell them apart.
    EXPECT_NE(a.LocalPort(), b.LocalPort());

    ASSERT_TRUE(Connect(a, 1, 1));
    // Status 0: the node was connected.
    EXPECT_EQ(Listen(a, 1), std::vector<std::string>{"c0 1 1"});
    ASSERT_TRUE(Connect(b, 1, 2));
    EXPECT_EQ(Listen(b, 1), std::vector<std::string>{"c0 1 2"});
    ASSERT_TRUE(Connect(b, 1, 1));
    // Status 4099 because node 1 1 is already held by link a.
    EXPECT_EQ(Listen(b, 1), std::vector<std::string>{"c4099 1 1"});  // held by the other link

    ASSERT_TRUE(Data(a, 1, 1, "to-one"));
    ASSERT_TRUE(Data(b, 1, 2, "to-two"));
    EXPECT_EQ(Listen(a, 1), std::vector<std::string>{"w1 1 to-one"});
    EXPECT_EQ(Listen(b, 1), std::vector<std::string>{"w1 2 to-two"});
    EXPECT_TRUE(Listen(a, 0).empty());
}

TEST_F(LanFixture, LargestDataFrameIsOneDatagramAndStrangersAreNotHeard)
{
    Panel panel(TestAddress(12));
    LanLink link(loop_);
    link.SetCommandPort(panel.Command().port);
    ASSERT_TRUE(link.Connect(panel.Command().address));
    ASSERT_TRUE(Connect(link, 1, 1));
    ASSERT_EQ(Listen(link, 1).size(), 1u);

    // A datagram from anyone but the panel never reaches the link.
    vexa::net::Socket stranger = vexa::net::Socket::open(vexa::net::Socket::Kind::udp);
    // A different loopback address from the panel's.
    ASSERT_TRUE(stranger.bind({TestAddress(13), 0}));
    const vexa::Bytes fake = vexa::bytes_of({2, 'w', 3, 0, 1, 1, 'X'});
    // The link's datagram socket is connected to the panel's data port, so the kernel delivers
    // nothing from other sources to it.
    ASSERT_EQ(stranger.send_to(fake, link.LocalEndpoint()).status, vexa::net::Io::ok);

    const std::string batch(kMaxBatch, 'z');
    ASSERT_TRUE(Data(link, 1, 1, batch));
    // The echo comes back in datagrams of at most 8192 bytes, the relay's
    // receive buffer: 8186 data bytes, then the last 6.
    Heard heard;
    // Room beyond the largest frame, so a datagram over 8192 bytes would arrive whole and fail the
    // size check.
    std::byte in[kMaxDataFrame + 16];
    std::size_t got = 0;
    const uint32_t start = clock_.now_ms();
    while (heard.frames.size() < 2 && !vexa::ticks_elapsed(start, clock_.now_ms(), 3000)) {
        loop_.dispatch(10);
        while (link.Receive(in, got) && got > 0) {
            EXPECT_LE(got, 8192u);
            ParseFrames(vexa::ByteSpan(in, got), heard);
        }
    }
    ASSERT_EQ(heard.frames.size(), 2u);
    // A data frame has 6 header bytes, so the first datagram holds 6 + 8186 = 8192 bytes and the
    // rest come in the second.
    EXPECT_EQ(heard.frames[0], "w1 1 " + batch.substr(0, 8186));
    EXPECT_EQ(heard.frames[1], "w1 1 " + batch.substr(8186));
}

TEST_F(LanFixture, TraceHookSeesTheCommandExchangeAndEveryDatagram)
{
    Panel panel(TestAddress(20));
    trace_testing::RecordingHook hook;
    LanLink link(loop_);
    link.SetTrace(&hook);
    link.SetCommandPort(panel.Command().port);
    ASSERT_TRUE(link.Connect(panel.Command().address));
    ASSERT_TRUE(Connect(link, 1, 1));
    ASSERT_EQ(Listen(link, 1), std::vector<std::string>{"c0 1 1"});
    ASSERT_TRUE(Data(link, 1, 1, "abc"));
    ASSERT_EQ(Listen(link, 1), std::vector<std::string>{"w1 1 abc"});

    const auto commands = hook.Of(TraceKind::command);
    std::string exchange;
    for (const auto& e : commands) {
        // Each piece reads "> " or "< " for its direction, then its first four characters.
        exchange += (e.point.direction == TraceDirection::to_panel ? "> " : "< ") + e.text().substr(0, 4) + "|";
        EXPECT_EQ(e.point.panel_address, panel.Command().address);
        EXPECT_EQ(e.point.panel_port, panel.Command().port);
        EXPECT_NE(e.point.host_port, 0);
    }
    EXPECT_EQ(exchange, "< 220 |> NOOP|< 200 |> FTPC|< 200 |");

    const auto datagrams = hook.Of(TraceKind::datagram);
    ASSERT_EQ(datagrams.size(), 4u);
    // The third and fourth bytes hold the length of what follows, low byte first: 2 for d and n, 4
    // for a two-byte status plus d and n, 5 for d, n and "abc".
    const vexa::Bytes expected[] = {vexa::bytes_of({2, 'C', 2, 0, 1, 1}), vexa::bytes_of({2, 'c', 4, 0, 0, 0, 1, 1}),
                                    vexa::bytes_of({2, 'W', 5, 0, 1, 1, 'a', 'b', 'c'}),
                                    vexa::bytes_of({2, 'w', 5, 0, 1, 1, 'a', 'b', 'c'})};
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        SCOPED_TRACE(i);
        const TracePoint& p = datagrams[i].point;
        EXPECT_EQ(datagrams[i].bytes, expected[i]);
        // Even entries go to the panel and odd ones come back, one reply to each send.
        EXPECT_EQ(p.direction, i % 2 == 0 ? TraceDirection::to_panel : TraceDirection::from_panel);
        EXPECT_EQ(p.panel_address, panel.Command().address);
        EXPECT_EQ(p.panel_port, panel.DataPort());
        EXPECT_EQ(p.host_port, link.LocalPort());
        EXPECT_EQ(p.host_address, link.LocalEndpoint().address);
    }
}

// Opening never waits: the link lingers in linking while the loop turns, and
// fails by its own bound (the connect's, or a reply's) on the loop's clock.
TEST(LanLinkOpening, FailsByItsBoundWhileTheLoopTurns)
{
    struct Case {
        const char* name;
        bool answers_syn;  // the kernel completes the connect, but nobody ever talks
        uint32_t bound_ms;
    } cases[] = {
        {"connect never answered", false, kConnectBoundMs},
        {"accepted, no greeting", true, kCommandTimeoutMs},
    };
    uint32_t n = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A manual clock at 1000, so the loop's timers move only with advance.
        vexa::ManualClock clock(1000);
        vexa::net::EventLoop loop(clock);
        const uint32_t address = TestAddress(n++);
        vexa::net::Socket listener;
        std::unique_ptr<linkrelay::testing::SilentPort> silent;
        vexa::net::Endpoint panel;
        if (c.answers_syn) {
            listener = vexa::net::Socket::open(vexa::net::Socket::Kind::tcp);
            // The listener is never accepted: the kernel completes the connect, but no greeting is
            // ever sent.
            ASSERT_TRUE(listener.bind({address, 0}) && listener.listen(4));
            panel = listener.local_endpoint();
        } else {
            silent = std::make_unique<linkrelay::testing::SilentPort>(vexa::net::Endpoint{address, 0});
            ASSERT_TRUE(silent->valid());
            panel = silent->endpoint();
        }
        // Something else the loop serves meanwhile.
        bool ticked = false;
        // The 10 ms timer shows the loop serves other work while the link is linking.
        loop.start_timer(10, [&] { ticked = true; });

        LanLink link(loop);
        link.SetCommandPort(panel.port);
        link.Begin(address);
        EXPECT_EQ(link.GetState(), LanLink::State::linking);
        for (int i = 0; i < 20; ++i) loop.dispatch(5);  // the connect completes, or its SYN is dropped
        clock.advance(10);
        loop.dispatch(0);
        EXPECT_TRUE(ticked);
        // Elapsed time is now 10 + bound_ms - 11 = bound_ms - 1, e.g. 4999 of 5000 for the
        // connect, so the bound has not fired; the next 1 ms reaches it.
        clock.advance(c.bound_ms - 11);
        loop.dispatch(0);
        EXPECT_EQ(link.GetState(), LanLink::State::linking);
        clock.advance(1);
        loop.dispatch(0);
        EXPECT_EQ(link.GetState(), LanLink::State::failed);
        EXPECT_FALSE(link.IsUp());
        // Fail leaves the flags at kClosed.
        EXPECT_EQ(link.Flags(), LanLink::kClosed);
        EXPECT_EQ(loop.size(), 0u);  // the command connection is gone
    }
}

TEST_F(LanFixture, BeginReturnsAtOnceAndTheLoopBringsTheLinkUp)
{
    Panel panel(TestAddress(40));
    LanLink link(loop_);
    link.SetCommandPort(panel.Command().port);
    link.Begin(panel.Command().address);
    EXPECT_EQ(link.GetState(), LanLink::State::linking);
    const uint32_t start = clock_.now_ms();
    while (link.GetState() == LanLink::State::linking && !vexa::ticks_elapsed(start, clock_.now_ms(), 3000))
        loop_.dispatch(10);
    EXPECT_EQ(link.GetState(), LanLink::State::up);
    EXPECT_EQ(link.DataPort(), panel.DataPort());
    // Closing and beginning again runs a fresh handshake.
    link.Begin(panel.Command().address);
    EXPECT_EQ(link.GetState(), LanLink::State::linking);
    // Close cancels the fresh handshake, so its callback never runs.
    link.Close();
    EXPECT_EQ(link.GetState(), LanLink::State::closed);
    EXPECT_EQ(loop_.size(), 0u);
}
