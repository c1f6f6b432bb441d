// The steps of a pass that move toward the panel: keeping the USB link,
// opening relays, serial data out, the disconnect time-out, requests.
#include <algorithm>

#include "linkrelay/engine/relay_engine.hpp"
#include "linkrelay/panel_tree.hpp"

namespace linkrelay {

bool RelayEngine::usb_upkeep()
{
    if (usb_->IsOpen()) return true;
    for (int attempt = 0; attempt < 2 && !usb_->IsOpen(); ++attempt) {
        if (!usb_->Open()) continue;
        ++stat_usb_opens_;
        envelope_.Clear();
        // The panel lost every relay with the link.
        for (const auto& e : entries_)
            if (!e->removed && e->port && e->port->is_open()) {
                send_connect(*e);
                counters_.relinked(e->com);
            }
    }
    if (usb_->IsOpen()) return true;
    fail_requests(RESULT_PANEL_NOT_CONNECTED, 0);
    return false;
}

bool RelayEngine::link_up(const RelayEntry& e) const
{
    return mode_ == kUsb ? usb_->IsOpen() : (e.link && e.link->IsUp());
}

void RelayEngine::open_pending_relays()
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        RelayEntry& e = *entries_[i];
        if (e.removed) continue;
        bool resend = false;
        if (mode_ == kEthernet) {
            if (!e.link) e.link = new_link();
            if (!e.link->IsUp()) {
                if (!e.link->Connect(e.address)) {
                    fail_requests(RESULT_PANEL_NOT_CONNECTED, e.address);
                    remove_entry(e);
                    more_ = true;
                    return;
                }
                resend = e.port->is_open();  // the panel lost the relay with the link
            }
        }
        if (!e.port->is_open() && open_port(e) && link_up(e)) {
            send_connect(e);
            continue;
        }
        if (resend) {
            send_connect(e);
            counters_.relinked(e.com);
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

void RelayEngine::serial_to_panel(RelayEntry& e)
{
    if (e.removed || !e.port->is_open() || e.port_failed) return;
    std::size_t n = 0;
    if (!e.port->read_now(data_, n)) {
        // The device went away (a hang-up): nothing more comes from it.
        e.port_failed = true;
        return;
    }
    if (e.watched >= 0) loop_.arm(e.watched, vexa::net::readable);
    if (n == 0) return;
    // Bytes written one at a time are gathered while reads keep returning one.
    std::size_t count = n;
    while (n == 1 && count < data_.size()) {
        if (!e.port->read_now(vexa::MutableByteSpan(data_).subspan(count), n)) n = 0;
        count += n;
    }
    trace_serial(e, TraceDirection::to_panel, vexa::ByteSpan(data_).first(count));
    const std::size_t size = BuildData(out_, e.driver_id, e.node_id, vexa::ByteSpan(data_).first(count));
    if (send_on(e, vexa::ByteSpan(out_).first(size), false)) counters_.to_panel(e.com, count, clock_.now_ms());
}

void RelayEngine::disconnect_timeout()
{
    const uint32_t now = clock_.now_ms();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        RelayEntry& e = *entries_[i];
        if (e.removed || !e.closing || !vexa::ticks_elapsed(e.closing_time, now, kCloseTimeoutMs)) continue;
        disconnect_answer(0, e.driver_id, e.node_id, &e);
        more_ = true;  // at most one per pass
        return;
    }
}

bool RelayEngine::send_on(RelayEntry& e, vexa::ByteSpan frame, bool now)
{
    if (mode_ == kUsb) return usb_->QueueFrame(frame, now);
    std::size_t sent = 0;
    return e.link && e.link->Send(frame, sent);
}

void RelayEngine::send_connect(RelayEntry& e)
{
    std::array<std::byte, 8> frame{};
    send_on(e, vexa::ByteSpan(frame).first(BuildConnect(frame, e.driver_id, e.node_id)), true);
}

// 'I', 'N': over USB into the envelope; over Ethernet on the link of the
// panel's first relay, or on a fresh spare link when it has none.
void RelayEngine::send_request_frame(const QueuedRequest& r, vexa::ByteSpan frame)
{
    if (mode_ == kUsb) {
        if (!usb_->QueueFrame(frame, false)) queue_.finish(r.id, RESULT_PANEL_NOT_CONNECTED);
        return;
    }
    RelayEntry* via = nullptr;
    for (const auto& e : entries_)
        if (!e->removed && e->address == r.address && e->link) {
            via = e.get();
            break;
        }
    if (via == nullptr) {
        spare_.address = r.address;
        spare_.link = new_link();
        via = &spare_;
    }
    if (!via->link->IsUp()) via->link->Connect(via->address);
    if (!via->link->IsUp()) {
        queue_.finish(r.id, RESULT_PANEL_NOT_CONNECTED);
        return;
    }
    send_on(*via, frame, false);
}

void RelayEngine::take_next_request()
{
    if (mode_ == kUsb && !usb_->IsOpen()) return;
    std::optional<QueuedRequest> r = queue_.take_next();
    if (!r) return;
    more_ = true;  // a new entry opens in the next pass, without waiting for a handle
    std::array<std::byte, 8> frame{};
    switch (r->type) {
    case REQ_FIND_PANELS:
        if (mode_ == kUsb || deps_.finder == nullptr ||
            !deps_.finder->start(r->finder_port, [this](std::vector<uint32_t> found) { find_finished(std::move(found)); }))
            queue_.finish(r->id, RESULT_CANNOT_CARRY_OUT);
        return;  // otherwise it waits for find finished
    case REQ_GET_DRIVERS:
        send_request_frame(*r, vexa::ByteSpan(frame).first(BuildDriverListRequest(frame)));
        return;
    case REQ_GET_NODES:
        send_request_frame(*r, vexa::ByteSpan(frame).first(BuildNodeListRequest(frame, r->driver_id)));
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
        counters_.reset(r->com);
        e->driver_id = r->driver_id;
        e->node_id = r->node_id;
        e->port = std::make_unique<VirtualComPort>(deps_.ports);
        if (r->partner != 0) e->port->line().port_number = r->partner;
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
        // On the relay's own link: the panel holds the node for that link, and
        // the answer must come back to this entry.
        if (mode_ == kEthernet && !e->link->IsUp() && !e->link->Connect(e->address)) {
            queue_.finish(r->id, RESULT_PANEL_NOT_CONNECTED);
            return;
        }
        send_on(*e, vexa::ByteSpan(frame).first(BuildDisconnect(frame, e->driver_id, e->node_id)), false);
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
bool RelayEngine::write_to_port(RelayEntry& e, vexa::ByteSpan data, std::size_t& taken)
{
    taken = 0;
    while (taken < data.size()) {
        const vexa::ByteSpan piece = data.subspan(taken, std::min(data.size() - taken, kMaxBatch));
        std::size_t n = 0;
        if (!e.port->write_now(piece, n)) return false;
        trace_serial(e, TraceDirection::from_panel, piece.first(n));
        taken += n;
        counters_.to_port(e.com, n, clock_.now_ms());
        if (n < piece.size()) break;
    }
    return true;
}

// 'w' data: written at once as far as the port takes it; the rest waits in the
// backlog for the port to become writable, never longer than the port's write
// time-out without progress.
void RelayEngine::deliver(RelayEntry& e, vexa::ByteSpan data)
{
    if (e.removed || !e.port || !e.port->is_open() || e.port_failed) {
        stat_dropped_ += data.size();
        counters_.dropped(e.com, data.size());
        return;
    }
    if (e.backlog.empty()) {
        std::size_t taken = 0;
        const bool ok = write_to_port(e, data, taken);
        data = data.subspan(taken);
        if (!ok) {
            stat_dropped_ += data.size();  // a failed write ends the frame
            counters_.dropped(e.com, data.size());
            return;
        }
        if (data.empty()) return;
        e.backlog.progress_tick = clock_.now_ms();
    }
    const std::size_t kept = e.backlog.append(data);
    stat_dropped_ += data.size() - kept;
    counters_.dropped(e.com, data.size() - kept);
    if (e.watched >= 0) loop_.arm(e.watched, vexa::net::writable);
}

void RelayEngine::write_backlog(RelayEntry& e)
{
    const uint32_t now = clock_.now_ms();
    std::size_t taken = 0;
    const bool ok = write_to_port(e, e.backlog.front(), taken);
    if (taken > 0) {
        e.backlog.consume(taken);
        e.backlog.progress_tick = now;
    }
    if (!ok) {
        stat_dropped_ += e.backlog.size();
        counters_.dropped(e.com, e.backlog.size());
        e.backlog.clear();
        return;
    }
    if (e.backlog.empty()) return;
    // The reader took nothing for as long as a blocking write would have waited.
    if (vexa::ticks_elapsed(e.backlog.progress_tick, now,
                            e.port->write_timeout_ms(std::min(e.backlog.size(), kMaxBatch)))) {
        stat_dropped_ += e.backlog.size();
        counters_.dropped(e.com, e.backlog.size());
        e.backlog.clear();
        return;
    }
    if (e.watched >= 0) loop_.arm(e.watched, vexa::net::writable);
}

void RelayEngine::write_backlogs()
{
    for (const auto& e : entries_)
        if (!e->removed && !e->backlog.empty()) write_backlog(*e);
}

}  // namespace linkrelay
