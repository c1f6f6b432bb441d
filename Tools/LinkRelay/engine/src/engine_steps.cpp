// The steps of a pass that move toward the panel: opening relays, serial data
// out, the disconnect time-out, requests; and the bytes that go to the ports.
#include <algorithm>

#include "engine_core.hpp"
#include "linkrelay/panel_tree.hpp"

namespace linkrelay {

void EngineCore::open_pending_relays()
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        RelayEntry& e = *entries_[i];
        if (e.removed) continue;
        const Transport::Opening link = transport_->open(e);
        // A link on its way up keeps its entry waiting; the other relays carry on.
        if (link == Transport::Opening::linking) continue;
        if (link == Transport::Opening::failed) {
            fail_requests(RESULT_PANEL_NOT_CONNECTED, e.address);
            remove_entry(e);
            more_ = true;
            return;
        }
        if (!e.port->is_open() && open_port(e) && transport_->up(e)) {
            send_connect(e);
            continue;
        }
        // The panel lost the relay with the link.
        if (link == Transport::Opening::reopened && e.port->is_open()) {
            send_connect(e);
            relinked(e);
            continue;
        }
        if (e.port->is_open()) continue;
        connect_answer(RESULT_PORT_OPEN_FAILED, e.driver_id, e.node_id, &e);
        // Without a port the entry has no future, whichever connect the answer found.
        if (!e.removed) remove_entry(e);
        more_ = true;
        return;
    }
}

void EngineCore::ports_to_panel()
{
    // The list may grow while it is read (a wait inside a send turns the loop).
    std::swap(ready_, reading_);
    for (RelayEntry* e : reading_) {
        if (serial_to_panel(*e))
            ready_.push_back(e);
        else
            e->port_listed = false;
    }
    reading_.clear();
}

bool EngineCore::serial_to_panel(RelayEntry& e)
{
    if (e.removed || !e.port->is_open() || e.port_failed) return false;
    // While its link comes up again, and until the panel has taken the relay
    // back, the bytes wait in the port (its writer feels a line that stalls).
    if (!transport_->up(e) || e.awaiting_answer) return true;
    std::size_t n = 0;
    if (!e.port->read_now(data_, n)) {
        // The device went away (a hang-up): nothing more comes from it.
        e.port_failed = true;
        return false;
    }
    // A port may wait on another handle after a transfer (a directly attached
    // port waits on its bus connection while the user side has no client).
    if (const int handle = e.port->wait_handle(); handle != e.watched) {
        if (e.watched >= 0) loop_.unwatch(e.watched);
        watch_port(e, handle);
    } else if (e.watched >= 0) {
        loop_.arm(e.watched, vexa::net::readable);
    }
    // What is left, or comes later, the loop reports; a port it cannot wait on stays listed.
    if (n == 0) return e.watched < 0;
    // Bytes written one at a time are gathered while reads keep returning one.
    std::size_t count = n;
    while (n == 1 && count < data_.size()) {
        if (!e.port->read_now(vexa::MutableByteSpan(data_).subspan(count), n)) n = 0;
        count += n;
    }
    trace_serial(e, TraceDirection::to_panel, vexa::ByteSpan(data_).first(count));
    const std::size_t size = BuildData(out_, e.driver_id, e.node_id, vexa::ByteSpan(data_).first(count));
    if (transport_->send(e, vexa::ByteSpan(out_).first(size), false)) {
        counters().to_panel(e.com, count, clock_);
    } else {
        // The link went as the frame left: these bytes are gone, and counted.
        lost_to_panel_ += count;
        counters().lost_to_panel(e.com, count);
    }
    return e.watched < 0;
}

void EngineCore::disconnect_timeout()
{
    const uint32_t now = clock_.now_ms();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        RelayEntry& e = *entries_[i];
        if (e.removed || !e.closing || !transport_->disconnect_sent(e) ||
            !vexa::ticks_elapsed(e.closing_time, now, RelayEngine::kCloseTimeoutMs))
            continue;
        disconnect_answer(0, e.driver_id, e.node_id, &e);
        more_ = true;  // at most one per pass
        return;
    }
}

void EngineCore::send_connect(RelayEntry& e)
{
    std::array<std::byte, 8> frame{};
    transport_->send(e, vexa::ByteSpan(frame).first(BuildConnect(frame, e.driver_id, e.node_id)), true);
}

void EngineCore::take_next_request()
{
    if (!transport_->takes_requests()) return;
    transport_->flush();
    std::optional<QueuedRequest> r = queue_.take_next();
    if (!r) return;
    more_ = true;  // a new entry opens in the next pass, without waiting for a handle
    std::array<std::byte, 8> frame{};
    switch (r->type) {
    case REQ_FIND_PANELS:
        if (!transport_->find_panels(*r)) queue_.finish(r->id, RESULT_CANNOT_CARRY_OUT);
        return;  // otherwise it waits for find finished
    case REQ_GET_DRIVERS:
        transport_->send_request(*r, vexa::ByteSpan(frame).first(BuildDriverListRequest(frame)));
        return;
    case REQ_GET_NODES:
        transport_->send_request(*r, vexa::ByteSpan(frame).first(BuildNodeListRequest(frame, r->driver_id)));
        return;
    case REQ_CONNECT: {
        // A connect whose requester gave up leaves an entry until the panel's
        // late answer; a new connect of the same port replaces it.
        if (RelayEntry* old = entry_by_com(r->com); old != nullptr && !old->live) {
            const uint8_t com = r->com;
            if (queue_.drop_first([&](const QueuedRequest& q) {
                    return q.type == REQ_CONNECT && q.state == REQ_CANCELLED && q.com == com;
                }))
                remove_entry(*old);
        }
        auto e = std::make_unique<RelayEntry>();
        e->address = r->address;
        e->com = r->com;
        e->driver_id = r->driver_id;
        e->node_id = r->node_id;
        e->port = std::make_unique<VirtualComPort>(deps_.ports);
        if (r->partner != 0) e->port->line().port_number = r->partner;
        counters().reset(r->com);
        entries_.push_back(std::move(e));
        return;  // taken until the connect answer
    }
    case REQ_DISCONNECT: {
        RelayEntry* e = entry_by_com(r->com);
        if (e == nullptr) {
            queue_.finish(r->id, RESULT_CANNOT_CARRY_OUT);
            return;
        }
        if (!e->live) {
            remove_entry(*e);
            queue_.finish(r->id, RESULT_CANNOT_CARRY_OUT);
            return;
        }
        e->closing = true;
        e->closing_time = clock_.now_ms();
        transport_->send_disconnect(*e, r->id,
                                    vexa::ByteSpan(frame).first(BuildDisconnect(frame, e->driver_id, e->node_id)));
        if (transport_->disconnect_sent(*e)) disconnect_went_out(*e);
        return;
    }
    case REQ_FIND_FINISHED: {
        std::vector<uint32_t> found = std::move(r->found);
        queue_.finish_first([](const QueuedRequest& q) { return q.type == REQ_FIND_PANELS && q.state == REQ_TAKEN; },
                            RESULT_OK,
            [&](EngineRequest& q) { static_cast<FindResult*>(q.parameter)->addresses = std::move(found); });
        queue_.drop_first([&](const QueuedRequest& q) { return q.id == r->id; });
        return;
    }
    default: queue_.finish(r->id, RESULT_CANNOT_CARRY_OUT); return;
    }
}

// Writes `data` in pieces of at most one batch while the port takes each whole;
// `taken` is what it took. False when a write failed.
bool EngineCore::write_to_port(RelayEntry& e, vexa::ByteSpan data, std::size_t& taken)
{
    taken = 0;
    while (taken < data.size()) {
        const vexa::ByteSpan piece = data.subspan(taken, std::min(data.size() - taken, kMaxBatch));
        std::size_t n = 0;
        if (!e.port->write_now(piece, n)) return false;
        trace_serial(e, TraceDirection::from_panel, piece.first(n));
        counters().to_port(e.com, n, clock_);
        taken += n;
        if (n < piece.size()) break;
    }
    return true;
}

// 'w' data: written at once as far as the port takes it; the rest waits in the
// backlog for the port to become writable, never longer than the port's write
// time-out without progress.
void EngineCore::deliver(RelayEntry& e, vexa::ByteSpan data)
{
    if (e.removed || !e.port || !e.port->is_open() || e.port_failed) {
        drop(e, data.size());
        return;
    }
    if (e.backlog.empty()) {
        std::size_t taken = 0;
        const bool ok = write_to_port(e, data, taken);
        data = data.subspan(taken);
        if (!ok) {
            drop(e, data.size());  // a failed write ends the frame
            return;
        }
        if (data.empty()) return;
        e.backlog.progress_tick = clock_.now_ms();
    }
    const std::size_t kept = e.backlog.append(data);
    drop(e, data.size() - kept);
    if (e.watched >= 0) loop_.arm(e.watched, vexa::net::writable);
    arm_backlog_timer(e);
}

void EngineCore::drop(const RelayEntry& e, std::size_t bytes)
{
    dropped_ += bytes;
    counters().dropped(e.com, bytes);
}

// The reader has until the port's write time-out (for what waits) from its last progress.
void EngineCore::arm_backlog_timer(RelayEntry& e)
{
    const uint32_t at = e.backlog.progress_tick + e.port->write_timeout_ms(std::min(e.backlog.size(), kMaxBatch));
    const int32_t left = static_cast<int32_t>(at - clock_.now_ms());
    wake_in(e.backlog_timer, left < 0 ? 0 : static_cast<uint32_t>(left));
}

void EngineCore::write_backlog(RelayEntry& e)
{
    const uint32_t now = clock_.now_ms();
    std::size_t taken = 0;
    const bool ok = write_to_port(e, e.backlog.front(), taken);
    if (taken > 0) {
        e.backlog.consume(taken);
        e.backlog.progress_tick = now;
    }
    if (!ok) {
        drop(e, e.backlog.size());
        e.backlog.clear();
        return;
    }
    if (e.backlog.empty()) return;
    // The reader took nothing for as long as a blocking write would have waited.
    if (vexa::ticks_elapsed(e.backlog.progress_tick, now,
                            e.port->write_timeout_ms(std::min(e.backlog.size(), kMaxBatch)))) {
        drop(e, e.backlog.size());
        e.backlog.clear();
        return;
    }
    if (e.watched >= 0) loop_.arm(e.watched, vexa::net::writable);
    arm_backlog_timer(e);
}

void EngineCore::write_backlogs()
{
    for (const auto& e : entries_)
        if (!e->removed && !e->backlog.empty()) write_backlog(*e);
}

}  // namespace linkrelay
