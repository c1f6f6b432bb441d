/*
 * Unit tests for the panelsim pieces, run in process: config parsing, find-request answers,
 * command-session replies, cutting of the USB byte stream, and PanelCore's frame handling, timing
 * and node backends. PanelCore is driven through OnFrames and Tick. A FrameSink parses each
 * outgoing frame back into a "peer:event" text line, so a test compares plain strings. Time only
 * moves when a ManualClock is advanced by hand before Tick. The backend test uses a loopback TCP
 * listener and a pseudo-terminal instead of echo backends, and makes progress only while the
 * EventLoop is dispatched.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "command_session.hpp"
#include "config.hpp"
#include "discovery.hpp"
#include "linkrelay/protocol/envelope.hpp"
#include "linkrelay/protocol/frame_parser.hpp"
#include "linkrelay/protocol/frames.hpp"
#include "linkrelay/protocol/panel_frames.hpp"
#include "panel_core.hpp"
#include "usb_server.hpp"
#include "vexa/format.hpp"
#include "vexa/text.hpp"

using namespace panelsim;
using vexa::Bytes;
using vexa::bytes_of;

TEST(PanelConfigFile, ReadsEveryKey)
{
    const char* text = R"(# a panel
version 2.3.14
command-port 2121
data-port 9000
discovery-port 0
poll-ms 0
answer-delay-ms 300
reply-delay-ms 5
quit-code 200
fault init-without-port
fault split-greeting
driver 1 PLC1
node 1 Node1
node 2 "Node two" echo
driver 7 "ドライバ"
node 3 ノード tcp 127.0.0.1:5020
node 4 Ser serial /dev/null 19200
)";
    // Starts from DefaultConfig, so the checks below only look at keys the text sets.
    PanelConfig c = DefaultConfig();
    std::string error;
    ASSERT_TRUE(ParseConfig(text, c, error)) << error;
    // One byte per version part: 2, 3 and 14 pack to 0x02, 0x03 and 0x0E, giving 0x02030E.
    EXPECT_EQ(c.PackedVersion(), 0x02030Eu);
    EXPECT_EQ(c.command_port, 2121);
    EXPECT_EQ(c.data_port, 9000);
    EXPECT_EQ(c.discovery_port, 0);
    EXPECT_EQ(c.poll_ms, 0u);
    EXPECT_EQ(c.answer_delay_ms, 300u);
    EXPECT_EQ(c.quit_code, 200);
    EXPECT_TRUE(c.faults.init_without_port && c.faults.split_greeting && !c.faults.no_greeting);
    ASSERT_EQ(c.drivers.size(), 2u);
    // A quoted name keeps its inner space, and names are held as UTF-16.
    EXPECT_EQ(c.drivers[0].nodes[1].name, u"Node two");
    EXPECT_EQ(c.drivers[1].name, vexa::u16("ドライバ"));
    // Driver 7 comes second in the text, so its nodes sit in drivers[1]; the tcp node is node 3.
    const NodeConfig& tcp = c.drivers[1].nodes[0];
    EXPECT_EQ(tcp.backend, BackendKind::tcp);
    EXPECT_EQ(tcp.tcp_peer, (vexa::net::Endpoint{0x7F000001, 5020}));
    EXPECT_EQ(c.drivers[1].nodes[1].backend, BackendKind::serial);
    EXPECT_EQ(c.drivers[1].nodes[1].baud, 19200u);
}

TEST(PanelConfigFile, RefusesBadLinesNamingThem)
{
    const char* bad[] = {
        "node 1 A",                      // before any driver
        "driver 1 A\ndriver 1 B",        // id twice
        "driver 1 A\nnode 1 X\nnode 1 Y",
        "driver 256 A",
        "driver 1 \"open",
        "version 1.2",
        "version 1.2.100",
        "fault sometimes",
        "data-port 70000",
        "colour blue",
        "driver 1 A\nnode 2 B tcp localhost:1",
        "driver 1 A\nnode 2 B modem",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // Each bad text gets a fresh config; both a false result and an error naming a line are
        // required.
        PanelConfig c;
        std::string error;
        EXPECT_FALSE(ParseConfig(text, c, error));
        EXPECT_NE(error.find("line "), std::string::npos);
    }
    // A 256-character name is refused; here only the failure is checked, not the wording of the
    // error.
    std::string long_name = "driver 1 " + std::string(256, 'x');
    PanelConfig c;
    std::string error;
    EXPECT_FALSE(ParseConfig(long_name, c, error));
}

TEST(PanelDiscovery, AnswersUnlessListed)
{
    const uint32_t self = 0x7F000005;
    // AnswerFindRequest returns the answer bytes, or empty Bytes when the panel stays quiet.
    const Bytes answer = AnswerFindRequest(MakeFindRequest({}), self);
    EXPECT_EQ(answer, bytes_of({0x62, 0, 0, 0, 0, 0, 0, 9, 0x1C, 'F', 'i', 'n', 'd', ' ', 'I', 'P', 0}));
    // A list naming only other addresses still gets an answer; the panel is silent only when its
    // own address is listed.
    EXPECT_FALSE(AnswerFindRequest(MakeFindRequest({0x7F000002}), self).empty());
    EXPECT_TRUE(AnswerFindRequest(MakeFindRequest({0x7F000002, self}), self).empty());

    const Bytes good = MakeFindRequest({0x7F000002});
    EXPECT_EQ(good.size(), 26u);
    EXPECT_EQ(Bytes(good.begin(), good.begin() + 12), bytes_of({0x42, 0, 0x0B, 0, 0, 0, 0, 18, 0, 0, 0, 1}));
    // Malformed requests get no answer: every cut, a count larger than the
    // datagram, a wrong text.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_TRUE(AnswerFindRequest(vexa::ByteSpan(good).first(n), self).empty()) << n;
    // The count byte is raised so that it claims more addresses than the 26 bytes can carry.
    Bytes huge = good;
    huge[8] = std::byte{0x40};
    EXPECT_TRUE(AnswerFindRequest(huge, self).empty());
    Bytes wrong = good;
    // One changed character in the request's text is enough to get no answer.
    wrong[20] = std::byte{'x'};
    EXPECT_TRUE(AnswerFindRequest(wrong, self).empty());
}

TEST(PanelCommandSession, RepliesLineByLine)
{
    PanelConfig c = DefaultConfig();
    // Version 3.x.7 must show up below as V03.00.07 in the INIT reply.
    c.version[0] = 3;
    c.version[2] = 7;
    // Start and Receive take the current time in ms and return the replies, each with its text and
    // the time it is due.
    CommandSession s(c, 4001, true);
    ASSERT_EQ(s.Start(0).size(), 1u);
    EXPECT_EQ(s.Start(0)[0].text.substr(0, 4), "220 ");
    // Commands may arrive cut anywhere; two in one read give two replies.
    EXPECT_TRUE(s.Receive("NO", 0).empty());
    // Four commands in one read give four replies in order; HELP is unknown and gets a 500.
    auto r = s.Receive("OP\r\nFTPC 2PRT INIT\r\nQUIT\r\nHELP\r\n", 0);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].text, "200 Command OK\r\n");
    // The INIT reply carries the port given to the constructor, zero-padded to five digits: 4001
    // becomes 04001.
    EXPECT_EQ(r[1].text, "200 Command OK,Version=V03.00.07,Port=04001\r\n");
    // The session still answers HELP after QUIT has been handled.
    EXPECT_EQ(r[2].text, "221 Goodbye\r\n");
    EXPECT_EQ(r[3].text.substr(0, 4), "500 ");
    EXPECT_FALSE(s.Broken());
    // 600 bytes with no line end mark the session as broken.
    s.Receive(std::string(600, 'x'), 0);
    EXPECT_TRUE(s.Broken());

    c.faults.split_greeting = true;
    c.faults.init_without_port = true;
    c.reply_delay_ms = 40;
    CommandSession f(c, 4001, true);
    // With split_greeting, the greeting leaves in two pieces: "22" at once and the rest
    // split_gap_ms later.
    auto g = f.Start(100);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].text, "22");
    EXPECT_EQ(g[1].due_ms, 100 + c.split_gap_ms);
    auto init = f.Receive("FTPC 2PRT INIT\r\n", 100);
    // init_without_port drops the ",Port=" part of the INIT reply.
    EXPECT_EQ(init[0].text, "200 Command OK,Version=V03.00.07\r\n");
    // The reply is due at the receive time plus reply_delay_ms: 100 + 40 = 140.
    EXPECT_EQ(init[0].due_ms, 140u);
    c.faults.no_greeting = true;
    // With no_greeting, Start returns no reply at all.
    EXPECT_TRUE(CommandSession(c, 1, true).Start(0).empty());
}

namespace {

// Writes every frame the core sends as text.
class TextSink : public FrameSink, public linkrelay::FrameHandler {
public:
    // One line per event, as "peer:text", in the order the core produced them.
    std::vector<std::string> sent;
    // Records the peer, then parses the frame; the parser calls the On* handlers below, one line
    // each, and adds nothing for a frame it drops.
    void SendFrame(PeerId peer, vexa::ByteSpan frame) override
    {
        peer_ = peer;
        linkrelay::ParseFrames(frame, *this);
    }
    void LetGo(PeerId peer) override
    {
        peer_ = peer;
        Add("let go");
    }
    // The formats: "P v" for a poll, "c"/"d" for a hex status then driver and node, "i"/"n" for
    // lists of id:name, and "w" for driver, node and data size.
    void OnPoll(uint8_t v) override { Add(vexa::format("P %u", v)); }
    void OnConnectResult(uint16_t s, uint8_t d, uint8_t n) override { Add(vexa::format("c %04X %u %u", s, d, n)); }
    void OnDisconnectResult(uint16_t s, uint8_t d, uint8_t n) override
    {
        Add(vexa::format("d %04X %u %u", s, d, n));
    }
    void OnDriverList(const std::vector<linkrelay::ListEntry>& l) override { Add("i" + Names(l)); }
    void OnNodeList(uint8_t d, const std::vector<linkrelay::ListEntry>& l) override
    {
        Add(vexa::format("n %u", d) + Names(l));
    }
    void OnData(uint8_t d, uint8_t n, vexa::ByteSpan data) override
    {
        Add(vexa::format("w %u %u %zu", d, n, data.size()));
    }

private:
    // Prefixes the peer of the frame being parsed, set just before ParseFrames runs.
    void Add(const std::string& s) { sent.push_back(vexa::format("%llu:", static_cast<unsigned long long>(peer_)) + s); }
    static std::string Names(const std::vector<linkrelay::ListEntry>& l)
    {
        std::string s;
        // Entry names are converted from UTF-16 to UTF-8 so that they compare as plain strings.
        for (const auto& e : l) s += vexa::format(" %u:", e.id) + vexa::u8(e.name);
        return s;
    }
    PeerId peer_ = 0;
};

// Members are built in declaration order, so core must stay last: it takes references to config,
// sink, backends and clock.
struct CoreFixture {
    explicit CoreFixture(PanelConfig c = DefaultConfig()) : config(std::move(c)), core(config, sink, backends, clock) {}
    // Clears the sink first, so the result holds only the lines this call produced.
    std::vector<std::string> Send(PeerId peer, const Bytes& frames)
    {
        sink.sent.clear();
        core.OnFrames(peer, frames);
        return sink.sent;
    }
    vexa::ManualClock clock{1000};
    PanelConfig config;
    TextSink sink;
    struct EchoOnly : BackendFactory {
        // Every node gets an echo backend, whatever its config says, so data sent to a node comes
        // back as a 'w' frame.
        std::unique_ptr<Backend> Open(const NodeConfig&, Deliver d) override { return OpenEcho(std::move(d)); }
    } backends;
    PanelCore core;
};

// Builds into an 8-byte buffer, then trims it to the length the builder returns.
Bytes Frame(std::size_t (*build)(vexa::MutableByteSpan, uint8_t, uint8_t), uint8_t d, uint8_t n)
{
    Bytes b(8);
    b.resize(build(b, d, n));
    return b;
}

// The payload is the driver byte, the node byte, then `size` bytes of 'x'.
Bytes Data(uint8_t d, uint8_t n, std::size_t size)
{
    Bytes payload(size + 2, std::byte{'x'});
    payload[0] = std::byte{d};
    payload[1] = std::byte{n};
    return linkrelay::MakeFrame(linkrelay::kDataToNode, payload);  // any size, as a faulty host could send
}

}  // namespace

// What the USB endpoint cuts from the bytes after INIT.
TEST(PanelUsbStream, CutsEnvelopesQuitAndGarbage)
{
    const auto text = [](std::string_view s) {
        const vexa::ByteSpan b = vexa::as_bytes(s);
        return Bytes(b.begin(), b.end());
    };
    // The tag is followed by a little-endian length at offset 16 that counts the bytes after the
    // 18-byte head; envelope(24, …) stores 6. The buffer is cut or zero-padded to `received`
    // bytes.
    const auto envelope = [&](std::size_t size, std::size_t received) {
        Bytes b = text(linkrelay::kEnvelopeTag);  // then the length and `received` bytes in all
        b.resize(received);
        vexa::store_le16(b, 16, static_cast<uint16_t>(size - 18));
        return b;
    };
    struct Case {
        const char* what;
        Bytes received;
        UsbUnit::Kind kind;
        std::size_t size;
    };
    const Case cases[] = {
        {"nothing yet", {}, UsbUnit::none, 0},
        {"a short QUIT", text("QUIT\r\n"), UsbUnit::quit, 6},
        {"a part of QUIT", text("QUI"), UsbUnit::none, 0},
        {"QUIT and more", text("QUIT\r\nFTPC 2PRT INIT\r\n"), UsbUnit::quit, 6},
        {"no tag", text("FTPC 2PRT XXXX\r\n.."), UsbUnit::garbage, 18},
        {"a head only", envelope(20, 18), UsbUnit::none, 0},
        {"a whole envelope and more", envelope(24, 30), UsbUnit::envelope, 24},
        {"the largest envelope", envelope(linkrelay::kEnvelopeMax, linkrelay::kEnvelopeMax), UsbUnit::envelope,
         linkrelay::kEnvelopeMax},
        // However the reads cut it, an envelope over the limit never passes.
        {"over the limit, its head", envelope(linkrelay::kEnvelopeMax + 1, 18), UsbUnit::garbage, 18},
        {"over the limit, whole", envelope(linkrelay::kEnvelopeMax + 1, linkrelay::kEnvelopeMax + 1),
         UsbUnit::garbage, linkrelay::kEnvelopeMax + 1},
    };
    for (const Case& c : cases) {
        // A kind of none with size 0 means "wait for more bytes". Otherwise the size is how many
        // leading bytes the unit takes; for "no tag" that is all 18 bytes.
        const UsbUnit unit = NextUsbUnit(c.received);
        EXPECT_EQ(unit.kind, c.kind) << c.what;
        EXPECT_EQ(unit.size, c.size) << c.what;
    }
}

TEST(PanelCoreFrames, AnswersListsAndConnectsAndKeepsNodesApart)
{
    using linkrelay::BuildConnect;
    using linkrelay::BuildDisconnect;
    // Peers 1 and 2 share one core. The default config has driver 1, PLC1, with nodes 1 and 2.
    CoreFixture f;
    Bytes i(4);
    linkrelay::BuildDriverListRequest(i);
    Bytes n1(5), n9(5);
    linkrelay::BuildNodeListRequest(n1, 1);
    linkrelay::BuildNodeListRequest(n9, 9);
    struct Step {
        PeerId peer;
        Bytes frames;
        std::vector<std::string> sent;
    } steps[] = {
        {1, i, {"1:i 1:PLC1"}},
        {1, n1, {"1:n 1 1:Node1 2:Node2"}},
        {1, n9, {}},  // status 0x1001: the parser drops it
        {1, Frame(BuildConnect, 1, 1), {"1:c 0000 1 1"}},
        {1, Frame(BuildConnect, 1, 1), {"1:c 0000 1 1"}},  // again by its holder
        {2, Frame(BuildConnect, 1, 1), {"2:c 1003 1 1"}},
        {2, Frame(BuildConnect, 9, 1), {"2:c 1001 9 1"}},
        {2, Frame(BuildConnect, 1, 5), {"2:c 1002 1 5"}},
        {2, Frame(BuildConnect, 1, 2), {"2:c 0000 1 2"}},
        {1, Data(1, 1, 3), {"1:w 1 1 3"}},
        {2, Data(1, 2, 4), {"2:w 1 2 4"}},
        {2, Data(1, 1, 4), {}},  // not its node
        {1, Data(1, 1, 8192), {"1:w 1 1 8186", "1:w 1 1 6"}},  // no datagram beyond 8192 bytes
        {1, Data(1, 1, 8193), {}},                               // no 'W' beyond 8192 data bytes
        {2, Frame(BuildDisconnect, 1, 1), {"2:d 1003 1 1"}},
        {1, Frame(BuildDisconnect, 1, 1), {"1:d 0000 1 1"}},
        {1, Data(1, 1, 3), {}},
        {2, Frame(BuildConnect, 1, 1), {"2:c 0000 1 1"}},
    };
    // The step index shows in a failure message.
    int k = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(k++);
        EXPECT_EQ(f.Send(s.peer, s.frames), s.sent);
    }
}

TEST(PanelCoreFrames, FaultsDelaysAndPolls)
{
    PanelConfig c = DefaultConfig();
    // no_connect_answer: the connect takes the node but sends no reply. The disconnect's reply
    // then waits answer_delay_ms, here 300 ms, and only a Tick sends it.
    c.faults.no_connect_answer = true;
    c.answer_delay_ms = 300;
    c.poll_ms = 1000;
    CoreFixture f(c);
    EXPECT_TRUE(f.Send(1, Frame(linkrelay::BuildConnect, 1, 1)).empty());
    EXPECT_EQ(f.core.Holder(1, 1), PeerId{1});  // taken, never answered
    EXPECT_TRUE(f.Send(1, Frame(linkrelay::BuildDisconnect, 1, 1)).empty());
    f.clock.advance(299);
    f.core.Tick();
    EXPECT_TRUE(f.sink.sent.empty());
    f.clock.advance(1);
    f.core.Tick();
    EXPECT_EQ(f.sink.sent, std::vector<std::string>{"1:d 0000 1 1"});

    // Polls go to relays holding nodes; one that stays silent loses them.
    f.Send(3, Frame(linkrelay::BuildConnect, 1, 2));
    f.sink.sent.clear();
    f.clock.advance(1000);
    f.core.Tick();
    EXPECT_EQ(f.sink.sent, std::vector<std::string>{"3:P 0"});
    // Polls 2 to 4 go out unanswered, and the fifth period drops the node: four unanswered polls
    // in all.
    for (int i = 0; i < 5; ++i) {
        f.clock.advance(1000);
        f.core.Tick();
    }
    EXPECT_FALSE(f.core.Holder(1, 2).has_value());
    EXPECT_EQ(f.core.Stats().polls_sent, 4u);  // the fifth period drops it instead

    // The USB host is polled without holding a node, until it falls silent.
    f.core.PollAlways(9, true);
    f.sink.sent.clear();
    f.clock.advance(1000);
    f.core.Tick();
    EXPECT_EQ(f.sink.sent, std::vector<std::string>{"9:P 4"});
    for (int i = 0; i < 5; ++i) {
        f.clock.advance(1000);
        f.core.Tick();
    }
    EXPECT_EQ(f.core.Stats().polls_sent, 8u);
    // Any frame from peer 9 counts as hearing from it, so polling starts again.
    f.Send(9, Frame(linkrelay::BuildConnect, 1, 2));  // heard again
    f.clock.advance(1000);
    f.core.Tick();
    EXPECT_EQ(f.core.Stats().polls_sent, 9u);
}

// A panel that was itself late to poll (descheduled on a busy machine) has
// given the relay nothing to answer: the relay keeps its node. Silence over
// polls that did go out still loses it.
TEST(PanelCoreFrames, APanelLateToPollKeepsARelayThatAnsweredEveryPoll)
{
    PanelConfig c = DefaultConfig();
    c.poll_ms = 20;
    CoreFixture f(c);
    // poll_ms is 20: the first Tick at +20 sends poll 1, and peer 1 answers it.
    f.Send(1, Frame(linkrelay::BuildConnect, 1, 1));
    const Bytes answer = linkrelay::MakeFrame(linkrelay::kPollAnswer, Bytes{std::byte{0}});
    f.clock.advance(20);
    f.core.Tick();
    f.Send(1, answer);
    // However long the stall, the Tick after it sends a single poll, number 2. The answered poll
    // keeps the holder.
    f.clock.advance(150);  // the panel's own stall: no poll went out
    f.core.Tick();
    EXPECT_EQ(f.core.Holder(1, 1), PeerId{1});
    EXPECT_EQ(f.core.Stats().polls_sent, 2u);
    // Polls 3 to 5 join poll 2 unanswered; the fourth Tick lets go, and the last line is "1:let
    // go".
    for (int i = 0; i < 4; ++i) {
        f.clock.advance(20);
        f.core.Tick();
    }
    EXPECT_FALSE(f.core.Holder(1, 1).has_value());
    EXPECT_EQ(f.core.Stats().polls_sent, 5u);
    EXPECT_EQ(f.sink.sent.back(), "1:let go");
}

TEST(PanelCoreFrames, NodeDataLeavesInFramesOfAtMost8192Bytes)
{
    // Counts frame bytes and the data inside them, taking 6 head bytes off each frame.
    struct Sizes : FrameSink {
        std::vector<std::size_t> frames;
        std::size_t data = 0;
        void SendFrame(PeerId, vexa::ByteSpan frame) override
        {
            frames.push_back(frame.size());
            data += frame.size() - 6;
        }
    };
    // Up to 8186 data bytes fit in one frame; 8187 or more need two. Each size gets a fresh core.
    for (std::size_t n : {std::size_t{1}, std::size_t{8186}, std::size_t{8187}, linkrelay::kMaxBatch}) {
        SCOPED_TRACE(n);
        Sizes sink;
        vexa::ManualClock clock;
        PanelConfig config = DefaultConfig();
        struct EchoOnly : BackendFactory {
            std::unique_ptr<Backend> Open(const NodeConfig&, Deliver d) override { return OpenEcho(std::move(d)); }
        } backends;
        PanelCore core(config, sink, backends, clock);
        core.OnFrames(1, Frame(linkrelay::BuildConnect, 1, 1));
        sink.frames.clear();
        sink.data = 0;
        core.OnFrames(1, Data(1, 1, n));
        EXPECT_EQ(sink.data, n);
        EXPECT_EQ(sink.frames.size(), n > 8186 ? 2u : 1u);
        for (std::size_t size : sink.frames) EXPECT_LE(size, 8192u);
    }
}

namespace {

// Keeps the data of 'w' frames, whose letter is byte 1, after the 6-byte head, so node output
// reads as text.
struct Collect : FrameSink {
    std::string data;
    void SendFrame(PeerId, vexa::ByteSpan frame) override
    {
        if (frame.size() > 6 && frame[1] == std::byte{'w'}) data += vexa::as_chars(frame.subspan(6));
    }
};

}  // namespace

TEST(PanelBackends, TcpPeerAndSerialDeviceCarryBothWays)
{
    vexa::net::Socket listener = vexa::net::Socket::open(vexa::net::Socket::Kind::tcp);
    ASSERT_TRUE(listener.bind({vexa::net::kLoopback, 0}));
    ASSERT_TRUE(listener.listen(1));
    // A pseudo-terminal pair: the test works the master end, and the slave path from ptsname
    // serves as node 2's serial device.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // Raw master side, so nothing is echoed or translated.
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);

    PanelConfig c;
    c.poll_ms = 0;
    std::string error;
    // Node 1 goes to the listener, node 2 to the pseudo-terminal, and node 3 to a device that does
    // not exist.
    const std::string text = "driver 1 D\nnode 1 T tcp " + vexa::net::endpoint_text(listener.local_endpoint()) +
                             "\nnode 2 S serial " + ::ptsname(master) + " 19200\nnode 3 X serial /nonexistent\n";
    ASSERT_TRUE(ParseConfig(text, c, error)) << error;

    vexa::net::EventLoop loop;
    LoopBackends backends(loop);
    Collect sink;
    vexa::ManualClock clock;
    PanelCore core(c, sink, backends, clock);
    core.OnFrames(7, Frame(linkrelay::BuildConnect, 1, 1));
    core.OnFrames(7, Frame(linkrelay::BuildConnect, 1, 2));
    EXPECT_EQ(core.Holder(1, 1), PeerId{7});
    EXPECT_EQ(core.Holder(1, 2), PeerId{7});
    core.OnFrames(7, Frame(linkrelay::BuildConnect, 1, 3));
    EXPECT_FALSE(core.Holder(1, 3).has_value());  // answered 0x1000

    // Data written before the connection is accepted waits for it.
    core.OnFrames(7, Data(1, 1, 5));
    vexa::net::Socket peer;
    // The backend's connect only progresses while the loop is dispatched, so accept is retried
    // between dispatches.
    for (int i = 0; i < 2000 && !peer.valid(); ++i) {
        loop.dispatch(5);
        peer = listener.accept();
    }
    ASSERT_TRUE(peer.valid());
    std::string got;
    std::byte buf[64];
    for (int i = 0; i < 2000 && got.size() < 5; ++i) {
        loop.dispatch(5);
        const auto r = peer.receive(buf);
        if (r.status == vexa::net::Io::ok) got += vexa::as_chars(vexa::ByteSpan(buf, r.count));
    }
    EXPECT_EQ(got, "xxxxx");
    // Bytes from the TCP peer come back to the holder as 'w' frames.
    peer.send(vexa::as_bytes("from-plc"));
    for (int i = 0; i < 2000 && sink.data.size() < 8; ++i) loop.dispatch(5);
    EXPECT_EQ(sink.data, "from-plc");

    sink.data.clear();
    core.OnFrames(7, Data(1, 2, 3));
    char serial[8] = {};
    ssize_t n = 0;
    for (int i = 0; i < 2000 && n <= 0; ++i) {
        loop.dispatch(5);
        n = ::read(master, serial, sizeof serial);
    }
    EXPECT_EQ(std::string(serial, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "xxx");
    // Bytes written to the master are read from the slave device by node 2's backend and reach the
    // sink.
    ASSERT_EQ(::write(master, "dev", 3), 3);
    for (int i = 0; i < 2000 && sink.data.size() < 3; ++i) loop.dispatch(5);
    EXPECT_EQ(sink.data, "dev");
    core.OnFrames(7, Frame(linkrelay::BuildDisconnect, 1, 2));  // closes the device before the master goes
    ::close(master);
}
