// The fault matrix: each row a fault of the panel, its link or the
// application, the state the relays must end in, and the time that may take.
// A row fails when the end state is not reached within its bound times
// kMargin (sanitizer builds on busy machines); the time it took is printed.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

#include "engine_rig.hpp"
#include "linkrelay/links/lan_link.hpp"
#include "linkrelay/protocol/frames.hpp"
#include "silent_port.hpp"
#include "vexa/net/interfaces.hpp"

using namespace linkrelay;
using namespace linkrelay::testing;

namespace {

constexpr uint32_t kMargin = 5;

// The machine's clock, which a test can also move forward at once: a wait of
// seconds in the engine passes without the test sleeping through it.
class JumpClock final : public vexa::Clock {
public:
    uint32_t now_ms() const override { return vexa::SystemClock::instance().now_ms() + offset_.load(); }
    vexa::LocalTime local_time() const override { return vexa::SystemClock::instance().local_time(); }
    void jump(uint32_t ms) { offset_ += ms; }

private:
    std::atomic<uint32_t> offset_{0};
};

enum class Fault {
    panel_reboots,          // killed mid-relay, started again on its address
    panel_switched_off,     // switched off past its release time, then on again
    node_held_on_return,    // back with the node taken by another host meanwhile
    node_held_on_switch_on, // the same after it was switched off first
    cable_out_briefly,      // unreachable for less than the panel's release time
    cable_out_past_release, // unreachable long enough for the panel to release the relay
    device_gone,            // USB: the endpoint disappears and comes back
    endpoint_hangs,         // USB: the endpoint takes bytes and answers nothing
    late_connect_answer,    // 'c' after the requester's 10000 ms
    late_disconnect_answer, // 'd' after the engine's 1000 ms
    late_data,              // the node answers seconds later
    application_stops_reading,
    connect_never_answered, // a switched-off panel: its address swallows every SYN
};

struct Row {
    const char* name;
    LinkKind kind;
    Fault fault;
    const char* end_state;
    uint32_t bound_ms;  // what the specified time-outs allow
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

const Row kRows[] = {
    {"LanPanelReboots", LinkKind::EthernetFound, Fault::panel_reboots,
     "a frame to the dead port is refused and the relay shows linking at once; once the panel is back the relay "
     "is made again on its own link, 'C' again, online, byte-exact, one relink, no user action",
     3000},
    {"LanPanelSwitchedOff", LinkKind::EthernetFound, Fault::panel_switched_off,
     "the polls stop and the relay shows linking; its tries hang on the silent panel; switched on, the relay "
     "is made again by itself, online, byte-exact",
     3000},
    {"LanNodeHeldOnReturn", LinkKind::EthernetFound, Fault::node_held_on_return,
     "the panel that came back refuses the node (0x1003): the relay ends, its owner is told, the port is free",
     3000},
    {"LanNodeHeldAfterSwitchedOff", LinkKind::EthernetFound, Fault::node_held_on_switch_on,
     "the polls stop (the panel switched off), then a panel in its place refuses the node (0x1003): the relay "
     "ends, its owner is told, the port is free",
     3000 + kConnectBoundMs},
    {"LanCableOutBriefly", LinkKind::EthernetFound, Fault::cable_out_briefly,
     "while out, a connect to the panel gets 3 and leaves no entry; back in, the relay carries on by itself, "
     "byte-exact, nothing stale mixed in",
     1000},
    {"LanCableOutPastRelease", LinkKind::EthernetAdded, Fault::cable_out_past_release,
     "the panel released the relay; its silence shows the relay linking; back in, the relay is made again by "
     "itself, online, byte-exact; the disconnect is answered at once",
     3000},
    {"UsbDeviceGoneAndBack", LinkKind::Usb, Fault::device_gone,
     "link closed, the live relays kept and shown linking, a request or a connect gets 3 and leaves nothing; "
     "back, the link reopens, 'C' goes again, online once it is answered, and what the application wrote "
     "meanwhile arrives byte-exact",
     RelayEngine::kUsbRetryMs + 1000},
    {"UsbEndpointHangs", LinkKind::Usb, Fault::endpoint_hangs,
     "link closed after 5000 ms without a read and reopened; the relay carries bytes byte-exact again",
     UsbLink::kSilenceMs + RelayEngine::kUsbRetryMs + 1000},
    {"LanLateConnectAnswer", LinkKind::EthernetFound, Fault::late_connect_answer,
     "connect gets 2; the late 'c' removes the entry, frees the port and sends 'D': the panel lets the node go "
     "at once, so a new connect gets it",
     1500},
    {"UsbLateConnectAnswer", LinkKind::Usb, Fault::late_connect_answer,
     "connect gets 2; the late 'c' removes the entry, frees the port and sends 'D' (the host holds nothing)",
     1500},
    {"LanLateDisconnectAnswer", LinkKind::EthernetFound, Fault::late_disconnect_answer,
     "disconnect gets 0 after 1000 ms, the port is free; the late 'd' harms no new relay", RelayEngine::kCloseTimeoutMs},
    {"UsbLateDisconnectAnswer", LinkKind::Usb, Fault::late_disconnect_answer,
     "disconnect gets 0 after 1000 ms, the port is free; the late 'd' harms no new relay", RelayEngine::kCloseTimeoutMs},
    {"LanLateData", LinkKind::EthernetFound, Fault::late_data,
     "the late answer arrives whole and in order; the relay stays live", 1500},
    {"UsbLateData", LinkKind::Usb, Fault::late_data,
     "the late answer arrives whole and in order; the relay stays live", 1500},
    {"LanApplicationStopsReading", LinkKind::EthernetFound, Fault::application_stops_reading,
     "the other relay carries on byte-exact; the stalled backlog is dropped after the port's write time-out; "
     "the relay carries again once its application reads",
     1000 + 8192},
    {"UsbApplicationStopsReading", LinkKind::Usb, Fault::application_stops_reading,
     "the other relay carries on byte-exact; the stalled backlog is dropped after the port's write time-out; "
     "the relay carries again once its application reads",
     1000 + 8192},
    {"LanConnectNeverAnswered", LinkKind::EthernetFound, Fault::connect_never_answered,
     "while the connect to the silent panel is pending the other relay's echo keeps its p99 below 50 ms; the "
     "connect gets 3 by the connect bound and leaves no entry; the other relay carries on",
     kConnectBoundMs},
};

using Steady = std::chrono::steady_clock;

// Another host on the panel's data port: takes a node and holds it.
class LanHost {
public:
    explicit LanHost(uint32_t panel) : link_(loop_) { link_.Connect(panel); }

    // The status of the panel's 'c', or -1 when none came within 3 s.
    int take_node(uint8_t driver, uint8_t node)
    {
        std::array<std::byte, 8> frame{};
        std::size_t n = 0;
        if (!link_.Send(vexa::ByteSpan(frame).first(BuildConnect(frame, driver, node)), n)) return -1;
        std::array<std::byte, 8192> in{};
        const auto end = Steady::now() + std::chrono::seconds(3);
        while (Steady::now() < end) {
            loop_.dispatch(20);
            while (link_.Receive(in, n) && n > 0)
                if (n == 8 && in[0] == std::byte{0x02} && in[1] == std::byte{'c'})
                    return std::to_integer<int>(in[4]) | std::to_integer<int>(in[5]) << 8;
        }
        return -1;
    }

private:
    vexa::net::EventLoop loop_;
    LanLink link_;
};

uint32_t ms_since(Steady::time_point start)
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
}

class FaultMatrix : public EngineRig, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        // Port 21 of an address nobody else uses: in a network of the test's own.
        std::string why;
        if (row().fault == Fault::connect_never_answered && !vexa::net::enter_private_network(why))
            GTEST_SKIP() << "no private network namespace here: " << why;
        EngineRig::SetUp();
    }

    const Row& row() const { return GetParam(); }
    bool usb() const { return row().kind == LinkKind::Usb; }
    uint32_t allowed() const { return row().bound_ms * kMargin; }
    RelayEngine& engine() { return engine_for(row().kind); }

    // The panel of this row, driver 1 with the given nodes and settings. Over
    // USB data leaves with the answers to polls; the panel releases a host it
    // has not heard for five of them, which a busy machine must not provoke.
    void start_row_panel(const std::string& extra = {}, const std::string& nodes = "node 1 Node1\nnode 2 Node2\n")
    {
        start_panel(panel_, (usb() ? "poll-ms 50\n" : "") + extra + "driver 1 PLC1\n" + nodes, usb());
    }

    RelaySetting row_setting(uint8_t com, uint8_t node) const
    {
        return setting(com, row().kind, usb() ? 0 : panel_, 1, node);
    }

    // The application's port `com` opened and relayed to node `node`.
    void relay(uint8_t com, uint8_t node, std::unique_ptr<VirtualComPort>& user, RelaySetting& s)
    {
        user = open_user(com);
        ASSERT_TRUE(user);
        s = row_setting(com, node);
        ASSERT_EQ(connect(s), RESULT_OK);
    }

    // The row's panel and the engines, COM1 relayed to node 1 and carrying bytes.
    void relaying(std::unique_ptr<VirtualComPort>& user, RelaySetting& s)
    {
        start_row_panel();
        start_engines();
        ASSERT_NO_FATAL_FAILURE(relay(1, 1, user, s));
        expect_round_trip(*user, 5000, 1);
    }

    void signal_panel(int sig) { ASSERT_EQ(::kill(panels_.back().pid(), sig), 0); }

    // True while the panel takes command connections.
    bool panel_reachable() const
    {
        vexa::net::EventLoop loop;
        HandshakeResult r;
        return EthernetHandshake(loop, vexa::SystemClock::instance(), {panel_, 21}, r);
    }

    static bool usb_endpoint_there() { return std::filesystem::exists(vexa::machine_root() / "run/usb/panel"); }

    // The end state reached: how long it took (rows that move the engine's
    // clock count what they moved it by), checked against the row's bound.
    void reached(uint32_t took_ms)
    {
        std::printf("[ row %s ] end state in %u ms (bound %u ms)\n", row().name, took_ms, row().bound_ms);
        RecordProperty("end_state_ms", static_cast<int>(took_ms));
        EXPECT_LE(took_ms, allowed());
    }

    void expect_round_trip(VirtualComPort& user, std::size_t n, unsigned seed)
    {
        const std::string data = pattern(n, seed);
        EXPECT_TRUE(round_trip(user, data, 10000) == data);
    }

    // Reads until nothing has come for `quiet_ms`.
    static void drain(VirtualComPort& user, uint32_t quiet_ms = 300)
    {
        while (!read_some(user, 1, quiet_ms).empty()) {
        }
    }

    void panel_reboots(bool silent);
    void node_held(bool silent);
    void cable_out(bool past_release);
    void device_gone();
    void endpoint_hangs();
    void late_connect_answer();
    void late_disconnect_answer();
    void late_data();
    void application_stops_reading();
    void connect_never_answered();

    // The panel has polled the relay on `s` a few times: the relay knows its period.
    void polled(const RelaySetting& s)
    {
        ASSERT_TRUE(wait_for([&] { return counts(s).since_poll_ms.has_value(); }));
        vexa::sleep_ms(500);
    }

    // The relay on `s` is online again after its link was made again.
    bool back_online(const RelaySetting& s, uint32_t relinks)
    {
        return wait_for([&] { return counts(s).state == LinkState::online && counts(s).relinks >= relinks; },
                        allowed());
    }

    const uint32_t panel_ = panel_address(0);
    JumpClock engine_clock_;
    SharedClock request_clock_;
};

void FaultMatrix::panel_reboots(bool silent)
{
    // Polled every 200 ms: released, and missed, within a second.
    start_row_panel("poll-ms 200\n");
    start_engines();
    std::unique_ptr<VirtualComPort> user;
    RelaySetting s;
    ASSERT_NO_FATAL_FAILURE(relay(1, 1, user, s));
    expect_round_trip(*user, 5000, 1);
    EXPECT_EQ(counts(s).state, LinkState::online);

    if (!silent) {
        panels_.back().kill();
        panels_.back().wait();
        panels_.pop_back();
        // A byte toward the dead port: the kernel's refusal tells before the polls' silence could.
        std::size_t n = 0;
        ASSERT_TRUE(user->write_now(vexa::as_bytes(std::string("x")), n));
        EXPECT_TRUE(wait_for([&] { return counts(s).state == LinkState::linking; }, 700));
        start_row_panel();  // on a data port of its own choosing, knowing no relay
    } else {
        ASSERT_NO_FATAL_FAILURE(polled(s));
        signal_panel(SIGPWR);
        EXPECT_TRUE(wait_for([&] { return counts(s).state == LinkState::linking; }, 5000));
        vexa::sleep_ms(1200);  // past the panel's release, a try or two hanging on it
        signal_panel(SIGPWR);
    }
    EXPECT_EQ(engine().stats().live, 1u);
    const auto start = Steady::now();
    ASSERT_TRUE(back_online(s, 1));
    reached(ms_since(start));
    EXPECT_TRUE(requester_->ended().empty());
    expect_round_trip(*user, 20000, 2);
    EXPECT_EQ(engine().stats().live, 1u);
}

void FaultMatrix::node_held(bool silent)
{
    start_row_panel("poll-ms 200\n");
    start_engines();
    std::unique_ptr<VirtualComPort> user;
    RelaySetting s;
    ASSERT_NO_FATAL_FAILURE(relay(1, 1, user, s));
    expect_round_trip(*user, 5000, 1);
    ASSERT_NO_FATAL_FAILURE(polled(s));

    if (silent) {
        // Gone without a word, its tries hanging, before it is replaced.
        signal_panel(SIGPWR);
        EXPECT_TRUE(wait_for([&] { return counts(s).state == LinkState::linking; }, 5000));
        vexa::sleep_ms(1200);
    }
    panels_.back().kill();
    panels_.back().wait();
    panels_.pop_back();
    start_row_panel("poll-ms 0\n");  // never lets the other host go
    // Another host takes the node before the relay is back.
    const auto start = Steady::now();
    LanHost other(panel_);
    ASSERT_EQ(other.take_node(1, 1), 0);

    ASSERT_TRUE(wait_for([&] { return engine().stats().entries == 0; }, allowed()));
    reached(ms_since(start));
    EXPECT_EQ(requester_->ended(), std::vector<std::string>{"lan 1 4099"});
    EXPECT_EQ(counts(s).state, LinkState::offline);
    EXPECT_TRUE(panel_side_free(2));
}

void FaultMatrix::cable_out(bool past_release)
{
    // Released after five poll periods unheard: 5000 ms, or 1000 ms.
    start_row_panel(past_release ? "poll-ms 200\n" : "");
    start_engines();
    std::unique_ptr<VirtualComPort> user;
    RelaySetting s;
    ASSERT_NO_FATAL_FAILURE(relay(1, 1, user, s));
    expect_round_trip(*user, 5000, 1);

    if (past_release) {
        ASSERT_NO_FATAL_FAILURE(polled(s));
    }
    signal_panel(SIGUSR1);
    ASSERT_TRUE(wait_for([&] { return !panel_reachable(); }));
    if (!past_release) {
        // Another relay to the unreachable panel: 3, and nothing left of it.
        RelaySetting other = row_setting(3, 2);
        EXPECT_EQ(connect(other), RESULT_PANEL_NOT_CONNECTED);
        EXPECT_TRUE(wait_for([&] { return engine().stats().entries == 1; }));
        EXPECT_TRUE(panel_side_free(4));
    } else {
        // The polls stop: the relay is no longer shown online.
        EXPECT_TRUE(wait_for([&] { return counts(s).state == LinkState::linking; }, 5000));
        vexa::sleep_ms(1000);
    }
    signal_panel(SIGUSR1);
    ASSERT_TRUE(wait_for([&] { return panel_reachable(); }));
    EXPECT_EQ(engine().stats().live, 1u);

    if (!past_release) {
        const auto start = Steady::now();
        expect_round_trip(*user, 20000, 2);
        reached(ms_since(start));
        return;
    }
    const auto start = Steady::now();
    ASSERT_TRUE(back_online(s, 1));
    reached(ms_since(start));
    expect_round_trip(*user, 20000, 2);
    const auto asked = Steady::now();
    EXPECT_EQ(disconnect(s), RESULT_OK);
    EXPECT_LT(ms_since(asked), RelayEngine::kCloseTimeoutMs);  // answered, not timed out
    EXPECT_TRUE(panel_side_free(2));
}

void FaultMatrix::device_gone()
{
    start_row_panel();
    start_engines();
    std::unique_ptr<VirtualComPort> user1, user3;
    RelaySetting a, b;
    ASSERT_NO_FATAL_FAILURE(relay(1, 1, user1, a));
    ASSERT_NO_FATAL_FAILURE(relay(3, 2, user3, b));
    expect_round_trip(*user1, 5000, 1);
    const uint32_t opens = engine().stats().usb_opens;

    signal_panel(SIGUSR1);
    ASSERT_TRUE(wait_for([&] { return !usb_endpoint_there(); }));
    ASSERT_TRUE(wait_for([&] { return !engine().stats().usb_open; }));
    // Requests while it is gone get 3, a connect too; the live relays stay, shown linking.
    std::vector<DriverInfo> drivers;
    EXPECT_EQ(requester_->submit(&drivers, 0, REQ_GET_DRIVERS, LinkKind::Usb, 10000), RESULT_PANEL_NOT_CONNECTED);
    RelaySetting c = row_setting(5, 2);
    EXPECT_EQ(connect(c), RESULT_PANEL_NOT_CONNECTED);
    EXPECT_EQ(engine().stats().entries, 2u);
    EXPECT_EQ(counts(a).state, LinkState::linking);
    EXPECT_EQ(counts(b).state, LinkState::linking);
    // What the applications write meanwhile waits in their ports.
    const std::string waiting1 = pattern(2000, 3), waiting3 = pattern(1500, 4);
    std::size_t n = 0;
    ASSERT_TRUE(user1->write_now(vexa::as_bytes(waiting1), n) && n == waiting1.size());
    ASSERT_TRUE(user3->write_now(vexa::as_bytes(waiting3), n) && n == waiting3.size());

    signal_panel(SIGUSR1);
    const auto start = Steady::now();
    std::string got1, got3;
    std::thread other([&] { got3 = read_some(*user3, waiting3.size(), allowed()); });
    got1 = read_some(*user1, waiting1.size(), allowed());
    other.join();
    reached(ms_since(start));
    EXPECT_GT(engine().stats().usb_opens, opens);
    EXPECT_EQ(counts(a).relinks, engine().stats().usb_opens - opens);
    EXPECT_EQ(counts(a).state, LinkState::online);
    EXPECT_TRUE(got1 == waiting1);
    EXPECT_TRUE(got3 == waiting3);
    expect_kept_apart(*user1, *user3, 30000, 20000);
}

void FaultMatrix::endpoint_hangs()
{
    start_row_panel();
    start_engines(engine_clock_);
    std::unique_ptr<VirtualComPort> user;
    RelaySetting s;
    ASSERT_NO_FATAL_FAILURE(relay(1, 1, user, s));
    expect_round_trip(*user, 5000, 1);
    const uint32_t opens = engine().stats().usb_opens;

    signal_panel(SIGUSR2);
    vexa::sleep_ms(200);  // the panel has fallen silent
    EXPECT_TRUE(engine().stats().usb_open);
    // The silence passes at once; again should the panel have been slow to hang.
    auto silence = [&] {
        engine_clock_.jump(UsbLink::kSilenceMs);
        engine().nudge();
        return Steady::now();
    };
    const auto start = silence();
    auto last = start;
    EXPECT_TRUE(wait_for(
        [&] {
            if (engine().stats().usb_opens > opens) return true;
            if (engine().stats().usb_open && ms_since(last) > 1000) last = silence();
            return false;
        },
        allowed()));
    expect_round_trip(*user, 20000, 2);
    reached(UsbLink::kSilenceMs + ms_since(start));
    EXPECT_EQ(engine().stats().live, 1u);
}

void FaultMatrix::late_connect_answer()
{
    start_row_panel("answer-delay-ms 1500\n");
    start_engines(vexa::SystemClock::instance(), request_clock_, [this] { request_clock_.advance(100); });
    RelaySetting s = row_setting(1, 1);
    const auto start = Steady::now();
    const uint32_t before = request_clock_.now_ms();
    EXPECT_EQ(connect(s), RESULT_TIMEOUT);
    EXPECT_GT(request_clock_.now_ms() - before, 10000u);
    EXPECT_EQ(engine().stats().entries, 1u);  // waiting for the answer

    EXPECT_TRUE(wait_for([&] { return engine().stats().entries == 0; }, allowed()));
    reached(ms_since(start));
    EXPECT_TRUE(panel_side_free(2));
    // The 'D' freed the node: another host gets it long before the panel
    // would have missed the undone relay's poll answers.
    if (!usb()) {
        LanHost other(panel_);
        EXPECT_EQ(other.take_node(1, 1), 0);
    }
}

void FaultMatrix::late_disconnect_answer()
{
    start_row_panel("answer-delay-ms 1200\n");
    start_engines();
    std::unique_ptr<VirtualComPort> user;
    RelaySetting s;
    ASSERT_NO_FATAL_FAILURE(relay(1, 1, user, s));

    const auto start = Steady::now();
    EXPECT_EQ(disconnect(s), RESULT_OK);
    const uint32_t took = ms_since(start);
    EXPECT_GE(took, RelayEngine::kCloseTimeoutMs - 10);
    reached(took);
    EXPECT_TRUE(panel_side_free(2));

    // The late 'd' comes while the node is connected again.
    ASSERT_EQ(connect(s), RESULT_OK);
    vexa::sleep_ms(300);
    EXPECT_EQ(engine().stats().live, 1u);
    expect_round_trip(*user, 20000, 2);
}

void FaultMatrix::late_data()
{
    vexa::net::Socket listener = vexa::net::Socket::open(vexa::net::Socket::Kind::tcp);
    ASSERT_TRUE(listener.bind({vexa::net::kLoopback, 0}));
    ASSERT_TRUE(listener.listen(1));
    start_row_panel({}, "node 1 Node1 tcp " + vexa::net::endpoint_text(listener.local_endpoint()) + "\n");
    start_engines();
    std::unique_ptr<VirtualComPort> user;
    RelaySetting s;
    ASSERT_NO_FATAL_FAILURE(relay(1, 1, user, s));
    vexa::net::Socket node;  // the node's side of the panel's TCP backend
    ASSERT_TRUE(wait_for([&] { return (node = listener.accept()).valid(); }));

    const std::string request = "read 1000 words";
    std::size_t n = 0;
    ASSERT_TRUE(user->write_now(vexa::as_bytes(request), n) && n == request.size());
    std::string asked;
    std::byte buf[256];
    ASSERT_TRUE(wait_for([&] {
        const vexa::net::IoResult r = node.receive(buf);
        if (r.status == vexa::net::Io::ok) asked += vexa::as_chars(vexa::ByteSpan(buf, r.count));
        return asked.size() >= request.size();
    }));
    EXPECT_EQ(asked, request);

    vexa::sleep_ms(1500);
    const std::string answer = pattern(30000, 5);
    const auto start = Steady::now();
    std::size_t off = 0;
    ASSERT_TRUE(wait_for([&] {
        const vexa::net::IoResult r = node.send(vexa::as_bytes(answer).subspan(off));
        if (r.status == vexa::net::Io::ok) off += r.count;
        return off == answer.size();
    }));
    const std::string got = read_some(*user, answer.size(), allowed());
    reached(1500 + ms_since(start));
    EXPECT_EQ(got.size(), answer.size());
    EXPECT_TRUE(got == answer);
    EXPECT_EQ(engine().stats().live, 1u);
}

// An application that stops reading holds up its own relay only, for as long
// as the port's write time-out; then what waits for it is dropped.
void FaultMatrix::application_stops_reading()
{
    start_row_panel();
    start_engines(engine_clock_);
    std::unique_ptr<VirtualComPort> stuck, user;
    RelaySetting a, b;
    ASSERT_NO_FATAL_FAILURE(relay(1, 1, stuck, a));
    ASSERT_NO_FATAL_FAILURE(relay(3, 2, user, b));

    // The echo of what it writes comes back to a reader that never reads,
    // until it backs up for good: a backlog that stands still (the bus
    // between the ports may hold up a burst for a moment and then take it).
    const auto flooded = Steady::now();
    const std::string flood = pattern(1 << 20, 8);
    std::size_t off = 0;
    uint32_t backlog = 0;
    auto steady_since = Steady::now();
    ASSERT_TRUE(wait_for(
        [&] {
            const uint32_t waiting = engine().stats().waiting_for_ports;
            if (waiting == 0 && off < flood.size()) {
                std::size_t n = 0;
                stuck->write_now(vexa::as_bytes(flood).subspan(off, std::min<std::size_t>(4096, flood.size() - off)),
                                 n);
                off += n;
            }
            if (waiting != backlog) {
                backlog = waiting;
                steady_since = Steady::now();
            }
            return waiting > 0 && ms_since(steady_since) >= 200;
        },
        20000));

    // The other relay carries on meanwhile. Over Ethernet the stalled relay's
    // datagrams wait in its socket, so nothing is dropped before the time-out;
    // over USB one envelope stream serves both, and the excess beyond the
    // backlog cannot wait.
    expect_round_trip(*user, 20000, 9);
    // (A machine slow enough to take the whole time-out for this reaches the end state by itself.)
    if (!usb() && ms_since(flooded) < row().bound_ms) {
        EXPECT_EQ(engine().stats().dropped_to_ports, 0u);
    }

    // Past the write time-out (1000 ms and 1 ms a byte at 115200 baud) without progress.
    const auto start = Steady::now();
    engine_clock_.jump(row().bound_ms);
    engine().nudge();
    EXPECT_TRUE(wait_for([&] { return engine().stats().waiting_for_ports == 0; }, allowed()));
    reached(row().bound_ms + ms_since(start));
    EXPECT_GT(engine().stats().dropped_to_ports, 0u);
    expect_round_trip(*user, 20000, 10);

    // Reading again, the application gets what was still on its way, then its relay carries again.
    std::size_t read_back = 0;
    for (std::string got; !(got = read_some(*stuck, 1, 300)).empty();) read_back += got.size();
    // Every echoed byte is accounted for on the stalled relay alone: read, or dropped.
    const RelayCounts ca = counts(a), cb = counts(b);
    EXPECT_EQ(ca.bytes_to_panel, off);
    EXPECT_EQ(ca.bytes_to_port, read_back);
    EXPECT_EQ(ca.backlog, 0u);
    EXPECT_EQ(ca.dropped, engine().stats().dropped_to_ports);
    EXPECT_EQ(ca.bytes_to_port + ca.dropped, off);
    EXPECT_EQ(cb.dropped, 0u);
    EXPECT_EQ(cb.bytes_to_panel, 40000u);
    EXPECT_EQ(cb.bytes_to_port, 40000u);
    expect_round_trip(*stuck, 20000, 11);
}

// A connect to a panel that never answers waits in the engine's open step
// while the relay beside it carries bytes as before.
void FaultMatrix::connect_never_answered()
{
    std::unique_ptr<VirtualComPort> user;
    RelaySetting s;
    ASSERT_NO_FATAL_FAILURE(relaying(user, s));

    // Row 0's echo, one small piece at a time: its round trips in ms, sorted.
    unsigned seed = 20;
    auto echoes = [&](const std::function<bool()>& more) {
        std::vector<uint32_t> round_trips;
        while (more()) {
            const std::string piece = pattern(16, seed++);
            const auto start = Steady::now();
            std::size_t n = 0;
            if (!user->write_now(vexa::as_bytes(piece), n) || n != piece.size()) break;
            if (read_some(*user, piece.size(), 5000) != piece) break;
            round_trips.push_back(ms_since(start));
        }
        std::sort(round_trips.begin(), round_trips.end());
        return round_trips;
    };
    auto p99 = [](const std::vector<uint32_t>& sorted) { return sorted[sorted.size() * 99 / 100]; };
    // What this machine gives now, without the fault, for the margin below.
    const std::vector<uint32_t> before = echoes([n = 0]() mutable { return n++ < 100; });
    ASSERT_EQ(before.size(), 100u);

    const uint32_t dead = panel_address(1);
    linkrelay::testing::SilentPort silent({dead, kCommandPort});
    ASSERT_TRUE(silent.valid());
    RelaySetting other = setting(3, row().kind, dead, 1, 1);
    std::atomic<bool> done{false};
    uint16_t result = 0;
    uint32_t took = 0;
    std::thread requester([&] {
        const auto start = Steady::now();
        result = connect(other);
        took = ms_since(start);
        done = true;
    });
    EXPECT_TRUE(wait_for([&] { return engine().stats().entries == 2 || done; }));
    const std::vector<uint32_t> during = echoes([&] { return !done; });
    requester.join();
    EXPECT_EQ(result, RESULT_PANEL_NOT_CONNECTED);
    EXPECT_GE(took, kConnectBoundMs - 10);  // the silence ran out, nothing refused
    reached(took);
    ASSERT_GE(during.size(), 20u);
    std::printf("[ row %s ] %zu echoes meanwhile, p99 %u ms (%u ms before), worst %u ms\n", row().name,
                during.size(), p99(during), p99(before), during.back());
    // Below 50 ms: a pass held up by the connect would cost seconds. A loaded
    // machine's own delays, which the echoes before show, are no fault.
    EXPECT_LT(p99(during), 50u + 2 * p99(before));

    EXPECT_TRUE(wait_for([&] { return engine().stats().entries == 1; }));
    EXPECT_TRUE(panel_side_free(4));
    expect_round_trip(*user, 20000, 2);
}

}  // namespace

TEST_P(FaultMatrix, EndsInItsStateWithinItsBound)
{
    RecordProperty("end_state", row().end_state);
    SCOPED_TRACE(row().end_state);
    switch (row().fault) {
    case Fault::panel_reboots: panel_reboots(false); break;
    case Fault::panel_switched_off: panel_reboots(true); break;
    case Fault::node_held_on_return: node_held(false); break;
    case Fault::node_held_on_switch_on: node_held(true); break;
    case Fault::cable_out_briefly: cable_out(false); break;
    case Fault::cable_out_past_release: cable_out(true); break;
    case Fault::device_gone: device_gone(); break;
    case Fault::endpoint_hangs: endpoint_hangs(); break;
    case Fault::late_connect_answer: late_connect_answer(); break;
    case Fault::late_disconnect_answer: late_disconnect_answer(); break;
    case Fault::late_data: late_data(); break;
    case Fault::application_stops_reading: application_stops_reading(); break;
    case Fault::connect_never_answered: connect_never_answered(); break;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });
