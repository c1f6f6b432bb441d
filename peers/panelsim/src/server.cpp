/*
 * Runs one simulated panel on one IPv4 address over sockets driven by one event loop. Start binds
 * a TCP command listener, a UDP data socket and, when a discovery port is set, a shared discovery
 * socket plus a reply socket, and registers a read callback for each. Each accepted command
 * connection becomes a heap-held Session that pairs a CommandSession with an Outbox whose callback
 * writes replies back to the socket. Datagrams go to PanelCore keyed by the sender's endpoint, and
 * the core sends through SendFrame. The unplugged and switched-off flags gate all traffic through
 * Silent, and Start must succeed before RunOnce has anything to serve.
 */
#include "server.hpp"

#include <array>
#include <cstdio>

#include "discovery.hpp"
#include "vexa/format.hpp"

namespace panelsim {

using vexa::net::Endpoint;
using vexa::net::Io;
using vexa::net::Socket;

namespace {

// Normal accept-queue length; Hear restores it after Deafen has dropped it to 0.
constexpr int kBacklog = 16;
// Our own connects while switched off. Backlog 0 leaves room for one
// connection on Linux; the others only make sure, their SYNs dropped.
constexpr int kFillers = 3;

// Packs the address above a 16-bit port, e.g. address 1 and port 2 give 0x10002 (65538); a 32-bit
// address shifted by 16 fits in the 64 bits.
PeerId PeerOf(Endpoint e) { return uint64_t{e.address} << 16 | e.port; }
// Undoes PeerOf: 65538 >> 16 gives address 1 and 65538 & 0xFFFF gives port 2.
Endpoint EndpointOf(PeerId p) { return {static_cast<uint32_t>(p >> 16), static_cast<uint16_t>(p & 0xFFFF)}; }

}  // namespace

// Sessions live behind unique_ptr in a list, so the `this` captured by the outbox callback keeps
// its address until the session is removed. Start sets data_port_ before the loop can run an
// accept, so commands gets the bound port.
Server::Session::Session(Server& owner, Socket s)
    : server(owner), socket(std::move(s)), commands(owner.config_, owner.data_port_, true),
      out(owner.loop_, [this](std::string_view text) {
          socket.send(vexa::as_bytes(text));
          if (server.trace_)
              server.Trace(linkrelay::TraceKind::command, linkrelay::TraceDirection::from_panel,
                           socket.remote_endpoint(), vexa::as_bytes(text));
      })
{
}

// Unwatching stops the loop from calling OnSessionEvents with the raw pointer of a destroyed
// session.
Server::Session::~Session() { server.loop_.unwatch(socket.handle()); }

Server::Server(PanelConfig config, uint32_t address, vexa::net::EventLoop& loop)
    : Server(std::move(config), address, nullptr, &loop)
{
}

Server::Server(PanelConfig config, uint32_t address, const vexa::Clock& clock)
    : Server(std::move(config), address, std::make_unique<vexa::net::EventLoop>(clock), nullptr)
{
}

// Exactly one of own_loop and shared_loop is non-null. The members start in declaration order, so
// loop_ binds after own_loop_ is set, and core_ sees config_ and backends_ already built.
Server::Server(PanelConfig config, uint32_t address, std::unique_ptr<vexa::net::EventLoop> own_loop,
               vexa::net::EventLoop* shared_loop)
    : config_(std::move(config)), address_(address), own_loop_(std::move(own_loop)),
      loop_(own_loop_ ? *own_loop_ : *shared_loop), clock_(loop_.clock()), backends_(loop_),
      core_(config_, *this, backends_, clock_), ticks_(loop_, core_)
{
}

Server::~Server()
{
    // Sessions go first, so each destructor unwatches its socket while loop_ still exists; an
    // owned loop dies only after this body.
    sessions_.clear();
    for (const Socket* s : {&listener_, &data_, &discovery_}) loop_.unwatch(s->handle());
}

bool Server::Start(std::string& error)
{
    const std::string where = vexa::net::address_text(address_);
    command_port_ = config_.command_port;
    if (!Listen()) {
        error = vexa::format("cannot listen on %s:%u", where.c_str(), config_.command_port);
        return false;
    }
    command_port_ = listener_.local_endpoint().port;

    data_ = Socket::open(Socket::Kind::udp);
    if (!data_.valid() || !data_.bind({address_, config_.data_port})) {
        error = vexa::format("cannot bind the data port %s:%u", where.c_str(), config_.data_port);
        return false;
    }
    data_port_ = data_.local_endpoint().port;
    loop_.watch(data_.handle(), vexa::net::readable, [this](unsigned) { OnData(); });

    if (config_.discovery_port != 0) {
        // Every panel on this host shares the discovery port, as broadcasts reach them all.
        discovery_ = Socket::open(Socket::Kind::udp);
        // Replies go out from a socket bound to the panel's own address with an ephemeral port,
        // not from the wildcard-bound shared socket.
        discovery_reply_ = Socket::open(Socket::Kind::udp);
        if (!discovery_.valid() || !discovery_.set_reuse_address() || !discovery_.set_broadcast() ||
            !discovery_.bind({vexa::net::kAnyAddress, config_.discovery_port}) || !discovery_reply_.valid() ||
            !discovery_reply_.bind({address_, 0})) {
            error = vexa::format("cannot bind the discovery port %u", config_.discovery_port);
            return false;
        }
        loop_.watch(discovery_.handle(), vexa::net::readable, [this](unsigned) { OnDiscovery(); });
    }
    ticks_.Schedule();
    return true;
}

bool Server::Listen()
{
    // A failed listen leaves listener_ closed, which SetSwitchedOff tests through valid().
    listener_ = Socket::open(Socket::Kind::tcp);
    if (!listener_.valid() || !listener_.set_reuse_address() || !listener_.bind({address_, command_port_}) ||
        !listener_.listen(kBacklog)) {
        listener_.close();
        return false;
    }
    loop_.watch(listener_.handle(), vexa::net::readable, [this](unsigned) { OnAccept(); });
    // A panel relistening while switched off must stay deaf straight away.
    if (switched_off_) Deafen();
    return true;
}

// The kernel answers no SYN for a listener whose accept queue is full: the
// panel fills its own with connections it never takes.
void Server::Deafen()
{
    // With interest cleared, OnAccept never drains the queue, so the fillers below keep it full.
    loop_.set_interest(listener_.handle(), 0);
    listener_.listen(0);
    const Endpoint self = listener_.local_endpoint();
    for (int i = 0; i < kFillers; ++i) {
        Socket s = Socket::open(Socket::Kind::tcp);
        // A connect still in progress is kept; only an outright failure is discarded.
        if (s.valid() && s.connect(self) != vexa::net::ConnectStatus::failed) fillers_.push_back(std::move(s));
    }
}

void Server::Hear()
{
    // Closing the fillers comes first, and the accept loop then discards every queued connection,
    // including the fillers' own.
    fillers_.clear();
    // What waits in the queue came to the panel before it restarted.
    while (listener_.accept().valid()) {
    }
    listener_.listen(kBacklog);
    loop_.set_interest(listener_.handle(), vexa::net::readable);
}

void Server::SetUnplugged(bool unplugged)
{
    // A repeated call with the current state does nothing.
    if (unplugged == unplugged_) return;
    unplugged_ = unplugged;
    if (unplugged) {
        // Closing the listener makes connection attempts fail. The data socket stays open, and
        // Silent drops its traffic.
        loop_.unwatch(listener_.handle());
        listener_.close();
        fillers_.clear();
        sessions_.clear();
    } else if (!Listen()) {
        std::fprintf(stderr, "panelsim: cannot listen on port %u again\n", command_port_);
    }
}

void Server::SetSwitchedOff(bool off)
{
    if (off == switched_off_) return;
    switched_off_ = off;
    if (off) {
        // Sessions stay open but unread, and replies already queued are discarded.
        for (const auto& s : sessions_) {
            loop_.set_interest(s->socket.handle(), 0);
            s->out.Clear();
        }
        // When unplugged the listener is closed; Listen deafens it later because switched_off_ is
        // already set.
        if (listener_.valid()) Deafen();
    } else {
        // Destroying every session closes its socket, so the panel comes back with no command
        // connections.
        sessions_.clear();
        if (listener_.valid()) Hear();
    }
}

void Server::OnAccept()
{
    // Every handler here re-arms its handle before or after draining it.
    loop_.arm(listener_.handle(), vexa::net::readable);
    for (;;) {
        Socket s = listener_.accept();
        if (!s.valid()) return;
        s.set_no_delay();
        auto session = std::make_unique<Session>(*this, std::move(s));
        Session* raw = session.get();
        // Queues whatever the command session produces at its start, so a new connection can get
        // output before sending anything.
        raw->out.Add(raw->commands.Start(clock_.now_ms()));
        loop_.watch(raw->socket.handle(), vexa::net::readable,
                    [this, raw](unsigned events) { OnSessionEvents(raw, events); });
        sessions_.push_back(std::move(session));
    }
}

void Server::OnSessionEvents(Session* session, unsigned events)
{
    // Events already dispatched while off are ignored, and the socket is not re-armed.
    if (switched_off_) return;
    if (events & (vexa::net::readable | vexa::net::hang_up | vexa::net::error)) {
        std::array<std::byte, 1024> buf{};
        for (;;) {
            const vexa::net::IoResult r = session->socket.receive(buf);
            if (r.status == Io::would_block) break;
            // Any status other than ok or would_block ends the session after the loop.
            if (r.status != Io::ok) {
                session->closing = true;
                break;
            }
            if (trace_)
                Trace(linkrelay::TraceKind::command, linkrelay::TraceDirection::to_panel,
                      session->socket.remote_endpoint(), vexa::ByteSpan(buf).first(r.count));
            session->out.Add(
                session->commands.Receive(vexa::as_chars(vexa::ByteSpan(buf).first(r.count)), clock_.now_ms()));
            if (session->commands.Broken()) session->closing = true;
        }
        // A closing session is not re-armed, because it is removed just below.
        if (!session->closing) loop_.arm(session->socket.handle(), vexa::net::readable);
    }
    // Removal destroys the Session, so `session` must not be used after this line.
    if (session->closing) sessions_.remove_if([&](const auto& s) { return s.get() == session; });
}

void Server::OnData()
{
    // 65536 bytes holds any UDP datagram whole.
    std::array<std::byte, 65536> buf{};
    for (;;) {
        Endpoint from;
        const vexa::net::IoResult r = data_.receive_from(buf, from);
        if (r.status != Io::ok) break;
        // Datagrams are still read off the socket while silent, so they are discarded rather than
        // delivered after the panel comes back.
        if (Silent()) continue;  // lost on the way
        Trace(linkrelay::TraceKind::datagram, linkrelay::TraceDirection::to_panel, from, vexa::ByteSpan(buf).first(r.count));
        // The sender's endpoint becomes the peer id, and SendFrame turns it back into the
        // destination.
        core_.OnFrames(PeerOf(from), vexa::ByteSpan(buf).first(r.count));
    }
    loop_.arm(data_.handle(), vexa::net::readable);
    // Frames may have changed what the core waits for, so its timer is set again.
    ticks_.Schedule();
}

void Server::OnDiscovery()
{
    // A request names every panel the relay has found (4 bytes each), so it
    // can outgrow the relay's own 2048-byte answer area: take any datagram whole.
    std::array<std::byte, 65536> buf{};
    for (;;) {
        Endpoint from;
        const vexa::net::IoResult r = discovery_.receive_from(buf, from);
        if (r.status != Io::ok) break;
        if (Silent()) continue;
        const vexa::Bytes answer = AnswerFindRequest(vexa::ByteSpan(buf).first(r.count), address_);
        // An empty answer means this panel stays quiet; replies go to the requester's endpoint.
        if (!answer.empty()) discovery_reply_.send_to(answer, from);
    }
    loop_.arm(discovery_.handle(), vexa::net::readable);
}

void Server::SendFrame(PeerId peer, vexa::ByteSpan frame)
{
    // The core's outgoing frames are dropped while unplugged or switched off.
    if (Silent()) return;
    data_.send_to(frame, EndpointOf(peer));
    Trace(linkrelay::TraceKind::datagram, linkrelay::TraceDirection::from_panel, EndpointOf(peer), frame);
}

void Server::Trace(linkrelay::TraceKind kind, linkrelay::TraceDirection dir, Endpoint host, vexa::ByteSpan bytes)
{
    // Command traces carry the command port and datagram traces the data port.
    const uint16_t panel_port = kind == linkrelay::TraceKind::command ? command_port_ : data_port_;
    linkrelay::Trace(trace_, {kind, dir, address_, host.address, panel_port, host.port}, bytes);
}

}  // namespace panelsim
