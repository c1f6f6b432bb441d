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
    vexa::load_le16(received, 16, length);
    // Longer than an envelope may be: dropped at once, however the reads cut it.
    if (std::size_t{length} + 18 > linkrelay::kEnvelopeMax) return {UsbUnit::garbage, received.size()};
    if (!linkrelay::IsCompleteEnvelope(received)) return {};
    return {UsbUnit::envelope, std::size_t{length} + 18};
}

UsbServer::UsbServer(PanelConfig config, std::string socket_path, const vexa::Clock& clock)
    : config_(std::move(config)), path_(std::move(socket_path)), clock_(clock), backends_(loop_),
      core_(config_, *this, backends_, clock)
{
}

UsbServer::~UsbServer() { DropHost(); }

bool UsbServer::Start(std::string& error)
{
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
        if (!Start(error)) std::fprintf(stderr, "panelsim: %s\n", error.c_str());
        return;
    }
    DropHost();
    if (listener_.valid()) loop_.unwatch(listener_.handle());
    listener_.close();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);  // no device to open
}

void UsbServer::Hang()
{
    if (!host_.valid()) return;
    silent_ = true;
    replies_.clear();
    out_.clear();
    in_.clear();
}

void UsbServer::RunOnce(int max_wait_ms)
{
    int wait = std::min(max_wait_ms, 10);
    if (!replies_.empty())
        wait = std::min(wait, std::max(0, static_cast<int>(replies_.front().due_ms - clock_.now_ms())));
    loop_.dispatch(wait);
    while (!silent_ && !replies_.empty() && static_cast<int32_t>(clock_.now_ms() - replies_.front().due_ms) >= 0) {
        Send(vexa::as_bytes(replies_.front().text));
        replies_.pop_front();
    }
    if (envelopes_ && !silent_) core_.Tick();
    FlushEnvelope();
}

void UsbServer::OnAccept()
{
    loop_.arm(listener_.handle(), vexa::net::readable);
    Socket s = listener_.accept();
    if (!s.valid()) return;
    DropHost();  // one host at a time: a new open means the old host is gone
    host_ = std::move(s);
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
        if (!host_.valid()) return;
    }
    loop_.arm(host_.handle(), vexa::net::readable);
}

void UsbServer::OnBytes(vexa::ByteSpan bytes)
{
    if (silent_) return;
    if (!envelopes_) {
        linkrelay::Trace(trace_, linkrelay::UsbTracePoint(linkrelay::TraceDirection::to_panel), bytes);
        for (OutPiece& p : commands_->Receive(vexa::as_chars(bytes), clock_.now_ms())) replies_.push_back(std::move(p));
        if (commands_->Broken()) DropHost();
        envelopes_ = commands_->Initialised();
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
        const vexa::Bytes bytes(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(unit.size));
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(unit.size));
        linkrelay::Trace(trace_, linkrelay::UsbTracePoint(linkrelay::TraceDirection::to_panel), bytes);
        if (unit.kind == UsbUnit::garbage) return;
        if (unit.kind == UsbUnit::quit) {
            EndExchange();
            if (!in_.empty()) OnBytes(std::exchange(in_, {}));  // what follows is commands again
            return;
        }
        if (config_.faults.usb_drop) {
            DropHost();
            return;
        }
        if (config_.faults.usb_silent) {
            silent_ = true;
            in_.clear();
            return;
        }
        core_.OnFrames(kUsbHost, linkrelay::EnvelopeFrames(bytes));
    }
}

void UsbServer::EndExchange()
{
    for (OutPiece& p : commands_->Receive(linkrelay::kQuit, clock_.now_ms())) replies_.push_back(std::move(p));
    envelopes_ = false;
    core_.PollAlways(kUsbHost, false);
    core_.DropPeer(kUsbHost);
}

void UsbServer::SendFrame(PeerId, vexa::ByteSpan frame)
{
    if (!host_.valid() || !envelopes_ || silent_) return;
    if (out_.size() + frame.size() > linkrelay::kEnvelopeMax) FlushEnvelope();
    if (frame.size() + linkrelay::kEnvelopeHead > linkrelay::kEnvelopeMax) return;
    if (out_.empty()) {
        out_.resize(linkrelay::kEnvelopeHead);
        out_frames_ = 0;
    }
    out_.insert(out_.end(), frame.begin(), frame.end());
    ++out_frames_;
}

void UsbServer::FlushEnvelope()
{
    if (out_.empty()) return;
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
    if (done < bytes.size()) DropHost();
}

void UsbServer::DropHost()
{
    if (!host_.valid()) return;
    loop_.unwatch(host_.handle());
    host_.close();
    core_.PollAlways(kUsbHost, false);
    core_.DropPeer(kUsbHost);
    envelopes_ = false;
    replies_.clear();
    in_.clear();
    out_.clear();
}

}  // namespace panelsim
