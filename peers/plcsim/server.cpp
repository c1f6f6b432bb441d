/*
 * Serves the controller over TCP on one event loop, framing each request and reply with a two-byte
 * little-endian length. Listen opens the listener and watches it, and Accept adds each new
 * connection to clients_ under its handle. Every event on a client runs Serve, which receives,
 * hands complete requests to the controller and flushes replies, closing the connection on any
 * failure. A reply marked slow waits delayMs_ on a timer, and no further request from that client
 * is handled meanwhile. Run must follow Listen; it dispatches events until a signal handler says
 * stop or the wait fails.
 */
#include "server.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>


namespace plcsim {
namespace {

// Input waiting in one client beyond this many bytes closes that client.
constexpr std::size_t kMaxBuffered = 64 * 1024;

}  // namespace

bool ParseListen(const std::string& text, uint32_t& addr, uint16_t& port, std::string& error)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        error = "expected HOST:PORT, got \"" + text + "\"";
        return false;
    }
    std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    if (host == "localhost") host = "127.0.0.1";
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) != 1) {
        error = "not an IPv4 address: \"" + host + "\"";
        return false;
    }
    addr = ntohl(a.s_addr);
    if ((addr >> 24) != 127) {
        error = "refusing to listen on " + host + ": only loopback addresses (127.0.0.0/8) are served";
        return false;
    }
    char* end = nullptr;
    const unsigned long p = std::strtoul(portText.c_str(), &end, 10);
    // Rejects an empty port, any characters after the digits, and values above 65535.
    if (portText.empty() || *end != '\0' || p > 65535) {
        error = "not a port number: \"" + portText + "\"";
        return false;
    }
    port = static_cast<uint16_t>(p);
    return true;
}

Server::~Server()
{
    while (!clients_.empty()) Close(clients_.begin()->first);
    loop_.unwatch(listener_.handle());
}

bool Server::Listen(uint32_t addr, uint16_t port, std::string& error)
{
    listener_ = vexa::net::Socket::open(vexa::net::Socket::Kind::tcp);
    if (!listener_.valid()) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Set before bind so a restarted server can bind a port that was closed only moments ago.
    listener_.set_reuse_address();
    if (!listener_.bind({addr, port}) || !listener_.listen(8)) {
        error = std::string("bind/listen: ") + std::strerror(errno);
        return false;
    }
    // Read back from the socket, so port 0 yields the port actually bound.
    port_ = listener_.local_endpoint().port;
    loop_.watch(listener_.handle(), vexa::net::readable, [this](unsigned) { Accept(); });
    return true;
}

void Server::Accept()
{
    // Re-arms the listener, then accepts until accept gives an invalid socket, so several pending
    // connections are all taken on one event.
    loop_.arm(listener_.handle(), vexa::net::readable);
    for (;;) {
        vexa::net::Socket s = listener_.accept();
        if (!s.valid()) return;
        const int handle = s.handle();
        clients_[handle].socket = std::move(s);
        loop_.watch(handle, vexa::net::readable, [this, handle](unsigned events) {
            // Hang-up and error count as readable, so Receive meets the closed or failed socket
            // and the client is closed.
            Serve(handle, (events & (vexa::net::readable | vexa::net::hang_up | vexa::net::error)) != 0);
        });
    }
}

void Server::Close(int handle)
{
    const auto it = clients_.find(handle);
    if (it == clients_.end()) return;
    loop_.unwatch(handle);
    // Cancels any held reply's timer, so it cannot fire for a client that no longer exists.
    loop_.cancel_timer(it->second.holding);
    clients_.erase(it);
}

bool Server::Receive(Client& c)
{
    std::byte buf[4096];
    for (;;) {
        const vexa::net::IoResult r = c.socket.receive(buf);
        if (r.status == vexa::net::Io::ok) {
            // Reads until the socket would block, appending each chunk. would_block is the only
            // status other than ok that keeps the connection open.
            c.in.insert(c.in.end(), buf, buf + r.count);
            if (c.in.size() > kMaxBuffered) {
                std::fprintf(stderr, "plcsim: client sends faster than it reads answers; closing it\n");
                return false;
            }
            continue;
        }
        return r.status == vexa::net::Io::would_block;
    }
}

bool Server::Process(Client& c)
{
    // One request at a time: a held reply keeps the next request waiting.
    while (c.holding == 0 && c.in.size() >= 2) {
        uint16_t len = 0;
        vexa::load_le16(c.in, 0, len);
        // A zero length, or one above kMaxRequest, closes the connection. With 05 00 at the front,
        // five request bytes follow, and the loop waits until all seven have arrived.
        if (len == 0 || len > kMaxRequest) {
            std::fprintf(stderr, "plcsim: request length %u out of range; closing the connection\n", len);
            return false;
        }
        if (c.in.size() < 2u + len) break;
        const vexa::Bytes request(c.in.begin() + 2, c.in.begin() + 2 + len);
        c.in.erase(c.in.begin(), c.in.begin() + 2 + len);
        Outcome o = controller_.Handle(request);
        // Drop closes the connection, and Silent consumes the request without sending a reply.
        if (o.kind == Outcome::Drop) return false;
        if (o.kind == Outcome::Silent) continue;
        vexa::ByteBuilder frame;
        frame.le16(static_cast<uint16_t>(o.reply.size())).put(o.reply);
        // When a delay is set, a slow reply is parked in held. While holding is set, the loop
        // condition fails, so later requests wait in in.
        if (delayMs_ > 0 && o.slow) {
            c.held = frame.take();
            const int handle = c.socket.handle();
            c.holding = loop_.start_timer(delayMs_, [this, handle] {
                // When the delay ends, the reply joins out and Serve runs without reading. That
                // flushes the reply and handles any requests that queued meanwhile.
                Client& held = clients_.at(handle);
                held.holding = 0;
                held.out.insert(held.out.end(), held.held.begin(), held.held.end());
                held.held.clear();
                Serve(handle, false);
            });
        } else {
            const auto& f = frame.bytes();
            c.out.insert(c.out.end(), f.begin(), f.end());
        }
    }
    return true;
}

bool Server::Flush(Client& c)
{
    while (!c.out.empty()) {
        const vexa::net::IoResult r = c.socket.send(c.out);
        if (r.status == vexa::net::Io::ok) {
            // A partial send drops only the bytes sent and tries again.
            c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(r.count));
            continue;
        }
        return r.status == vexa::net::Io::would_block;
    }
    return true;
}

// Takes what arrived, answers what is complete and sends what it can; reads
// on, and writes on only while answers wait.
void Server::Serve(int handle, bool readable)
{
    if (stop_) return;
    Client& c = clients_.at(handle);
    if ((readable && !Receive(c)) || !Process(c) || !Flush(c)) {
        Close(handle);
        return;
    }
    // Write interest is kept only while replies wait, so a writable socket with nothing to send
    // does not wake the loop.
    loop_.set_interest(handle, vexa::net::readable | (c.out.empty() ? 0u : vexa::net::writable));
}

void Server::Run(vexa::net::SignalQueue& signals, const std::function<bool(int)>& onSignal)
{
    loop_.watch(signals.handle(), vexa::net::readable, [&](unsigned) {
        loop_.arm(signals.handle(), vexa::net::readable);
        // Once stop_ is set, later signals are taken but not passed to onSignal.
        while (const int sig = signals.take())
            if (!stop_ && !onSignal(sig)) stop_ = true;
    });
    // Waits without a timeout, and a negative result from dispatch also ends the loop.
    while (!stop_ && loop_.dispatch(-1) >= 0) {
    }
    // The watch captures signals and onSignal by reference, so it is removed before Run returns.
    loop_.unwatch(signals.handle());
}

}  // namespace plcsim
