// One simulated panel on one IPv4 address: discovery answers, the command
// exchange on TCP and the pass-through frames over UDP, all driven by one
// event loop on the caller's thread.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "command_session.hpp"
#include "config.hpp"
#include "linkrelay/trace/trace_hook.hpp"
#include "panel_core.hpp"
#include "schedule.hpp"
#include "vexa/net/event_loop.hpp"
#include "vexa/net/socket.hpp"

namespace panelsim {

class Server final : public FrameSink {
public:
    // On the caller's loop, which outlives the server.
    Server(PanelConfig config, uint32_t address, vexa::net::EventLoop& loop);
    // On a loop of its own, run by RunOnce.
    Server(PanelConfig config, uint32_t address, const vexa::Clock& clock);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds every socket; false with a reason when one cannot be had.
    bool Start(std::string& error);
    // Waits up to `max_wait_ms` for something to do, then does it.
    void RunOnce(int max_wait_ms) { loop_.dispatch(max_wait_ms); }
    // The network cable out (true) or back in: while out, every datagram is
    // dropped unseen, nothing is sent and command connections are refused;
    // the panel keeps its relays (and releases those it stops hearing from).
    void SetUnplugged(bool unplugged);
    // Switched off (true) or on again: while off, connection attempts go
    // unanswered (the kernel drops the SYNs for a full accept queue nobody
    // reads), open command connections hear and say nothing, datagrams are
    // dropped unseen and nothing is sent. Switched on, the panel has
    // forgotten its command connections.
    void SetSwitchedOff(bool off);

    uint16_t CommandPort() const { return command_port_; }
    uint16_t DataPort() const { return data_port_; }
    const PanelCore& Core() const { return core_; }
    // Every datagram and command piece goes to `hook` too (none: no trace).
    void SetTrace(linkrelay::TraceHook* hook) { trace_ = hook; }

    void SendFrame(PeerId peer, vexa::ByteSpan frame) override;

private:
    struct Session {
        Session(Server& server, vexa::net::Socket s);
        ~Session();
        Server& server;
        vexa::net::Socket socket;
        CommandSession commands;
        Outbox out;
        bool closing = false;
    };

    Server(PanelConfig config, uint32_t address, std::unique_ptr<vexa::net::EventLoop> own_loop,
           vexa::net::EventLoop* shared_loop);
    bool Listen();
    void Deafen();
    void Hear();
    void OnAccept();
    void OnSessionEvents(Session* session, unsigned events);
    void OnData();
    void OnDiscovery();
    bool Silent() const { return unplugged_ || switched_off_; }
    void Trace(linkrelay::TraceKind kind, linkrelay::TraceDirection dir, vexa::net::Endpoint host,
               vexa::ByteSpan bytes);

    PanelConfig config_;
    uint32_t address_;
    std::unique_ptr<vexa::net::EventLoop> own_loop_;
    vexa::net::EventLoop& loop_;
    const vexa::Clock& clock_;
    LoopBackends backends_;
    PanelCore core_;
    CoreTimer ticks_;
    vexa::net::Socket listener_;
    std::vector<vexa::net::Socket> fillers_;  // our own connects that fill the accept queue
    vexa::net::Socket data_;
    vexa::net::Socket discovery_;
    vexa::net::Socket discovery_reply_;
    std::list<std::unique_ptr<Session>> sessions_;
    uint16_t command_port_ = 0;
    uint16_t data_port_ = 0;
    bool unplugged_ = false;
    bool switched_off_ = false;
    linkrelay::TraceHook* trace_ = nullptr;
};

}  // namespace panelsim
