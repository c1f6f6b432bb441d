// The Ethernet data link: the command handshake on TCP, then one datagram
// socket aimed at the panel's pass-through port. Belongs to one thread and
// its event loop. Opening moves on from loop callbacks (linking, then up or
// failed); only Connect, for callers that may wait, dispatches the loop.
#pragma once

#include <cstdint>

#include "linkrelay/links/tcp_command_link.hpp"
#include "linkrelay/trace/trace_hook.hpp"
#include "vexa/net/event_loop.hpp"
#include "vexa/net/socket.hpp"

namespace linkrelay {

class LanLink {
public:
    static constexpr uint16_t kCreated = 0x0001;
    static constexpr uint16_t kConnected = 0x0002;
    static constexpr uint16_t kWritable = 0x0004;
    static constexpr uint16_t kReadable = 0x0008;
    static constexpr uint16_t kClosed = 0x4000;
    static constexpr uint16_t kError = 0x8000;

    enum class State : uint8_t { closed, linking, up, failed };

    // The loop's clock times the handshake.
    explicit LanLink(vexa::net::EventLoop& loop);
    ~LanLink();
    LanLink(const LanLink&) = delete;
    LanLink& operator=(const LanLink&) = delete;

    // Where the handshake goes; 21 unless a test says otherwise.
    void SetCommandPort(uint16_t port) { command_port_ = port; }
    // The command exchange and every datagram go to `hook` too.
    void SetTrace(TraceHook* hook) { trace_ = hook; }

    // Starts opening the link to `panel_address`, closing it first when open.
    // Nothing waits: State() tells how far it got, and every change comes
    // from a callback of the owner's loop. A link opened again keeps its
    // local port when it can, so that the panel takes it for the same host.
    void Begin(uint32_t panel_address);
    // Begin, then dispatches the loop until the link is up or failed. Never
    // from inside a loop callback.
    bool Connect(uint32_t panel_address);
    // up, until the panel is found gone: the kernel reports its port
    // unreachable (a send or an error report fails), which makes it failed.
    State GetState() const { return state_; }
    bool IsUp() const;
    // One datagram per call.
    bool Send(vexa::ByteSpan bytes, std::size_t& sent);
    // At most one datagram per call; false when none is waiting.
    bool Receive(vexa::MutableByteSpan buffer, std::size_t& count);
    // The loop reported a datagram since the last Receive (which may find one
    // without it, and leaves the loop to report the next).
    bool Readable() const { return readable_; }
    void Close();

    uint16_t Flags() const { return flags_; }
    uint32_t PanelAddress() const { return panel_address_; }
    uint16_t DataPort() const { return data_port_; }
    uint32_t Version() const { return version_; }
    vexa::net::Endpoint LocalEndpoint() const { return socket_.local_endpoint(); }
    uint16_t LocalPort() const { return LocalEndpoint().port; }

private:
    void OnHandshake(bool ok, const HandshakeResult& result);
    void OnEvents(unsigned events);
    void Fail();
    void TraceDatagram(TraceDirection direction, vexa::ByteSpan bytes);

    vexa::net::EventLoop& loop_;
    EthernetHandshaker handshaker_;
    vexa::net::Socket socket_;
    State state_ = State::closed;
    uint32_t panel_address_ = 0;
    uint16_t data_port_ = 0;
    uint16_t flags_ = kClosed;
    uint16_t command_port_ = kCommandPort;
    uint32_t version_ = 0;
    bool readable_ = false;
    uint16_t local_port_ = 0;  // of the last datagram socket that came up; kept for the next
    TraceHook* trace_ = nullptr;
    vexa::net::Endpoint traced_host_;  // the socket's own end, taken once per open
};

}  // namespace linkrelay
