// The link-to-frames step and the handlers of the panel's frames.
#include <algorithm>

#include "linkrelay/engine/relay_engine.hpp"
#include "linkrelay/panel_tree.hpp"
#include "linkrelay/protocol/frame_parser.hpp"
#include "vexa/text.hpp"

namespace linkrelay {

// The frames of one received buffer, with the entry whose link brought them
// (none over USB).
class RelayEngine::Frames final : public FrameHandler {
public:
    Frames(RelayEngine& engine, RelayEntry* source) : engine_(engine), source_(source) {}

    void OnPoll(uint8_t value) override
    {
        const uint32_t now = engine_.clock_.now_ms();
        for (const auto& e : engine_.entries_)
            if (engine_.mode_ == kUsb || e.get() == source_) engine_.counters_.polled(e->com, now);
        std::array<std::byte, 8> frame{};
        const std::size_t size = BuildPollAnswer(frame, value);
        if (engine_.mode_ == kUsb)
            engine_.usb_->QueueFrame(vexa::ByteSpan(frame).first(size), true);
        else if (source_ != nullptr)
            engine_.send_on(*source_, vexa::ByteSpan(frame).first(size), true);
    }

    void OnData(uint8_t driver, uint8_t node, ByteSpan data) override
    {
        RelayEntry* target = source_;
        if (engine_.mode_ == kUsb) {
            target = nullptr;
            for (const auto& e : engine_.entries_)
                if (!e->removed && e->driver_id == driver && e->node_id == node) {
                    target = e.get();
                    break;
                }
        }
        // The spare entry has no port: its data is dropped.
        if (target != nullptr) engine_.counters_.frame_from_panel(target->com);
        if (target != nullptr) engine_.deliver(*target, data);
    }

    void OnConnectResult(uint16_t status, uint8_t driver, uint8_t node) override
    {
        engine_.connect_answer(status, driver, node, source_);
    }

    void OnDisconnectResult(uint16_t status, uint8_t driver, uint8_t node) override
    {
        engine_.disconnect_answer(status, driver, node, source_ == &engine_.spare_ ? nullptr : source_);
    }

    void OnDriverList(const std::vector<ListEntry>& list) override
    {
        std::vector<DriverInfo> drivers;
        for (const ListEntry& d : list) drivers.push_back({d.id, vexa::u8(d.name), {}});
        engine_.queue_.finish_all([&](const QueuedRequest& r) { return r.type == REQ_GET_DRIVERS && FromPanel(r); },
                                  RESULT_OK, [&](EngineRequest& r) {
                                      *static_cast<std::vector<DriverInfo>*>(r.parameter) = drivers;
                                  });
    }

    void OnNodeList(uint8_t driver, const std::vector<ListEntry>& list) override
    {
        std::vector<NodeInfo> nodes;
        for (const ListEntry& n : list) nodes.push_back({n.id, vexa::u8(n.name)});
        engine_.queue_.finish_all(
            [&](const QueuedRequest& r) { return r.type == REQ_GET_NODES && r.driver_id == driver && FromPanel(r); },
            RESULT_OK, [&](EngineRequest& r) { static_cast<DriverInfo*>(r.parameter)->nodes = nodes; });
    }

private:
    // USB has one panel; over Ethernet the answer belongs to the link's panel.
    bool FromPanel(const QueuedRequest& r) const
    {
        return engine_.mode_ == kUsb || (source_ != nullptr && r.address == source_->address);
    }

    RelayEngine& engine_;
    RelayEntry* source_;
};

void RelayEngine::link_to_frames()
{
    if (mode_ == kUsb) {
        if (usb_->IsOpen()) receive_usb();
        return;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        RelayEntry& e = *entries_[i];
        // A port that is behind leaves the datagrams waiting in the socket until it catches up.
        if (!e.removed && e.link && e.link->IsUp() && e.backlog.room() >= received_.size()) receive_lan(e);
    }
    if (spare_.link && spare_.link->IsUp()) receive_lan(spare_);
}

// Datagrams into the buffer until none is waiting or the next one would not
// fit: that one waits for the next pass rather than being cut. (A panel keeps
// its datagrams within the buffer, so the first of a pass always fits.)
void RelayEngine::receive_lan(RelayEntry& source)
{
    std::size_t count = 0;
    for (;;) {
        const auto space = vexa::MutableByteSpan(received_).subspan(count);
        std::size_t size = 0;
        if (count > 0 && (!source.link->NextDatagramSize(size) || size > space.size())) break;
        std::size_t got = 0;
        if (!source.link->Receive(space, got) || got == 0) break;
        count += got;
        if (count == received_.size()) break;
    }
    if (count == 0) return;
    Frames frames(*this, &source);
    ParseFrames(vexa::ByteSpan(received_).first(count), frames);
}

// One envelope per pass, read no further than its end, so that the next one
// stays whole in the link for the next pass.
void RelayEngine::receive_usb()
{
    for (;;) {
        const vexa::MutableByteSpan want = envelope_.Wanted();
        uint32_t got = 0;
        if (want.empty() || !usb_->Read(want, got) || got == 0) break;
        const EnvelopeReader::State state = envelope_.Commit(got);
        if (state == EnvelopeReader::State::Dropped) {
            Trace(deps_.trace, UsbTracePoint(TraceDirection::from_panel), envelope_.LastDropped());
            // Not an envelope: everything read with it goes too, but not the pipe's next bytes.
            const vexa::ByteSpan rest = usb_->TakeBuffered();
            if (!rest.empty()) Trace(deps_.trace, UsbTracePoint(TraceDirection::from_panel), rest);
            continue;
        }
        if (state != EnvelopeReader::State::Complete) continue;
        Trace(deps_.trace, UsbTracePoint(TraceDirection::from_panel), envelope_.Received());
        Frames frames(*this, nullptr);
        ParseFrames(envelope_.Frames(), frames);
        envelope_.Clear();
        if (usb_->IsOpen() && usb_->Buffered() > 0) more_ = true;  // the next envelope is here already
        break;
    }
    if (usb_->IsOpen()) loop_.arm(usb_->ReadHandle(), vexa::net::readable);
}

// The first request of `type` for that node the engine acted on (only such a
// request can be answered), of the entry's panel over Ethernet.
std::optional<QueuedRequest> RelayEngine::answered(uint16_t type, uint8_t driver, uint8_t node,
                                                   const RelayEntry* entry) const
{
    const bool usb = mode_ == kUsb;
    const uint32_t address = entry != nullptr ? entry->address : 0;
    return queue_.find_first([&](const QueuedRequest& q) {
        return q.type == type && q.taken && q.driver_id == driver && q.node_id == node && (usb || q.address == address);
    });
}

void RelayEngine::connect_answer(uint16_t status, uint8_t driver, uint8_t node, RelayEntry* source)
{
    const std::optional<QueuedRequest> r = answered(REQ_CONNECT, driver, node, source);
    if (!r) return;
    RelayEntry* e = entry_by_com(r->com);
    // A connect whose requester gave up is undone here, without a 'D'.
    const bool delivered = queue_.finish(r->id, status);
    if (e == nullptr) return;
    if (delivered && status == 0)
        e->live = true;
    else
        remove_entry(*e);
}

void RelayEngine::disconnect_answer(uint16_t status, uint8_t driver, uint8_t node, RelayEntry* entry)
{
    const std::optional<QueuedRequest> r = answered(REQ_DISCONNECT, driver, node, entry);
    RelayEntry* e = entry != nullptr ? entry : (r ? entry_by_com(r->com) : nullptr);
    if (e != nullptr && !e->removed) remove_entry(*e);
    if (r) queue_.finish(r->id, status);
}

}  // namespace linkrelay
