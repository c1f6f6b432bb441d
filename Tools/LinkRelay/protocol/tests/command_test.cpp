/*
 * Tests the command exchange against ScriptedLink, which releases timed reply pieces as commands
 * are sent and moves a manual clock whenever Command waits, so timeouts run without real delay.
 * The cases cover reads judged alone, the 1000 ms edge and INIT answer formats. They also cover
 * the Ethernet steps, both driven by hand and through EthernetExchange, and the USB handshake.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "linkrelay/protocol/command.hpp"

using namespace linkrelay;

namespace {

// A scripted link: each sent command releases the reply pieces queued for
// it; a piece becomes readable at its time on the manual clock.
class ScriptedLink : public CommandLink {
public:
    // at_ms is counted from the moment the piece is released, not from the clock's start.
    struct Piece {
        uint32_t at_ms;
        std::string text;
    };

    // The clock is the one Command reads, so Wait moves the same time Command measures.
    explicit ScriptedLink(vexa::ManualClock& clock) : clock_(clock) {}

    // Reply pieces that become readable when `command` is sent (or at once
    // for the greeting, command "").
    void On(std::string command, std::vector<Piece> pieces) { script_.push_back({std::move(command), pieces}); }

    bool Write(vexa::ByteSpan bytes) override
    {
        if (fail_writes) return false;
        // Each write is kept as text so tests can compare the commands sent.
        const std::string text(vexa::as_chars(bytes));
        written.push_back(text);
        Release(text);
        return true;
    }

    bool Read(vexa::MutableByteSpan buffer, std::size_t& count) override
    {
        count = 0;
        // One piece per Read, and only once its time has come, so each piece reaches JudgeReply as
        // a read of its own.
        if (!pending_.empty() && pending_.front().at_ms <= clock_.now_ms()) {
            const std::string& t = pending_.front().text;
            // Longer text is cut to the buffer, which Command gives as 4095 bytes.
            count = std::min(t.size(), buffer.size());
            for (std::size_t i = 0; i < count; ++i) buffer[i] = std::byte(t[i]);
            pending_.pop_front();
        }
        return true;
    }

    // Advancing by exactly ms makes Command's 10 ms waits step the clock; a hundred of them reach
    // 1000 ms.
    void Wait(uint32_t ms) override { clock_.advance(ms); }

    // Releases the greeting pieces, scripted under the empty command.
    void Start() { Release(""); }

    std::vector<std::string> written;
    bool fail_writes = false;

private:
    void Release(const std::string& command)
    {
        // Only the front entry is checked, so a command sent out of order releases nothing and the
        // later replies never come.
        if (script_.empty() || script_.front().first != command) return;
        // Times are made absolute from the current clock.
        for (const Piece& p : script_.front().second) pending_.push_back({clock_.now_ms() + p.at_ms, p.text});
        script_.pop_front();
    }

    vexa::ManualClock& clock_;
    std::deque<std::pair<std::string, std::vector<Piece>>> script_;
    std::deque<Piece> pending_;
};

// The Ethernet answer carries a port; the USB one does not, so the Ethernet parser rejects it.
constexpr const char* kInitEthernet = "200 Command OK,Version=V01.02.03,Port=04567\r\n";
constexpr const char* kInitUsb = "200 Command OK,Version=V02.10.99\r\n";

}  // namespace

TEST(Command, ReturnsTheCodeOfTheFirstWholeReply)
{
    // The clock starts at 100, so the reply becomes readable at 105.
    vexa::ManualClock clock(100);
    ScriptedLink link(clock);
    link.On("NOOP\r\n", {{5, "200 OK\r\n"}});
    std::string reply;
    EXPECT_EQ(Command(link, clock, kNoop, &reply), 200);
    EXPECT_EQ(reply, "200 OK\r\n");
    EXPECT_EQ(link.written, std::vector<std::string>{"NOOP\r\n"});
}

TEST(Command, JudgesEachReadAlone)
{
    struct Case {
        const char* name;
        std::vector<ScriptedLink::Piece> pieces;
        int code;
    } cases[] = {
        // The first piece has no CR LF and is dropped; the second starts with "0".
        {"line split in two", {{0, "22"}, {50, "0 ready\r\n"}}, 0},
        {"no CR LF at all", {{0, "220 ready"}}, -1},
        {"no number in front", {{0, " 220 ready\r\n"}}, -1},
        {"text first, line later", {{0, "hello"}, {20, "220 ready\r\n"}}, 220},
        {"answer after 999 ms", {{999, "220 x\r\n"}}, 220},
        {"answer after 1010 ms", {{1010, "220 x\r\n"}}, -1},
        {"nothing", {}, -1},
        {"huge number", {{0, "9999999999999 x\r\n"}}, -1},
        {"CR LF only after a zero byte", {{0, std::string("200\0\r\n", 6)}}, -1},
    };
    // For "answer after 999 ms", reads happen at 0, 10, ..., 990 and again at 1000 after a last 10
    // ms wait, which finds the piece. For 1010 ms, the read at 1000 finds nothing and the time is
    // spent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexa::ManualClock clock;
        ScriptedLink link(clock);
        link.On("", c.pieces);
        link.Start();
        // Empty text sends nothing, so Command waits for the greeting.
        EXPECT_EQ(Command(link, clock, {}), c.code);
    }
}

TEST(Command, FailedWriteOrFailedReadGivesMinusOne)
{
    vexa::ManualClock clock;
    ScriptedLink link(clock);
    link.fail_writes = true;
    // A failed write returns at once, before any read.
    EXPECT_EQ(Command(link, clock, kNoop), -1);

    struct BrokenLink : CommandLink {
        bool Write(vexa::ByteSpan) override { return true; }
        bool Read(vexa::MutableByteSpan, std::size_t&) override { return false; }
        void Wait(uint32_t) override {}
    } broken;
    // A failed read also ends the wait at once; the default CanRead lets the read happen.
    EXPECT_EQ(Command(broken, clock, kNoop), -1);
}

TEST(JudgeReply, OneReadAlone)
{
    // 4093 letters plus CR LF make 4095 bytes, the whole area less the free byte.
    const std::string at_the_edge = std::string(kReplyArea - 3, 'x') + "\r\n";
    struct Case {
        const char* name;
        std::string read;
        int code;
    } cases[] = {
        {"whole line", "220 ready\r\n", 220},
        {"code only", "200\r\n", 200},
        {"no CR LF", "220 ready", -1},
        {"LF alone", "220 ready\n", -1},
        {"no number in front", " 220\r\n", -1},
        {"nothing", "", -1},
        {"number longer than any code", "9999999999999 x\r\n", -1},
        {"CR LF after a zero byte", std::string("200\0\r\n", 6), -1},
        {"CR LF in the last byte of the area", "2" + at_the_edge.substr(1), 2},
        // The area keeps one byte free: a CR LF beyond it is never seen.
        {"CR LF beyond the area", "2" + std::string(kReplyArea - 2, 'x') + "\r\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sentinel shows the reply is written only when a code is returned.
        std::string reply = "untouched";
        EXPECT_EQ(JudgeReply(vexa::as_bytes(c.read), &reply), c.code);
        if (c.code >= 0)
            EXPECT_EQ(reply, c.read.substr(0, kReplyArea - 1));
        else
            EXPECT_EQ(reply, "untouched");
    }
}

TEST(EthernetDialog, StepsAndTheirCommands)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, const char*>> replies;
        EthernetDialog::Step end;
    } cases[] = {
        {"good", {{220, ""}, {200, ""}, {200, kInitEthernet}}, EthernetDialog::Step::done},
        {"no greeting in time", {{-1, ""}}, EthernetDialog::Step::failed},
        {"greeting 200", {{200, ""}}, EthernetDialog::Step::failed},
        {"noop refused", {{220, ""}, {500, ""}}, EthernetDialog::Step::failed},
        {"init without port", {{220, ""}, {200, ""}, {200, kInitUsb}}, EthernetDialog::Step::failed},
        {"init refused", {{220, ""}, {200, ""}, {502, kInitEthernet}}, EthernetDialog::Step::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EthernetDialog d;
        std::vector<std::string> sent;
        for (const auto& [code, text] : c.replies) {
            // Each reply must come while the dialog is still open, so a case that ends early fails
            // here.
            ASSERT_FALSE(d.finished());
            // The command is taken before the reply is given; the greeting step gives the empty
            // string.
            sent.emplace_back(d.command());
            d.OnReply(code, text);
        }
        EXPECT_EQ(d.step(), c.end);
        if (c.end == EthernetDialog::Step::done) {
            EXPECT_EQ(sent, (std::vector<std::string>{"", "NOOP\r\n", "FTPC 2PRT INIT\r\n"}));
            // 0x010203 is PackVersion(1, 2, 3).
            EXPECT_EQ(d.result().version, 0x010203u);
            EXPECT_EQ(d.result().data_port, 4567);
        }
    }
}

TEST(InitAnswer, Formats)
{
    struct Case {
        const char* text;
        bool ethernet_ok;
        uint32_t version;
        uint16_t port;
        bool usb_ok;
    } cases[] = {
        {kInitEthernet, true, PackVersion(1, 2, 3), 4567, true},
        {"200 Command OK,Version=V1.2.3,Port=5\r\n", true, PackVersion(1, 2, 3), 5, true},
        {"200 Command OK,Version=V99.99.99,Port=65535\r\n", true, PackVersion(99, 99, 99), 65535, true},
        {kInitUsb, false, PackVersion(2, 10, 99), 0, true},
        {"200 Command OK,Version=V01.02.03,Port=65536\r\n", false, 0, 0, true},
        {"200 Command OK,Version=V01.02,Port=00021\r\n", false, 0, 0, false},
        {"200 Command OK,Version=V01.02.03,Port=\r\n", false, 0, 0, true},
        {"200 OK\r\n", false, 0, 0, false},
        {"", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t version = 0;
        uint16_t port = 0;
        // "V01.02,Port=00021" fails at the second dot. A port of 65536 or an empty port fails only
        // the Ethernet parser, as the USB one stops after the version.
        EXPECT_EQ(ParseEthernetInitAnswer(c.text, version, port), c.ethernet_ok);
        if (c.ethernet_ok) {
            EXPECT_EQ(version, c.version);
            EXPECT_EQ(port, c.port);
        }
        // The USB parser runs on every case, also where the Ethernet one failed.
        EXPECT_EQ(ParseUsbInitAnswer(c.text, version), c.usb_ok);
    }
}

TEST(Handshake, EthernetNeedsGreetingNoopAndAFullInitAnswer)
{
    struct Case {
        const char* name;
        const char* greeting;
        const char* noop;
        const char* init;
        bool ok;
    } cases[] = {
        {"good", "220 ready\r\n", "200 OK\r\n", kInitEthernet, true},
        {"no port", "220 ready\r\n", "200 OK\r\n", kInitUsb, false},
        {"greeting 200", "200 ready\r\n", "200 OK\r\n", kInitEthernet, false},
        {"noop refused", "220 ready\r\n", "500 no\r\n", kInitEthernet, false},
        {"init refused", "220 ready\r\n", "200 OK\r\n", "502 Command OK,Version=V01.02.03,Port=04567\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexa::ManualClock clock;
        ScriptedLink link(clock);
        // Replies are keyed on the exact command texts the exchange sends.
        link.On("", {{0, c.greeting}});
        link.On("NOOP\r\n", {{0, c.noop}});
        link.On("FTPC 2PRT INIT\r\n", {{0, c.init}});
        link.Start();
        HandshakeResult r;
        // The "init refused" answer parses, but its code 502 fails the INIT step.
        EXPECT_EQ(EthernetExchange(link, clock, r), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.version, 0x010203u);
            EXPECT_EQ(r.data_port, 4567);
        }
    }
}

TEST(Handshake, UsbAcceptsQuit200Or221AndDefaultsTheVersion)
{
    struct Case {
        const char* name;
        const char* quit;
        const char* init;
        bool ok;
        uint32_t version;
    } cases[] = {
        {"quit 221", "221 Bye\r\n", kInitUsb, true, PackVersion(2, 10, 99)},
        {"quit 200", "200 OK\r\n", kInitUsb, true, PackVersion(2, 10, 99)},
        {"quit 500", "500 no\r\n", kInitUsb, false, 0},
        {"unreadable version", "221 Bye\r\n", "200 Command OK\r\n", true, kUnknownVersion},
        {"init refused", "221 Bye\r\n", "550 x\r\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexa::ManualClock clock;
        // No greeting is scripted and Start is not called: the USB handshake sends NOOP first.
        ScriptedLink link(clock);
        link.On("NOOP\r\n", {{0, "200 OK\r\n"}});
        link.On("QUIT\r\n", {{0, c.quit}});
        link.On("FTPC 2PRT INIT\r\n", {{0, c.init}});
        uint32_t version = 0;
        // An INIT answer without a version passes with kUnknownVersion.
        EXPECT_EQ(UsbHandshake(link, clock, version), c.ok);
        if (c.ok) {
            EXPECT_EQ(version, c.version);
            // Checked only on success; a failing QUIT stops before INIT is sent.
            EXPECT_EQ(link.written, (std::vector<std::string>{"NOOP\r\n", "QUIT\r\n", "FTPC 2PRT INIT\r\n"}));
        }
    }
}
