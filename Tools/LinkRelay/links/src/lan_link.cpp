/*
 * Brings up an Ethernet link in two stages on one shared loop: the command handshake run by
 * EthernetHandshaker, then a UDP socket connected to the data port that handshake reported. Begin
 * starts the run and returns at once, and Connect turns the loop until the state leaves linking.
 * The state goes from linking to up on the first writable report after the datagram socket
 * connects, or to failed through Fail, which closes everything. flags_ records how far the socket
 * has got, IsUp needs created, connected and writable together, and Send and Receive work only
 * while up.
 */
#include "linkrelay/links/lan_link.hpp"

namespace linkrelay {

using vexa::net::Io;

LanLink::LanLink(vexa::net::EventLoop& loop) : loop_(loop), handshaker_(loop) {}

LanLink::~LanLink() { Close(); }

void LanLink::Begin(uint32_t panel_address)
{
    // Cancels any handshake still running and drops the old datagram socket, so a repeated Begin
    // starts clean; local_port_ survives Close, so the next socket can bind the same port.
    Close();
    panel_address_ = panel_address;
    state_ = State::linking;
    handshaker_.Start({panel_address_, command_port_},
                      [this](bool ok, const HandshakeResult& r) { OnHandshake(ok, r); }, trace_);
}

bool LanLink::Connect(uint32_t panel_address)
{
    Begin(panel_address);
    while (state_ == State::linking) loop_.dispatch(-1);
    return state_ == State::up;
}

void LanLink::OnHandshake(bool ok, const HandshakeResult& result)
{
    if (!ok) return Fail();
    data_port_ = result.data_port;
    version_ = result.version;

    socket_ = vexa::net::Socket::open(vexa::net::Socket::Kind::udp);
    if (!socket_.valid()) return Fail();
    loop_.watch(socket_.handle(), vexa::net::readable | vexa::net::writable,
                [this](unsigned events) { OnEvents(events); });
    // Flags start over from kCreated, so no bit from an earlier socket counts toward IsUp.
    flags_ = kCreated;
    // The panel knows its hosts by address and port: the old port, if free, is the same host.
    if (local_port_ != 0) socket_.bind({0, local_port_});
    // Any outcome other than connected at once counts as a failure here.
    if (socket_.connect({panel_address_, data_port_}) != vexa::net::ConnectStatus::connected) return Fail();
    flags_ |= kConnected;
    // Taken once after connect, so every traced datagram carries the host address and port the
    // socket got.
    if (trace_) traced_host_ = socket_.local_endpoint();
    // Up with the first ready-to-write report.
}

void LanLink::Fail()
{
    Close();
    state_ = State::failed;
}

bool LanLink::IsUp() const
{
    // All three bits must be set; kReadable or kError on top do not change the mask test, but an
    // error leads to Fail, which resets flags_ to kClosed.
    constexpr uint16_t up = kCreated | kConnected | kWritable;
    return (flags_ & up) == up;
}

void LanLink::OnEvents(unsigned events)
{
    // Reports count only once the socket is connected, so an early report before connect is
    // ignored.
    if ((events & vexa::net::writable) && (flags_ & kConnected)) flags_ |= kWritable;
    if ((events & vexa::net::readable) && (flags_ & kConnected)) {
        flags_ |= kReadable;
        // Receive clears readable_ on each call, while kReadable stays set once seen.
        readable_ = true;
    }
    if (events & vexa::net::error) {
        flags_ |= kError;
        socket_.pending_error();  // taking it clears it, so the loop does not spin on it
    }
    if (state_ == State::up) {
        // An error on a connected datagram socket is the panel's port unreachable.
        if (flags_ & kError) Fail();
        return;
    }
    // Closed or failed links ignore late reports.
    if (state_ != State::linking) return;
    if (flags_ & kError) {
        Fail();
    } else if (IsUp()) {
        state_ = State::up;
        // Kept for the next Begin, which binds this port again if it is free.
        local_port_ = socket_.local_endpoint().port;
    }
}

bool LanLink::Send(vexa::ByteSpan bytes, std::size_t& sent)
{
    sent = 0;
    if (!IsUp()) return false;
    const vexa::net::IoResult r = socket_.send(bytes);
    // Only Io::failed takes the link down; any other non-ok status returns false and leaves it up.
    if (r.status == Io::failed) Fail();  // refused: the error report came first to the send
    if (r.status != Io::ok) return false;
    sent = r.count;
    if (trace_) TraceDatagram(TraceDirection::to_panel, bytes.first(sent));
    return true;
}

bool LanLink::Receive(vexa::MutableByteSpan buffer, std::size_t& count)
{
    count = 0;
    if (!IsUp()) return false;
    readable_ = false;
    const vexa::net::IoResult r = socket_.receive(buffer);
    if (r.status == Io::failed) {
        Fail();
        return false;
    }
    // Re-armed after every receive so the loop reports the next datagram; a failed receive skips
    // this because Fail has already unwatched the socket.
    loop_.arm(socket_.handle(), vexa::net::readable);
    if (r.status != Io::ok) return false;
    count = r.count;
    if (trace_) TraceDatagram(TraceDirection::from_panel, buffer.first(count));
    return true;
}

void LanLink::TraceDatagram(TraceDirection direction, vexa::ByteSpan bytes)
{
    trace_->Record(
        {TraceKind::datagram, direction, panel_address_, traced_host_.address, data_port_, traced_host_.port}, bytes);
}

void LanLink::Close()
{
    handshaker_.Cancel();
    state_ = State::closed;
    // Unwatched before closing, so the loop holds no closed handle.
    if (socket_.valid()) loop_.unwatch(socket_.handle());
    socket_.close();
    flags_ = kClosed;
    readable_ = false;
}

}  // namespace linkrelay
