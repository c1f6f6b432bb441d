// The handlers of the panel's frames and the answers they complete.
#include <algorithm>
#include <utility>

#include "engine_core.hpp"
#include "linkrelay/panel_tree.hpp"
#include "linkrelay/protocol/frame_parser.hpp"
#include "vexa/text.hpp"

namespace linkrelay {

// The frames of one received unit, with the entry whose link brought them
// (none on a shared link).
class EngineCore::Frames final : public FrameHandler {
public:
    Frames(EngineCore& core, RelayEntry* source) : core_(core), source_(source) {}

    void OnPoll(uint8_t value) override
    {
        const uint32_t now = core_.clock_.now_ms();
        const bool shared = core_.transport_->shared();
        for (const auto& e : core_.entries_)
            if (shared || e.get() == source_) core_.counters().polled(e->com, now);
        if (source_ != nullptr && source_->port) core_.polled(*source_);
        std::array<std::byte, 8> frame{};
        core_.transport_->answer_poll(source_, vexa::ByteSpan(frame).first(BuildPollAnswer(frame, value)));
    }

    void OnData(uint8_t driver, uint8_t node, ByteSpan data) override
    {
        RelayEntry* target = source_;
        if (core_.transport_->shared()) {
            target = nullptr;
            for (const auto& e : core_.entries_)
                if (!e->removed && e->driver_id == driver && e->node_id == node) {
                    target = e.get();
                    break;
                }
        }
        // The spare entry has no port: its data is dropped.
        if (target == nullptr) return;
        core_.counters().frame_from_panel(target->com);
        core_.deliver(*target, data);
    }

    void OnConnectResult(uint16_t status, uint8_t driver, uint8_t node) override
    {
        core_.connect_answer(status, driver, node, source_);
    }

    void OnDisconnectResult(uint16_t status, uint8_t driver, uint8_t node) override
    {
        // The spare entry has no relay to close.
        core_.disconnect_answer(status, driver, node, source_ != nullptr && source_->port ? source_ : nullptr);
    }

    void OnDriverList(const std::vector<ListEntry>& list) override
    {
        std::vector<DriverInfo> drivers;
        for (const ListEntry& d : list) drivers.push_back({d.id, vexa::u8(d.name), {}});
        core_.queue_.finish_all([&](const QueuedRequest& r) { return r.type == REQ_GET_DRIVERS && FromPanel(r); },
                                RESULT_OK, [&](EngineRequest& r) {
                                    *static_cast<std::vector<DriverInfo>*>(r.parameter) = drivers;
                                });
    }

    void OnNodeList(uint8_t driver, const std::vector<ListEntry>& list) override
    {
        std::vector<NodeInfo> nodes;
        for (const ListEntry& n : list) nodes.push_back({n.id, vexa::u8(n.name)});
        core_.queue_.finish_all(
            [&](const QueuedRequest& r) { return r.type == REQ_GET_NODES && r.driver_id == driver && FromPanel(r); },
            RESULT_OK, [&](EngineRequest& r) { static_cast<DriverInfo*>(r.parameter)->nodes = nodes; });
    }

private:
    // A shared link has one panel; otherwise the answer belongs to the link's panel.
    bool FromPanel(const QueuedRequest& r) const
    {
        return core_.transport_->shared() || (source_ != nullptr && r.address == source_->address);
    }

    EngineCore& core_;
    RelayEntry* source_;
};

void EngineCore::parse(vexa::ByteSpan units, RelayEntry* source)
{
    Frames frames(*this, source);
    ParseFrames(units, frames);
}

// The first request of `type` for that node the engine acted on (only such a
// request can be answered), of the entry's panel unless the link is shared.
std::optional<QueuedRequest> EngineCore::answered(uint16_t type, uint8_t driver, uint8_t node,
                                                  const RelayEntry* entry) const
{
    const bool shared = transport_->shared();
    const uint32_t address = entry != nullptr ? entry->address : 0;
    return queue_.find_first([&](const QueuedRequest& q) {
        return q.type == type && q.taken && q.driver_id == driver && q.node_id == node &&
               (shared || q.address == address);
    });
}

void EngineCore::connect_answer(uint16_t status, uint8_t driver, uint8_t node, RelayEntry* source)
{
    const std::optional<QueuedRequest> r = answered(REQ_CONNECT, driver, node, source);
    if (!r) return relink_answer(status, driver, node, source);
    RelayEntry* e = entry_by_com(r->com);
    if (e != nullptr && status == 0) {
        e->live = true;
        // Online before the requester hears it, so that nobody sees it linking.
        counters().publish(e->com, LinkState::online, e->backlog.size());
    }
    const bool delivered = queue_.finish(r->id, status);
    if (e == nullptr || (delivered && status == 0)) return;
    if (status == 0) {
        // The requester gave up: the relay is undone, and the panel told at
        // once rather than holding the node until it misses the polls.
        std::array<std::byte, 8> frame{};
        transport_->send(*e, vexa::ByteSpan(frame).first(BuildDisconnect(frame, e->driver_id, e->node_id)), true);
        note(*e, "late connect answer: relay undone, disconnect sent");
    }
    remove_entry(*e);
}

void EngineCore::relink_answer(uint16_t status, uint8_t driver, uint8_t node, RelayEntry* source)
{
    RelayEntry* e = nullptr;
    if (transport_->shared()) {
        for (const auto& x : entries_)
            if (!x->removed && x->awaiting_answer && x->driver_id == driver && x->node_id == node) e = x.get();
    } else if (source != nullptr && source->awaiting_answer && source->driver_id == driver && source->node_id == node) {
        e = source;
    }
    if (e == nullptr) return;
    e->awaiting_answer = false;
    if (status == 0) {
        e->recovering = false;
        e->retry_waiting = false;
        // From here the panel's own polls watch the link (a panel that never polls is not watched).
        if (const uint64_t id = std::exchange(e->poll_timer, 0); id != 0) loop_.cancel_timer(id);
        note(*e, "online again");
        return;
    }
    // The panel refuses the node now (another host holds it): the relay ends.
    note(*e, "the panel refused the relay with status " + std::to_string(status) + "; offline");
    if (owner_ != nullptr) owner_->relay_ended(transport_->shared(), e->com, status);
    remove_entry(*e);
}

void EngineCore::disconnect_answer(uint16_t status, uint8_t driver, uint8_t node, RelayEntry* entry)
{
    const std::optional<QueuedRequest> r = answered(REQ_DISCONNECT, driver, node, entry);
    RelayEntry* e = entry != nullptr ? entry : (r ? entry_by_com(r->com) : nullptr);
    if (e != nullptr && !e->removed) remove_entry(*e);
    if (r) queue_.finish(r->id, status);
}

}  // namespace linkrelay
