// One simulated panel on one IPv4 address: discovery answers, the command
// exchange on TCP and the pass-through frames over UDP, all driven by one
// event loop on the caller's thread.
#pragma once

#include <deque>
#include <list>
#include <memory>
#include <string>

#include "command_session.hpp"
#include "config.hpp"
#include "linkrelay/trace/trace_hook.hpp"
#include "panel_core.hpp"
#include "vexa/net/event_loop.hpp"
#include "vexa/net/socket.hpp"

namespace panelsim {

class Server final : public FrameSink {
public:
    Server(PanelConfig config, uint32_t address, const vexa::Clock& clock);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds every socket; false with a reason when one cannot be had.
    bool Start(std::string& error);
    // Waits up to `max_wait_ms` for something to do, then does it.
    void RunOnce(int max_wait_ms);
    // The network cable out (true) or back in: while out, every datagram is
    // dropped unseen, nothing is sent and command connections are refused;
    // the panel keeps its relays (and releases those it stops hearing from).
    void SetUnplugged(bool unplugged);

    uint16_t CommandPort() const { return command_port_; }
    uint16_t DataPort() const { return data_port_; }
    const PanelCore& Core() const { return core_; }
    // Every datagram and command piece goes to `hook` too (none: no trace).
    void SetTrace(linkrelay::TraceHook* hook) { trace_ = hook; }

    void SendFrame(PeerId peer, vexa::ByteSpan frame) override;

private:
    struct Session {
        vexa::net::Socket socket;
        CommandSession commands;
        std::deque<OutPiece> out;
        bool closing = false;
    };

    bool Listen();
    void OnAccept();
    void OnSessionEvents(Session* session, unsigned events);
    void SendDuePieces();
    void OnData();
    void OnDiscovery();
    void Trace(linkrelay::TraceKind kind, linkrelay::TraceDirection dir, vexa::net::Endpoint host,
               vexa::ByteSpan bytes);

    PanelConfig config_;
    uint32_t address_;
    const vexa::Clock& clock_;
    vexa::net::EventLoop loop_;
    LoopBackends backends_;
    PanelCore core_;
    vexa::net::Socket listener_;
    vexa::net::Socket data_;
    vexa::net::Socket discovery_;
    vexa::net::Socket discovery_reply_;
    std::list<std::unique_ptr<Session>> sessions_;
    uint16_t command_port_ = 0;
    uint16_t data_port_ = 0;
    bool unplugged_ = false;
    linkrelay::TraceHook* trace_ = nullptr;
};

}  // namespace panelsim
