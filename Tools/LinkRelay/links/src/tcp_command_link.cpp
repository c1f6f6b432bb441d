#include "linkrelay/links/tcp_command_link.hpp"

namespace linkrelay {

using vexa::net::ConnectStatus;
using vexa::net::Io;

TcpCommandLink::~TcpCommandLink() { Close(); }

void TcpCommandLink::Close()
{
    if (socket_.valid()) loop_.unwatch(socket_.handle());
    socket_.close();
    connecting_ = connected_ = writable_ = false;
}

bool TcpCommandLink::ConnectTo(vexa::net::Endpoint panel)
{
    Close();
    failed_ = false;
    socket_ = vexa::net::Socket::open(vexa::net::Socket::Kind::tcp);
    if (!socket_.valid()) return false;
    socket_.set_no_delay();
    loop_.watch(socket_.handle(), vexa::net::readable | vexa::net::writable,
                [this](unsigned events) { OnEvents(events); });
    switch (socket_.connect(panel)) {
    case ConnectStatus::connected:
        connected_ = true;
        return true;
    case ConnectStatus::failed:
        Close();
        return false;
    case ConnectStatus::in_progress:
        break;
    }
    connecting_ = true;
    while (connecting_ && !failed_) loop_.dispatch(100);
    if (!connected_) Close();
    return connected_;
}

bool TcpCommandLink::WaitWritable()
{
    while (connected_ && !writable_ && !failed_) loop_.dispatch(100);
    return connected_ && writable_ && !failed_;
}

void TcpCommandLink::OnEvents(unsigned events)
{
    if (connecting_ && (events & (vexa::net::writable | vexa::net::error | vexa::net::hang_up))) {
        connecting_ = false;
        if (socket_.pending_error() != 0) {
            failed_ = true;
            return;
        }
        connected_ = true;
    }
    if ((events & vexa::net::writable) && connected_) writable_ = true;
    if (events & vexa::net::error) failed_ = true;
}

bool TcpCommandLink::Write(vexa::ByteSpan bytes)
{
    if (!connected_) return false;
    const vexa::net::IoResult r = socket_.send(bytes);
    if (r.status == Io::ok) TraceBytes(TraceDirection::to_panel, bytes.first(r.count));
    return r.status == Io::ok && r.count == bytes.size();
}

bool TcpCommandLink::Read(vexa::MutableByteSpan buffer, std::size_t& count)
{
    count = 0;
    const vexa::net::IoResult r = socket_.receive(buffer);
    loop_.arm(socket_.handle(), vexa::net::readable);
    if (r.status == Io::would_block) return true;
    if (r.status != Io::ok) return false;
    count = r.count;
    TraceBytes(TraceDirection::from_panel, buffer.first(count));
    return true;
}

void TcpCommandLink::TraceBytes(TraceDirection direction, vexa::ByteSpan bytes)
{
    if (!trace_ || bytes.empty()) return;
    const vexa::net::Endpoint panel = socket_.remote_endpoint(), host = socket_.local_endpoint();
    trace_->Record({TraceKind::command, direction, panel.address, host.address, panel.port, host.port}, bytes);
}

void TcpCommandLink::Wait(uint32_t ms) { loop_.dispatch(static_cast<int>(ms)); }

bool EthernetHandshake(vexa::net::EventLoop& loop, const vexa::Clock& clock, vexa::net::Endpoint panel,
                       HandshakeResult& result, TraceHook* trace)
{
    TcpCommandLink link(loop);
    link.SetTrace(trace);
    if (!link.ConnectTo(panel) || !link.WaitWritable()) return false;
    return EthernetExchange(link, clock, result);  // the link closes as it goes
}

}  // namespace linkrelay
