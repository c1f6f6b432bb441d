/*
 * Keeps a non-blocking TCP command connection on the loop and runs the Ethernet handshake over it.
 * TcpCommandLink::Start opens and connects the socket, OnEvents turns loop reports into the
 * connected, writable and failed flags and calls the owner back, and Write and Read carry the
 * bytes. EthernetHandshaker drives an EthernetDialog from those callbacks: each one reads once,
 * judges the reply, feeds the dialog and sends its next command, while a single loop timer bounds
 * first the connect and then each reply. Finish and Cancel both stop the timer and close the link;
 * only Finish hands on the result. EthernetHandshake wraps one run and turns the loop until it
 * ends.
 */
#include "linkrelay/links/tcp_command_link.hpp"

namespace linkrelay {

using vexa::net::ConnectStatus;
using vexa::net::Io;

TcpCommandLink::~TcpCommandLink() { Close(); }

void TcpCommandLink::Close()
{
    if (socket_.valid()) loop_.unwatch(socket_.handle());
    socket_.close();
    // failed_ is left as it was, so Failed() still holds after Finish closes the link; only Start
    // resets it.
    connecting_ = connected_ = writable_ = false;
}

bool TcpCommandLink::Start(vexa::net::Endpoint panel, Changed changed)
{
    Close();
    failed_ = false;
    changed_ = std::move(changed);
    socket_ = vexa::net::Socket::open(vexa::net::Socket::Kind::tcp);
    if (!socket_.valid()) return false;
    // Disables Nagle's algorithm so short command lines leave at once.
    socket_.set_no_delay();
    // Watched before connecting, so the completion of an in-progress connect is reported.
    loop_.watch(socket_.handle(), vexa::net::readable | vexa::net::writable,
                [this](unsigned events) { OnEvents(events); });
    switch (socket_.connect(panel)) {
    // Even when connected at once, writable_ waits for the first writable report, so Ready stays
    // false until the loop delivers one.
    case ConnectStatus::connected: connected_ = true; return true;
    case ConnectStatus::failed: Close(); return false;
    case ConnectStatus::in_progress: connecting_ = true; return true;
    }
    return false;
}

void TcpCommandLink::OnEvents(unsigned events)
{
    // A pending connect ends with writable, error or hang-up; the pending socket error tells
    // success from failure.
    if (connecting_ && (events & (vexa::net::writable | vexa::net::error | vexa::net::hang_up))) {
        connecting_ = false;
        if (socket_.pending_error() != 0)
            failed_ = true;
        else
            connected_ = true;
    }
    if ((events & vexa::net::writable) && connected_) writable_ = true;
    // An error report fails the link even after a successful connect.
    if (events & vexa::net::error) failed_ = true;
    if (changed_) changed_();  // last: it may close this link
}

bool TcpCommandLink::Write(vexa::ByteSpan bytes)
{
    if (!connected_) return false;
    const vexa::net::IoResult r = socket_.send(bytes);
    if (r.status == Io::ok) TraceBytes(TraceDirection::to_panel, bytes.first(r.count));
    // A short send returns false, though the part that went out is still traced.
    return r.status == Io::ok && r.count == bytes.size();
}

bool TcpCommandLink::Read(vexa::MutableByteSpan buffer, std::size_t& count)
{
    count = 0;
    const vexa::net::IoResult r = socket_.receive(buffer);
    // Re-armed after every read so further bytes bring another callback; would_block returns true
    // with count 0, which is not a failure.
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

void EthernetHandshaker::Start(vexa::net::Endpoint panel, Done done, TraceHook* trace)
{
    // Cancel clears the done_ of a run under way, so its outcome is never delivered.
    Cancel();
    dialog_ = EthernetDialog();
    done_ = std::move(done);
    running_ = true;
    connected_ = false;
    link_.SetTrace(trace);
    // When the connect fails at once, Finish runs here and done is called before Start returns.
    if (!link_.Start(panel, [this] { OnLink(); })) {
        Finish(false);
        return;
    }
    Due(kConnectBoundMs);
}

void EthernetHandshaker::Cancel()
{
    if (timer_ != 0) loop_.cancel_timer(timer_);
    timer_ = 0;
    link_.Close();
    running_ = false;
    done_ = nullptr;
}

void EthernetHandshaker::Due(uint32_t ms)
{
    if (timer_ != 0) loop_.cancel_timer(timer_);
    timer_ = loop_.start_timer(ms, [this] {
        timer_ = 0;
        Finish(false);
    });
}

void EthernetHandshaker::OnLink()
{
    // Stops a report that arrives after Finish or Cancel from touching the dialog.
    if (!running_) return;
    if (link_.Failed()) return Finish(false);
    if (!link_.Ready()) return;
    if (!connected_) {
        connected_ = true;
        BeginStep();  // the greeting: nothing to send, its reply may be here already
        // Guards against the step having finished the run.
        if (!running_) return;
    }
    std::size_t count = 0;
    // Only a hard read error ends the run; would_block gives count 0 and goes on to be judged like
    // any other read.
    if (!link_.Read(vexa::MutableByteSpan(area_).first(kReplyArea - 1), count)) return Finish(false);
    std::string reply;
    const int code = JudgeReply(vexa::ByteSpan(area_).first(count), &reply);
    // The reply timer keeps running, so a reply that never completes ends the run by its bound.
    if (code < 0) return;  // each read is judged alone: this one is dropped
    dialog_.OnReply(code, reply);
    // Success only when the dialog reached Step::done; any other finished step reports false.
    if (dialog_.finished()) return Finish(dialog_.step() == EthernetDialog::Step::done);
    BeginStep();
}

void EthernetHandshaker::BeginStep()
{
    const std::string_view text = dialog_.command();
    // The greeting step has no command text, so nothing is written; Due restarts the timer, so
    // each reply gets its own bound from its command.
    if (!text.empty() && !link_.Write(vexa::as_bytes(text))) return Finish(false);
    Due(kCommandTimeoutMs);
}

void EthernetHandshaker::Finish(bool ok)
{
    if (timer_ != 0) loop_.cancel_timer(timer_);
    timer_ = 0;
    link_.Close();
    running_ = false;
    // done_ is moved out and cleared before the call, so a done that calls Start again installs
    // its own done_ without this one being overwritten while it runs.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(ok, dialog_.result());
}

bool EthernetHandshake(vexa::net::EventLoop& loop, const vexa::Clock&, vexa::net::Endpoint panel,
                       HandshakeResult& result, TraceHook* trace)
{
    EthernetHandshaker handshaker(loop);
    bool ended = false, ok = false;
    handshaker.Start(
        panel,
        [&](bool good, const HandshakeResult& r) {
            ended = true;
            ok = good;
            // result is written only on success; on failure the caller's result stays as it was.
            if (good) result = r;
        },
        trace);
    while (!ended) loop.dispatch(-1);
    return ok;
}

}  // namespace linkrelay
