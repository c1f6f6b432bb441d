// Everything the panel stand-in reads from the network or the USB endpoint.
// Input: a reader byte (0 find request, 1 command session, 2 datagrams,
// 3 USB stream), a setup byte, then pieces, each a time step (x8 ms), a
// peer, a little-endian length and that many bytes, as they arrived.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends.hpp"
#include "command_session.hpp"
#include "config.hpp"
#include "discovery.hpp"
#include "linkrelay/protocol/command.hpp"
#include "linkrelay/protocol/envelope.hpp"
#include "linkrelay/protocol/frame_parser.hpp"
#include "panel_core.hpp"
#include "usb_server.hpp"
#include "vexa/clock.hpp"

namespace {

using panelsim::PeerId;

// Trapping makes the fuzzer report a failed check as a crash.
void Require(bool ok)
{
    if (!ok) __builtin_trap();
}

struct Piece {
    uint32_t step_ms;
    PeerId peer;
    vexa::Bytes bytes;  // an exact-size copy, so that a read past it is seen
};

// Each piece takes a 4-byte header. For example, 05 06 03 00 AA BB gives a step of 40 ms, peer 6 %
// 4 = 2 and a declared length of 3 clipped to the 2 bytes left.
std::vector<Piece> Cut(vexa::ByteSpan in)
{
    std::vector<Piece> pieces;
    vexa::ByteReader r(in);
    while (r.remaining() >= 4) {
        const uint32_t step = r.u8() * 8u;
        const PeerId peer = r.u8() % 4;
        const uint16_t declared = r.le16();  // read before what remains is measured
        const std::size_t length = std::min<std::size_t>(declared, r.remaining());
        const vexa::ByteSpan bytes = r.take(length);
        pieces.push_back({step, peer, vexa::Bytes(bytes.begin(), bytes.end())});
    }
    return pieces;
}

// Every frame the panel sends fits the relay's 8192-byte receive buffer and is whole.
class CheckingSink final : public panelsim::FrameSink {
public:
    void SendFrame(PeerId, vexa::ByteSpan frame) override
    {
        Require(frame.size() <= 8192);
        std::size_t frames = 0;
        // WalkFrames must consume the whole buffer and find exactly one frame in it.
        Require(linkrelay::WalkFrames(frame, [&](char, vexa::ByteSpan) { ++frames; }) == frame.size());
        Require(frames == 1);
    }
};

// An echo that checks what reaches the node: never empty, never over a batch.
class CheckingBackend final : public panelsim::Backend {
public:
    explicit CheckingBackend(panelsim::Deliver deliver) : deliver_(std::move(deliver)) {}
    // Echoes every write straight back, so the panel's replies flow out to the sink.
    bool Write(vexa::ByteSpan bytes) override
    {
        Require(!bytes.empty() && bytes.size() <= linkrelay::kMaxBatch);
        deliver_(bytes);
        return true;
    }

private:
    panelsim::Deliver deliver_;
};

class CheckingBackends final : public panelsim::BackendFactory {
public:
    std::unique_ptr<panelsim::Backend> Open(const panelsim::NodeConfig&, panelsim::Deliver deliver) override
    {
        return std::make_unique<CheckingBackend>(std::move(deliver));
    }
};

// Maps setup bits to timings and faults. For example, 0x05 gives an answer delay of 40, a reply
// delay of 0 and poll 100; bit 4 wins over bit 8, and bit 8 alone gives poll 0.
panelsim::PanelConfig Setup(uint8_t bits)
{
    panelsim::PanelConfig config = panelsim::DefaultConfig();
    config.answer_delay_ms = bits & 1 ? 40 : 0;
    config.reply_delay_ms = bits & 2 ? 30 : 0;
    config.poll_ms = bits & 4 ? 100 : (bits & 8 ? 0 : 1000);
    config.faults.no_connect_answer = bits & 16;
    config.faults.no_disconnect_answer = bits & 32;
    return config;
}

void FindRequests(const std::vector<Piece>& pieces)
{
    constexpr uint32_t kSelf = 0x7F000001;
    for (const Piece& p : pieces) {
        std::vector<uint32_t> listed;
        const bool ok = panelsim::ParseFindRequest(p.bytes, listed);
        const vexa::Bytes answer = panelsim::AnswerFindRequest(p.bytes, kSelf);
        // An unparseable request must never get an answer.
        if (!ok) {
            Require(answer.empty());
            continue;
        }
        // What was read is exactly a request as the relay tool builds it.
        const vexa::Bytes rebuilt = panelsim::MakeFindRequest(listed);
        // The input may carry trailing bytes, but its start must rebuild exactly.
        Require(rebuilt.size() <= p.bytes.size() &&
                std::equal(rebuilt.begin(), rebuilt.end(), p.bytes.begin()));
        const bool named = std::find(listed.begin(), listed.end(), kSelf) != listed.end();
        // A request that lists this address gets no answer; any other gets the standard answer.
        Require(answer == (named ? vexa::Bytes{} : panelsim::MakeFindAnswer()));
    }
}

// The replies a command stream gets: one per CR LF until a line runs too long.
void CommandStream(const panelsim::PanelConfig& config, const std::vector<Piece>& pieces)
{
    panelsim::CommandSession session(config, 4711, true);
    uint32_t now = 0;
    std::string sent;
    std::size_t replies = 0;
    for (const Piece& p : pieces) {
        now += p.step_ms;
        const std::string_view text = vexa::as_chars(p.bytes);
        sent += text;
        for (const panelsim::OutPiece& out : session.Receive(text, now)) {
            // Every reply must fall due exactly reply_delay_ms after its input and end with CR LF.
            Require(out.due_ms == now + config.reply_delay_ms && out.text.ends_with("\r\n"));
            ++replies;
        }
        // Once broken, the session stops, and the line count is not compared.
        if (session.Broken()) return;
    }
    std::size_t lines = 0;
    // Counts CR LF pairs, starting each search past the previous pair, so "A\r\nB\r\n" counts 2.
    for (std::size_t at = sent.find("\r\n"); at != std::string::npos; at = sent.find("\r\n", at + 2)) ++lines;
    Require(replies == lines);
}

void Datagrams(const panelsim::PanelConfig& config, const std::vector<Piece>& pieces)
{
    vexa::ManualClock clock(1000);
    CheckingSink sink;
    CheckingBackends backends;
    panelsim::PanelCore core(config, sink, backends, clock);
    for (const Piece& p : pieces) {
        clock.advance(p.step_ms);
        // Peers go in as 1 to 4, and the core ticks after every piece.
        core.OnFrames(p.peer + 1, p.bytes);
        core.Tick();
    }
}

// The USB endpoint as UsbServer runs it: commands until INIT, then
// envelopes until QUIT.
class UsbHost {
public:
    // Mirrors UsbServer's byte handling without sockets, timers or outboxes.
    explicit UsbHost(const panelsim::PanelConfig& config)
        : config_(config), core_(config, sink_, backends_, clock_), commands_(std::in_place, config, 0, false)
    {
    }

    void Take(const Piece& p)
    {
        clock_.advance(p.step_ms);
        OnBytes(p.bytes);
        // Ticking only in envelope mode matches UsbServer, which polls only while exchanging.
        if (envelopes_) core_.Tick();
    }

private:
    void OnBytes(vexa::ByteSpan bytes)
    {
        if (!envelopes_) {
            commands_->Receive(vexa::as_chars(bytes), clock_.now_ms());
            if (commands_->Broken()) {
                // A fresh session and a forgotten peer stand for the host reopening the endpoint.
                commands_.emplace(config_, 0, false);  // dropped; the host opens the endpoint anew
                core_.PollAlways(0, false);
                core_.DropPeer(0);
                return;
            }
            envelopes_ = commands_->Initialised();
            core_.PollAlways(0, envelopes_);
            return;
        }
        in_.insert(in_.end(), bytes.begin(), bytes.end());
        for (;;) {
            const panelsim::UsbUnit unit = panelsim::NextUsbUnit(in_);
            if (unit.kind == panelsim::UsbUnit::none) break;
            // Every unit must make progress and fit within the buffered bytes.
            Require(unit.size > 0 && unit.size <= in_.size());
            const vexa::Bytes taken(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(unit.size));
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(unit.size));
            if (unit.kind == panelsim::UsbUnit::garbage) {
                // Garbage must take everything buffered.
                Require(in_.empty());
                break;
            }
            if (unit.kind == panelsim::UsbUnit::quit) {
                Require(vexa::as_chars(taken) == linkrelay::kQuit);
                commands_->Receive(linkrelay::kQuit, clock_.now_ms());
                envelopes_ = false;
                core_.PollAlways(0, false);
                core_.DropPeer(0);
                vexa::Bytes rest = std::exchange(in_, {});
                // Leftover bytes take the command path, as envelopes_ is now false.
                if (!rest.empty()) OnBytes(rest);
                return;
            }
            // Each envelope unit must be complete and no longer than kEnvelopeMax.
            Require(linkrelay::IsCompleteEnvelope(taken) && taken.size() <= linkrelay::kEnvelopeMax);
            core_.OnFrames(0, linkrelay::EnvelopeFrames(taken));
        }
    }

    const panelsim::PanelConfig& config_;
    vexa::ManualClock clock_{1000};
    CheckingSink sink_;
    CheckingBackends backends_;
    panelsim::PanelCore core_;
    std::optional<panelsim::CommandSession> commands_;
    bool envelopes_ = false;
    vexa::Bytes in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader byte and the setup byte are both needed.
    if (size < 2) return 0;
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    const panelsim::PanelConfig config = Setup(data[1]);
    const std::vector<Piece> pieces = Cut(vexa::ByteSpan(bytes + 2, size - 2));
    // The reader byte is taken modulo 4, so every value selects a reader and 3 selects the USB
    // stream.
    switch (data[0] % 4) {
    case 0:
        FindRequests(pieces);
        break;
    case 1:
        CommandStream(config, pieces);
        break;
    case 2:
        Datagrams(config, pieces);
        break;
    default: {
        UsbHost host(config);
        for (const Piece& p : pieces) host.Take(p);
        break;
    }
    }
    return 0;
}
