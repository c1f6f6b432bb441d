/*
 * Provides the backends that stand behind panelsim nodes. The echo hands written bytes straight
 * back through its Deliver callback. The TCP backend is a non-blocking client driven by the event
 * loop: writes queue in `pending_` until the connect has completed, and each loop event re-arms
 * read or write interest as needed. Once `gone_` is set, writes return false and the handle is
 * unwatched. LoopBackends::Open picks one of these, or OpenSerial, by the node's BackendKind,
 * passing its own loop to the looped kinds.
 */
#include "backends.hpp"

#include "vexa/net/socket.hpp"

namespace panelsim {
namespace {

class EchoBackend final : public Backend {
public:
    explicit EchoBackend(Deliver deliver) : deliver_(std::move(deliver)) {}
    // Delivery is synchronous, so the Deliver callback runs inside the caller's Write before it
    // returns.
    bool Write(vexa::ByteSpan bytes) override
    {
        deliver_(bytes);
        return true;
    }

private:
    Deliver deliver_;
};

// A TCP connection opened when the node is connected. Bytes written before
// the connection is up wait in `pending_`.
class TcpBackend final : public Backend {
public:
    TcpBackend(vexa::net::EventLoop& loop, Deliver deliver) : loop_(loop), deliver_(std::move(deliver)) {}
    // The loop's callback captures `this`, so the handle is unwatched here to keep the loop from
    // calling into a destroyed backend.
    ~TcpBackend() override
    {
        if (socket_.valid()) loop_.unwatch(socket_.handle());
    }

    bool Start(vexa::net::Endpoint peer)
    {
        socket_ = vexa::net::Socket::open(vexa::net::Socket::Kind::tcp);
        // A connect still in progress is accepted; only an outright failure is refused, and
        // completion is learned from the first writable event.
        if (!socket_.valid() || socket_.connect(peer) == vexa::net::ConnectStatus::failed) return false;
        loop_.watch(socket_.handle(), vexa::net::readable | vexa::net::writable,
                    [this](unsigned events) { OnEvents(events); });
        return true;
    }

    bool Write(vexa::ByteSpan bytes) override
    {
        if (gone_) return false;
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        Flush();
        return true;
    }

private:
    void OnEvents(unsigned events)
    {
        if (events & vexa::net::writable) {
            // Recomputed on every writable event: a pending error of 0 means the connect
            // succeeded, and any other value marks the backend gone for good.
            connected_ = socket_.pending_error() == 0;
            if (!connected_) gone_ = true;
            Flush();
        }
        if (events & vexa::net::readable) {
            std::byte buf[4096];
            // Reads until the socket would block, passing each chunk of up to 4096 bytes on; any
            // other non-ok status ends the backend.
            for (;;) {
                const vexa::net::IoResult r = socket_.receive(buf);
                if (r.status == vexa::net::Io::ok) {
                    deliver_(vexa::ByteSpan(buf, r.count));
                    continue;
                }
                if (r.status != vexa::net::Io::would_block) gone_ = true;
                break;
            }
            // Interest is armed again after each event: readable here, and writable in Flush only
            // while bytes still wait.
            if (!gone_) loop_.arm(socket_.handle(), vexa::net::readable);
        }
        if (gone_) loop_.unwatch(socket_.handle());
    }

    void Flush()
    {
        if (!connected_ || gone_ || pending_.empty()) return;
        const vexa::net::IoResult r = socket_.send(pending_);
        // A partial send erases only the `count` bytes sent; the rest stays queued for the next
        // writable event.
        if (r.status == vexa::net::Io::ok) pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(r.count));
        else if (r.status != vexa::net::Io::would_block) gone_ = true;
        if (!pending_.empty() && !gone_) loop_.arm(socket_.handle(), vexa::net::writable);
    }

    vexa::net::EventLoop& loop_;
    Deliver deliver_;
    vexa::net::Socket socket_;
    vexa::Bytes pending_;
    bool connected_ = false;
    bool gone_ = false;
};

}  // namespace

std::unique_ptr<Backend> OpenEcho(Deliver deliver) { return std::make_unique<EchoBackend>(std::move(deliver)); }

std::unique_ptr<Backend> OpenTcp(vexa::net::EventLoop& loop, vexa::net::Endpoint peer, Deliver deliver)
{
    auto b = std::make_unique<TcpBackend>(loop, std::move(deliver));
    // Null when the socket cannot be opened or the connect fails at once.
    if (!b->Start(peer)) return nullptr;
    return b;
}

std::unique_ptr<Backend> LoopBackends::Open(const NodeConfig& node, Deliver deliver)
{
    switch (node.backend) {
    case BackendKind::echo:
        return OpenEcho(std::move(deliver));
    case BackendKind::tcp:
        return OpenTcp(loop_, node.tcp_peer, std::move(deliver));
    case BackendKind::serial:
        return OpenSerial(loop_, node.device, node.baud, std::move(deliver));
    }
    // Reached only for a BackendKind value outside the three cases.
    return nullptr;
}

}  // namespace panelsim
