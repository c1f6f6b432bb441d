// The panel's USB endpoint: one host at a time on a Unix stream socket. The
// command exchange runs first (INIT without Port); after INIT the stream
// carries envelopes both ways until the host sends QUIT or goes away.
#pragma once

#include <optional>
#include <string>

#include "backends.hpp"
#include "command_session.hpp"
#include "config.hpp"
#include "linkrelay/trace/trace_hook.hpp"
#include "panel_core.hpp"
#include "schedule.hpp"
#include "vexa/net/event_loop.hpp"
#include "vexa/net/socket.hpp"

namespace panelsim {

// What the bytes a host sent after INIT start with. `none`: wait for more.
// The first `size` bytes are the unit; garbage is everything received.
struct UsbUnit {
    enum Kind { none, envelope, quit, garbage } kind = none;
    std::size_t size = 0;
};
UsbUnit NextUsbUnit(vexa::ByteSpan received);

class UsbServer final : public FrameSink {
public:
    // On the caller's loop, which outlives the server.
    UsbServer(PanelConfig config, std::string socket_path, vexa::net::EventLoop& loop);
    ~UsbServer() override;
    UsbServer(const UsbServer&) = delete;
    UsbServer& operator=(const UsbServer&) = delete;

    bool Start(std::string& error);
    bool HostConnected() const { return host_.valid(); }
    // The cable out (true: the host is dropped and the endpoint is gone, so
    // opening it fails) or back in (the endpoint is there again).
    void SetUnplugged(bool unplugged);
    // The endpoint hangs: it takes what the host sends and sends nothing,
    // until the host opens it anew.
    void Hang();
    const PanelCore& Core() const { return core_; }
    // Every write and read unit (command lines, whole envelopes) goes to `hook` too.
    void SetTrace(linkrelay::TraceHook* hook) { trace_ = hook; }

    // Frames go into the outgoing envelope; it leaves once the loop has run
    // what is ready.
    void SendFrame(PeerId peer, vexa::ByteSpan frame) override;
    // The host missed its polls: the session ends, as a real unplug would end it.
    void LetGo(PeerId) override { DropHost(); }

private:
    void OnAccept();
    void OnHostEvents(unsigned events);
    void OnBytes(vexa::ByteSpan bytes);
    void TakeEnvelopes();
    void EndExchange();  // the host sent QUIT: answer it, back to commands
    void Send(vexa::ByteSpan bytes);
    void FlushEnvelope();
    void DropHost();
    void PollIfExchanging();

    PanelConfig config_;
    std::string path_;
    vexa::net::EventLoop& loop_;
    const vexa::Clock& clock_;
    LoopBackends backends_;
    PanelCore core_;
    CoreTimer ticks_;
    vexa::net::Socket listener_;
    vexa::net::Socket host_;
    std::optional<CommandSession> commands_;  // one per host connection
    Outbox replies_;
    vexa::net::EventLoop::TimerId flush_ = 0;
    bool envelopes_ = false;  // the exchange is initialised: bytes are envelopes
    bool silent_ = false;     // the usb-silent fault has struck, or Hang
    bool unplugged_ = false;
    vexa::Bytes in_;
    vexa::Bytes out_;
    uint16_t out_frames_ = 0;
    linkrelay::TraceHook* trace_ = nullptr;
};

}  // namespace panelsim
