/*
 * Local Unix socket that reports the running relay's status. The server's `listen` stores a reply
 * callback and opens the socket. `serve` answers each client waiting on it, and `close` removes
 * the socket file. `ask_status` connects, checks that the peer is the same user, and reads until
 * the peer closes, within a timeout.
 */
#include "status_socket.hpp"

#include <unistd.h>

#include "vexa/clock.hpp"
#include "vexa/machine_root.hpp"
#include "vexa/net/event_loop.hpp"

namespace linkrelay::app {

std::filesystem::path status_socket_path() { return vexa::machine_root() / "run" / "linkrelay.status"; }

bool StatusServer::listen(Reply reply)
{
    reply_ = std::move(reply);
    listener_ = vexa::net::Socket::listen_local(status_socket_path().string(), 8, true);
    return listener_.valid();
}

void StatusServer::close()
{
    // The file is removed only when this server is listening, so closing a server that never
    // listened leaves another relay's socket in place.
    if (listener_.valid()) std::filesystem::remove(status_socket_path());
    listener_.close();
}

void StatusServer::serve()
{
    for (;;) {
        vexa::net::Socket client = listener_.accept();
        // An invalid accept means no more clients are waiting.
        if (!client.valid()) return;
        // Clients of other users are dropped without a reply when `client` goes out of scope.
        if (client.peer_uid() != ::geteuid()) continue;
        // A status fits the socket's buffer; a client that does not read gets it cut.
        const std::string text = reply_ ? reply_() : std::string();
        client.send(vexa::as_bytes(text));
    }
}

AskResult ask_status(std::string& reply, uint32_t timeout_ms)
{
    constexpr std::size_t kMaxStatusReply = 1 << 20;
    reply.clear();
    vexa::net::Socket s = vexa::net::Socket::connect_local(status_socket_path().string());
    if (!s.valid()) return AskResult::none_running;
    if (s.peer_uid() != ::geteuid()) return AskResult::refused;
    vexa::net::EventLoop loop;
    bool done = false, failed = false;
    loop.watch(s.handle(), vexa::net::readable, [&](unsigned) {
        std::byte buf[4096];
        for (;;) {
            const vexa::net::IoResult r = s.receive(buf);
            if (r.status == vexa::net::Io::ok && r.count > 0) {
                // 256 rows of counters are far below this; a peer that sends on is not a relay.
                if (reply.size() + r.count > kMaxStatusReply) {
                    done = failed = true;
                    return;
                }
                reply += vexa::as_chars(vexa::ByteSpan(buf, r.count));
                continue;
            }
            if (r.status == vexa::net::Io::would_block) {
                // No more data for now: re-arms the watch and waits for the next readable event.
                loop.arm(s.handle(), vexa::net::readable);
            } else {
                // A read of 0 bytes (peer closed) ends with success; only `Io::failed` marks
                // failure.
                done = true;
                failed = r.status == vexa::net::Io::failed;
            }
            return;
        }
    });
    const uint32_t start = vexa::SystemClock::instance().now_ms();
    while (!done) {
        const uint32_t spent = vexa::ticks_between(start, vexa::SystemClock::instance().now_ms());
        // Each dispatch waits at most the time left. For example, with 5000 ms allowed and 1200
        // spent, it waits 3800. The timeout or a dispatch error gives `failed`.
        if (spent >= timeout_ms || loop.dispatch(static_cast<int>(timeout_ms - spent)) < 0) return AskResult::failed;
    }
    loop.unwatch(s.handle());
    return failed ? AskResult::failed : AskResult::ok;
}

}  // namespace linkrelay::app
