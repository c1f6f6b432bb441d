// The command exchange over a TCP connection watched by the owning thread's
// event loop, and the Ethernet handshake that opens one to a panel. Nothing
// here waits inside the loop: the handshake moves on from loop callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "linkrelay/protocol/command.hpp"
#include "linkrelay/trace/trace_hook.hpp"
#include "vexa/net/event_loop.hpp"
#include "vexa/net/socket.hpp"

namespace linkrelay {

inline constexpr uint16_t kCommandPort = 21;

// How long a TCP connect to a panel may take. A panel on the LAN answers a
// SYN at once; this still covers the first two SYN retransmissions (after 1 s
// and 3 s) and leaves the three 1000 ms replies inside the requester's
// 10000 ms, so a switched-off panel gives the requester the engine's "not
// connected" rather than its own time-out.
inline constexpr uint32_t kConnectBoundMs = 5000;

class TcpCommandLink final : public CommandLink {
public:
    using Changed = std::function<void()>;

    explicit TcpCommandLink(vexa::net::EventLoop& loop) : loop_(loop) {}
    ~TcpCommandLink() override;
    TcpCommandLink(const TcpCommandLink&) = delete;
    TcpCommandLink& operator=(const TcpCommandLink&) = delete;

    // Starts the connection; `changed` runs from the loop whenever it becomes
    // ready, fails or has bytes. False when it failed at once.
    bool Start(vexa::net::Endpoint panel, Changed changed);
    // Connected and writable: the exchange may begin.
    bool Ready() const { return connected_ && writable_ && !failed_; }
    bool Failed() const { return failed_; }
    void Close();
    // Every piece written and read goes to `hook` too.
    void SetTrace(TraceHook* hook) { trace_ = hook; }

    bool Write(vexa::ByteSpan bytes) override;
    bool Read(vexa::MutableByteSpan buffer, std::size_t& count) override;
    bool CanRead() override { return Ready(); }
    // Dispatches the loop: for a caller that runs the exchange with Command
    // from outside any loop callback.
    void Wait(uint32_t ms) override;

private:
    void OnEvents(unsigned events);
    void TraceBytes(TraceDirection direction, vexa::ByteSpan bytes);

    vexa::net::EventLoop& loop_;
    vexa::net::Socket socket_;
    Changed changed_;
    bool connecting_ = false;
    bool connected_ = false;
    bool writable_ = false;
    bool failed_ = false;
    TraceHook* trace_ = nullptr;
};

// The Ethernet handshake on the owner's loop: the TCP connect (at most
// kConnectBoundMs), the greeting, NOOP and INIT, each reply due within
// 1000 ms of its command and each read judged alone. The command connection
// is closed before the outcome goes to `done`, exactly once, from a loop
// callback or from Start itself when the connect fails at once.
class EthernetHandshaker {
public:
    using Done = std::function<void(bool ok, const HandshakeResult& result)>;

    explicit EthernetHandshaker(vexa::net::EventLoop& loop) : loop_(loop), link_(loop) {}
    ~EthernetHandshaker() { Cancel(); }
    EthernetHandshaker(const EthernetHandshaker&) = delete;
    EthernetHandshaker& operator=(const EthernetHandshaker&) = delete;

    // Starts a run, ending one under way without its outcome.
    void Start(vexa::net::Endpoint panel, Done done, TraceHook* trace = nullptr);
    void Cancel();
    bool Running() const { return running_; }

private:
    void OnLink();
    void BeginStep();
    void Finish(bool ok);
    void Due(uint32_t ms);

    vexa::net::EventLoop& loop_;
    TcpCommandLink link_;
    EthernetDialog dialog_;
    Done done_;
    vexa::net::EventLoop::TimerId timer_ = 0;
    bool running_ = false;
    bool connected_ = false;  // the connect is over, the dialog runs
    std::array<std::byte, kReplyArea> area_{};
};

// Runs the handshake to `panel` (port 21 unless told otherwise), dispatching
// `loop` until it ends. For callers that own the loop and may wait (tools,
// tests), never from inside a loop callback. The exchange goes to `trace`
// when one is given.
bool EthernetHandshake(vexa::net::EventLoop& loop, const vexa::Clock& clock, vexa::net::Endpoint panel,
                       HandshakeResult& result, TraceHook* trace = nullptr);

}  // namespace linkrelay
