#include "linkrelay/links/lan_link.hpp"

namespace linkrelay {

using vexa::net::Io;

LanLink::LanLink(vexa::net::EventLoop& loop, const vexa::Clock& clock) : loop_(loop), clock_(clock) {}

LanLink::~LanLink() { Close(); }

bool LanLink::Connect(uint32_t panel_address)
{
    panel_address_ = panel_address;
    return Open();
}

bool LanLink::Open()
{
    if (socket_.valid()) Close();

    HandshakeResult handshake;
    if (!EthernetHandshake(loop_, clock_, {panel_address_, command_port_}, handshake)) return false;
    data_port_ = handshake.data_port;
    version_ = handshake.version;

    socket_ = vexa::net::Socket::open(vexa::net::Socket::Kind::udp);
    if (!socket_.valid()) return false;
    loop_.watch(socket_.handle(), vexa::net::readable | vexa::net::writable,
                [this](unsigned events) { OnEvents(events); });
    flags_ = kCreated;
    if (socket_.connect({panel_address_, data_port_}) != vexa::net::ConnectStatus::connected) {
        Close();
        return false;
    }
    flags_ |= kConnected;
    while (!IsUp()) {
        if (flags_ & kError) {
            Close();
            return false;
        }
        loop_.dispatch(1);
    }
    return true;
}

bool LanLink::IsUp() const
{
    constexpr uint16_t up = kCreated | kConnected | kWritable;
    return (flags_ & up) == up;
}

void LanLink::OnEvents(unsigned events)
{
    if ((events & vexa::net::writable) && (flags_ & kConnected)) flags_ |= kWritable;
    if ((events & vexa::net::readable) && (flags_ & kConnected)) flags_ |= kReadable;
    if (events & vexa::net::error) {
        flags_ |= kError;
        socket_.pending_error();  // taking it clears it, so the loop does not spin on it
    }
}

bool LanLink::Send(vexa::ByteSpan bytes, std::size_t& sent)
{
    sent = 0;
    if (!IsUp()) return false;
    const vexa::net::IoResult r = socket_.send(bytes);
    if (r.status != Io::ok) return false;
    sent = r.count;
    return true;
}

bool LanLink::Receive(vexa::MutableByteSpan buffer, std::size_t& count)
{
    count = 0;
    if (!IsUp()) return false;
    const vexa::net::IoResult r = socket_.receive(buffer);
    loop_.arm(socket_.handle(), vexa::net::readable);
    if (r.status != Io::ok) return false;
    count = r.count;
    return true;
}

bool LanLink::NextDatagramSize(std::size_t& size)
{
    size = 0;
    if (!IsUp()) return false;
    const vexa::net::IoResult r = socket_.next_datagram_size();
    loop_.arm(socket_.handle(), vexa::net::readable);
    if (r.status != Io::ok) return false;
    size = r.count;
    return true;
}

void LanLink::Close()
{
    if (socket_.valid()) loop_.unwatch(socket_.handle());
    socket_.close();
    flags_ = kClosed;
}

}  // namespace linkrelay
