// The command exchange over a TCP connection watched by the owning thread's
// event loop, and the Ethernet handshake that opens one to a panel.
#pragma once

#include <cstdint>

#include "linkrelay/protocol/command.hpp"
#include "linkrelay/trace/trace_hook.hpp"
#include "vexa/net/event_loop.hpp"
#include "vexa/net/socket.hpp"

namespace linkrelay {

inline constexpr uint16_t kCommandPort = 21;

class TcpCommandLink final : public CommandLink {
public:
    explicit TcpCommandLink(vexa::net::EventLoop& loop) : loop_(loop) {}
    ~TcpCommandLink() override;
    TcpCommandLink(const TcpCommandLink&) = delete;
    TcpCommandLink& operator=(const TcpCommandLink&) = delete;

    // Starts the connection and dispatches the loop until it is established
    // or refused; the system's own connect time-out is the only limit.
    bool ConnectTo(vexa::net::Endpoint panel);
    // Dispatches until the connection is connected and writable, or failed.
    bool WaitWritable();
    void Close();
    // Every piece written and read goes to `hook` too.
    void SetTrace(TraceHook* hook) { trace_ = hook; }

    bool Write(vexa::ByteSpan bytes) override;
    bool Read(vexa::MutableByteSpan buffer, std::size_t& count) override;
    bool CanRead() override { return connected_ && writable_; }
    void Wait(uint32_t ms) override;

private:
    void OnEvents(unsigned events);
    void TraceBytes(TraceDirection direction, vexa::ByteSpan bytes);

    vexa::net::EventLoop& loop_;
    vexa::net::Socket socket_;
    bool connecting_ = false;
    bool connected_ = false;
    bool writable_ = false;
    bool failed_ = false;
    TraceHook* trace_ = nullptr;
};

// Opens the command connection to `panel` (port 21 unless told otherwise),
// holds the exchange and closes the connection again in every case. The
// exchange goes to `trace` when one is given.
bool EthernetHandshake(vexa::net::EventLoop& loop, const vexa::Clock& clock, vexa::net::Endpoint panel,
                       HandshakeResult& result, TraceHook* trace = nullptr);

}  // namespace linkrelay
