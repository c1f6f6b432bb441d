/*
 * Serves the panel's USB endpoint on a local stream socket, one host at a time. A new host gets a
 * fresh CommandSession, and its raw reads go there until the session reports Initialised. After
 * that, bytes pile up in in_ and NextUsbUnit cuts them into envelopes, QUIT or garbage, with
 * envelope frames passed to PanelCore under peer 0. Frames the core sends collect in out_ behind a
 * reserved head, and a zero-delay timer flushes them as one envelope. DropHost resets every piece
 * of per-host state, while silent_ and the command session are reset only when the next host is
 * accepted.
 */
#include "usb_server.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "linkrelay/protocol/command.hpp"
#include "linkrelay/protocol/envelope.hpp"
#include "vexa/format.hpp"

namespace panelsim {

using vexa::net::Io;
using vexa::net::Socket;

namespace {

// The single USB host is peer 0 in every core call.
constexpr PeerId kUsbHost = 0;

}  // namespace

UsbUnit NextUsbUnit(vexa::ByteSpan received)
{
    const std::string_view text = vexa::as_chars(received);
    // A short QUIT never reaches the 18 bytes of an envelope head.
    if (received.size() < linkrelay::kEnvelopeMinCheck)
        return text == linkrelay::kQuit ? UsbUnit{UsbUnit::quit, text.size()} : UsbUnit{};
    if (!linkrelay::HasEnvelopeTag(received)) {
        // Outside an envelope only QUIT makes sense; it ends the exchange.
        if (text.starts_with(linkrelay::kQuit)) return {UsbUnit::quit, linkrelay::kQuit.size()};
        return {UsbUnit::garbage, received.size()};
    }
    uint16_t length = 0;
    // The little-endian length at offset 16 counts the bytes after the 18-byte head, so a length
    // of 100 makes a 118-byte unit.
    vexa::load_le16(received, 16, length);
    // Longer than an envelope may be: dropped at once, however the reads cut it.
    if (std::size_t{length} + 18 > linkrelay::kEnvelopeMax) return {UsbUnit::garbage, received.size()};
    if (!linkrelay::IsCompleteEnvelope(received)) return {};
    return {UsbUnit::envelope, std::size_t{length} + 18};
}

UsbServer::UsbServer(PanelConfig config, std::string socket_path, vexa::net::EventLoop& loop)
    : config_(std::move(config)), path_(std::move(socket_path)), loop_(loop), clock_(loop.clock()),
      backends_(loop_), core_(config_, *this, backends_, clock_), ticks_(loop_, core_),
      replies_(loop_, [this](std::string_view text) {
          // Replies queued before a hang are discarded at send time once silent_ is set.
          if (!silent_) Send(vexa::as_bytes(text));
      })
{
}

UsbServer::~UsbServer()
{
    DropHost();
    loop_.unwatch(listener_.handle());
    // A pending flush would otherwise call FlushEnvelope on a destroyed server.
    loop_.cancel_timer(flush_);
}

bool UsbServer::Start(std::string& error)
{
    // Backlog 1, since a new open replaces the old host anyway.
    listener_ = Socket::listen_local(path_, 1);
    if (!listener_.valid()) {
        error = vexa::format("cannot listen on %s", path_.c_str());
        return false;
    }
    loop_.watch(listener_.handle(), vexa::net::readable, [this](unsigned) { OnAccept(); });
    return true;
}

void UsbServer::SetUnplugged(bool unplugged)
{
    if (unplugged == unplugged_) return;
    unplugged_ = unplugged;
    std::string error;
    if (!unplugged) {
        // Listening again recreates the socket file at path_.
        if (!Start(error)) std::fprintf(stderr, "panelsim: %s\n", error.c_str());
        return;
    }
    DropHost();
    if (listener_.valid()) loop_.unwatch(listener_.handle());
    listener_.close();
    std::error_code ignored;
    // Removal errors, such as a file already gone, are ignored.
    std::filesystem::remove(path_, ignored);  // no device to open
}

void UsbServer::Hang()
{
    if (!host_.valid()) return;
    // The host stays connected and what it sends is discarded by OnBytes; only OnAccept clears
    // silent_.
    silent_ = true;
    replies_.Clear();
    out_.clear();
    in_.clear();
    PollIfExchanging();
}

// The panel polls the host only while envelopes flow and it is not hanging.
void UsbServer::PollIfExchanging()
{
    if (host_.valid() && envelopes_ && !silent_) ticks_.Schedule();
    else ticks_.Stop();
}

void UsbServer::OnAccept()
{
    // Only one connection is accepted per wakeup.
    loop_.arm(listener_.handle(), vexa::net::readable);
    Socket s = listener_.accept();
    if (!s.valid()) return;
    DropHost();  // one host at a time: a new open means the old host is gone
    host_ = std::move(s);
    // The command session runs with data port 0 and the false flag, unlike the network sessions.
    commands_.emplace(config_, 0, false);
    envelopes_ = silent_ = false;
    in_.clear();
    loop_.watch(host_.handle(), vexa::net::readable, [this](unsigned events) { OnHostEvents(events); });
}

void UsbServer::OnHostEvents(unsigned events)
{
    if ((events & (vexa::net::readable | vexa::net::hang_up | vexa::net::error)) == 0) return;
    std::array<std::byte, 8192> buf{};
    for (;;) {
        const vexa::net::IoResult r = host_.receive(buf);
        if (r.status == Io::would_block) break;
        if (r.status != Io::ok) {
            DropHost();
            return;
        }
        OnBytes(vexa::ByteSpan(buf).first(r.count));
        // OnBytes may drop the host, and then its closed handle must not be re-armed.
        if (!host_.valid()) return;
    }
    loop_.arm(host_.handle(), vexa::net::readable);
    // A read may have started or ended the envelope exchange, so polling is switched to match.
    PollIfExchanging();
}

void UsbServer::OnBytes(vexa::ByteSpan bytes)
{
    if (silent_) return;
    if (!envelopes_) {
        linkrelay::Trace(trace_, linkrelay::UsbTracePoint(linkrelay::TraceDirection::to_panel), bytes);
        replies_.Add(commands_->Receive(vexa::as_chars(bytes), clock_.now_ms()));
        // A broken command stream ends the connection.
        if (commands_->Broken()) DropHost();
        envelopes_ = commands_->Initialised();
        // Tells the core whether to keep polling the host, which happens only once the exchange is
        // initialised.
        core_.PollAlways(kUsbHost, envelopes_);
        return;
    }
    in_.insert(in_.end(), bytes.begin(), bytes.end());
    TakeEnvelopes();
}

void UsbServer::TakeEnvelopes()
{
    for (;;) {
        const UsbUnit unit = NextUsbUnit(in_);
        if (unit.kind == UsbUnit::none) return;
        // The unit is copied out before it is erased from in_.
        const vexa::Bytes bytes(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(unit.size));
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(unit.size));
        linkrelay::Trace(trace_, linkrelay::UsbTracePoint(linkrelay::TraceDirection::to_panel), bytes);
        // Garbage always spans the whole buffer, so nothing remains to cut.
        if (unit.kind == UsbUnit::garbage) return;
        if (unit.kind == UsbUnit::quit) {
            EndExchange();
            // envelopes_ is now false, so the bytes after QUIT take the command path again.
            if (!in_.empty()) OnBytes(std::exchange(in_, {}));  // what follows is commands again
            return;
        }
        // The usb_drop fault drops the host on its first envelope.
        if (config_.faults.usb_drop) {
            DropHost();
            return;
        }
        if (config_.faults.usb_silent) {
            // The usb_silent fault acts like Hang but leaves the poll timer to DropHost or
            // PollIfExchanging.
            silent_ = true;
            replies_.Clear();
            in_.clear();
            return;
        }
        core_.OnFrames(kUsbHost, linkrelay::EnvelopeFrames(bytes));
    }
}

void UsbServer::EndExchange()
{
    // QUIT is fed to the command session so it can reply before the core forgets the host.
    replies_.Add(commands_->Receive(linkrelay::kQuit, clock_.now_ms()));
    envelopes_ = false;
    core_.PollAlways(kUsbHost, false);
    core_.DropPeer(kUsbHost);
}

void UsbServer::SendFrame(PeerId, vexa::ByteSpan frame)
{
    if (!host_.valid() || !envelopes_ || silent_) return;
    // out_ already holds its head, so a frame that would push it past kEnvelopeMax sends the
    // current envelope first.
    if (out_.size() + frame.size() > linkrelay::kEnvelopeMax) FlushEnvelope();
    // A frame too big for even an empty envelope is dropped.
    if (frame.size() + linkrelay::kEnvelopeHead > linkrelay::kEnvelopeMax) return;
    if (out_.empty()) {
        // Head space is reserved now and filled in at flush time.
        out_.resize(linkrelay::kEnvelopeHead);
        out_frames_ = 0;
    }
    // One zero-delay timer per envelope: every frame sent during the current loop pass shares a
    // single envelope.
    if (flush_ == 0)
        flush_ = loop_.start_timer(0, [this] {
            flush_ = 0;
            FlushEnvelope();
        });
    out_.insert(out_.end(), frame.begin(), frame.end());
    ++out_frames_;
}

void UsbServer::FlushEnvelope()
{
    if (out_.empty()) return;
    // The head is written last, when the total size and frame count are known.
    linkrelay::WriteEnvelopeHead(out_, out_.size(), out_frames_);
    Send(out_);
    out_.clear();
}

void UsbServer::Send(vexa::ByteSpan bytes)
{
    if (!host_.valid()) return;
    linkrelay::Trace(trace_, linkrelay::UsbTracePoint(linkrelay::TraceDirection::from_panel), bytes);
    std::size_t done = 0;
    // The host reads envelopes whole and small; a full socket means it is gone.
    for (int tries = 0; done < bytes.size() && tries < 1000; ++tries) {
        const vexa::net::IoResult r = host_.send(bytes.subspan(done));
        if (r.status == Io::ok) done += r.count;
        else if (r.status != Io::would_block) break;
    }
    // A partial write drops the host, since a torn envelope would break the stream.
    if (done < bytes.size()) DropHost();
}

void UsbServer::DropHost()
{
    // Calling it again without a host does nothing.
    if (!host_.valid()) return;
    loop_.unwatch(host_.handle());
    host_.close();
    core_.PollAlways(kUsbHost, false);
    core_.DropPeer(kUsbHost);
    envelopes_ = false;
    ticks_.Stop();
    replies_.Clear();
    in_.clear();
    // A flush timer still pending finds out_ empty and sends nothing.
    out_.clear();
}

}  // namespace panelsim
