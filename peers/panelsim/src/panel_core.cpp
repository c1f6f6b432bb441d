/*
 * Keeps one Node per configured driver/node pair. Each Node records which peer holds it and its
 * backend, which is opened on the first connect. OnFrames splits incoming bytes into frames and
 * OnFrame acts on each by its letter. Answers go to the sink at once or through the delayed queue
 * that Tick drains. Backend data goes out in 'w' frames. Every poll period, Tick polls the holders
 * and the always-polled peers and lets go of one that stayed silent too long. Nodes point into
 * config_, so that config must outlive the core.
 */
#include "panel_core.hpp"

#include <algorithm>
#include <set>

#include "linkrelay/protocol/frame_parser.hpp"
#include "linkrelay/protocol/panel_frames.hpp"

namespace panelsim {
namespace {

// For example, driver 2 and node 5 give 0x0205.
uint16_t Key(uint8_t driver, uint8_t node) { return static_cast<uint16_t>(driver << 8 | node); }

uint8_t Byte(vexa::ByteSpan s, std::size_t i) { return std::to_integer<uint8_t>(s[i]); }

}  // namespace

PanelCore::PanelCore(const PanelConfig& config, FrameSink& sink, BackendFactory& backends, const vexa::Clock& clock)
    : config_(config), sink_(sink), backends_(backends), clock_(clock), last_poll_(clock.now_ms())
{
    // A repeated driver/node pair keeps only one entry, pointing at the last matching NodeConfig.
    for (const DriverConfig& d : config_.drivers)
        for (const NodeConfig& n : d.nodes) nodes_[Key(d.id, n.id)].config = &n;
}

void PanelCore::OnFrames(PeerId peer, vexa::ByteSpan bytes)
{
    // Any datagram from a peer counts as hearing it and clears its unanswered-poll count, even
    // when its frames are unknown.
    last_heard_[peer] = clock_.now_ms();
    unanswered_.erase(peer);
    linkrelay::WalkFrames(bytes, [&](char letter, vexa::ByteSpan payload) {
        ++stats_.frames_received;
        OnFrame(peer, letter, payload);
    });
}

void PanelCore::OnFrame(PeerId peer, char letter, vexa::ByteSpan payload)
{
    using namespace linkrelay;
    std::vector<ListEntry> list;
    switch (letter) {
    case kDriverListRequest:
        for (const DriverConfig& d : config_.drivers) list.push_back({d.id, d.name});
        Answer(peer, MakeDriverList(kStatusOk, list));
        break;
    case kNodeListRequest:
        // A payload of the wrong size gets no answer at all, as does any unknown letter.
        if (payload.size() != 1) break;
        if (const DriverConfig* d = FindDriver(Byte(payload, 0))) {
            for (const NodeConfig& n : d->nodes) list.push_back({n.id, n.name});
            Answer(peer, MakeNodeList(kStatusOk, d->id, list));
        } else {
            // The answer for an unknown driver echoes the requested driver id with an empty list.
            Answer(peer, MakeNodeList(kStatusUnknownDriver, Byte(payload, 0), {}));
        }
        break;
    case kConnect:
        if (payload.size() != 2) break;
        {
            const uint16_t status = ConnectNode(peer, Byte(payload, 0), Byte(payload, 1));
            // The node is bound even when the answer is withheld, so the relay may hold a node
            // without hearing so.
            if (!config_.faults.no_connect_answer)
                Answer(peer, MakeStatusAnswer(kConnectResult, status, Byte(payload, 0), Byte(payload, 1)));
        }
        break;
    case kDisconnect:
        if (payload.size() != 2) break;
        {
            const uint16_t status = DisconnectNode(peer, Byte(payload, 0), Byte(payload, 1));
            if (!config_.faults.no_disconnect_answer)
                Answer(peer, MakeStatusAnswer(kDisconnectResult, status, Byte(payload, 0), Byte(payload, 1)));
        }
        break;
    case kDataToNode:
        // A 'W' carries at most 8192 data bytes; a longer one is outside the format and dropped.
        if (payload.size() > 2 && payload.size() <= 2 + kMaxBatch) {
            auto it = nodes_.find(Key(Byte(payload, 0), Byte(payload, 1)));
            // Data for a node this relay does not hold is dropped.
            if (it != nodes_.end() && it->second.holder == peer && it->second.backend)
                it->second.backend->Write(payload.subspan(2));
        }
        break;
    case kPollAnswer:
        // Only a poll answer that carries a value is counted.
        if (!payload.empty()) ++stats_.polls_answered;
        break;
    default:
        break;
    }
}

const DriverConfig* PanelCore::FindDriver(uint8_t driver) const
{
    for (const DriverConfig& d : config_.drivers)
        if (d.id == driver) return &d;
    return nullptr;
}

uint16_t PanelCore::NodeFor(PeerId peer, uint8_t driver, uint8_t node, Node*& out)
{
    using namespace linkrelay;
    if (!FindDriver(driver)) return kStatusUnknownDriver;
    auto it = nodes_.find(Key(driver, node));
    if (it == nodes_.end()) return kStatusUnknownNode;
    // A peer may ask again for a node it already holds; that yields OK and keeps its backend.
    if (it->second.holder && *it->second.holder != peer) return kStatusNodeBusy;
    out = &it->second;
    return kStatusOk;
}

uint16_t PanelCore::ConnectNode(PeerId peer, uint8_t driver, uint8_t node)
{
    using namespace linkrelay;
    Node* found = nullptr;
    if (const uint16_t status = NodeFor(peer, driver, node, found); status != kStatusOk) return status;
    Node& n = *found;
    // A backend opened by an earlier connect is reused. If opening fails, the holder stays unset
    // and the node stays free.
    if (!n.backend) {
        n.backend = backends_.Open(*n.config, [this, driver, node](vexa::ByteSpan data) { FromNode(driver, node, data); });
        if (!n.backend) return kStatusError;
    }
    n.holder = peer;
    return kStatusOk;
}

uint16_t PanelCore::DisconnectNode(PeerId peer, uint8_t driver, uint8_t node)
{
    Node* n = nullptr;
    const uint16_t status = NodeFor(peer, driver, node, n);
    // `n` is set only when NodeFor returns OK. A busy or unknown node is left untouched, and its
    // status is returned.
    if (n) {
        n->holder.reset();
        n->backend.reset();
    }
    return status;
}

void PanelCore::DropPeer(PeerId peer)
{
    for (auto& [key, n] : nodes_)
        if (n.holder == peer) {
            n.holder.reset();
            n.backend.reset();
        }
    // Answers still queued for this peer are discarded along with its nodes.
    std::erase_if(delayed_, [&](const Delayed& d) { return d.peer == peer; });
    last_heard_.erase(peer);
    unanswered_.erase(peer);
}

void PanelCore::PollAlways(PeerId peer, bool on)
{
    if (on) {
        polled_.insert(peer);
        // Switching polling on counts as hearing the peer now, so the next poll round does not
        // drop it at once.
        last_heard_[peer] = clock_.now_ms();
        unanswered_.erase(peer);
    } else {
        polled_.erase(peer);
    }
}

std::optional<PeerId> PanelCore::Holder(uint8_t driver, uint8_t node) const
{
    auto it = nodes_.find(Key(driver, node));
    return it == nodes_.end() ? std::nullopt : it->second.holder;
}

void PanelCore::Answer(PeerId peer, vexa::Bytes frame)
{
    // Once anything is queued, later answers queue behind it even with no delay, so they cannot
    // overtake. They are then sent on the next Tick.
    if (config_.answer_delay_ms == 0 && delayed_.empty()) {
        sink_.SendFrame(peer, frame);
        return;
    }
    delayed_.push_back({clock_.now_ms() + config_.answer_delay_ms, peer, std::move(frame)});
}

void PanelCore::FromNode(uint8_t driver, uint8_t node, vexa::ByteSpan data)
{
    auto it = nodes_.find(Key(driver, node));
    // Data from a node that nobody holds is discarded.
    if (it == nodes_.end() || !it->second.holder) return;
    const PeerId peer = *it->second.holder;
    while (!data.empty()) {
        // Data larger than kMaxNodeData leaves in several frames, each holding kMaxNodeData bytes
        // except the last, which holds the rest.
        const std::size_t piece = std::min(data.size(), kMaxNodeData);
        sink_.SendFrame(peer, linkrelay::MakeDataFromNode(driver, node, data.first(piece)));
        data = data.subspan(piece);
    }
}

std::optional<uint32_t> PanelCore::NextTick() const
{
    std::optional<uint32_t> due;
    if (!delayed_.empty()) due = delayed_.front().due;
    if (config_.poll_ms != 0) {
        const uint32_t poll = last_poll_ + config_.poll_ms;
        // The signed difference keeps the earlier time correct even when the millisecond counter
        // wraps past 2^32.
        if (!due || static_cast<int32_t>(poll - *due) < 0) due = poll;
    }
    return due;
}

void PanelCore::Tick()
{
    const uint32_t now = clock_.now_ms();
    // Uses the same wrap-safe comparison. Answers leave in queue order, which is also due order
    // because every answer gets the same delay.
    while (!delayed_.empty() && static_cast<int32_t>(now - delayed_.front().due) >= 0) {
        const Delayed d = std::move(delayed_.front());
        delayed_.pop_front();
        sink_.SendFrame(d.peer, d.frame);
    }
    if (config_.poll_ms == 0 || !vexa::ticks_elapsed(last_poll_, now, config_.poll_ms)) return;
    last_poll_ = now;
    std::set<PeerId> holders;
    for (const auto& [key, n] : nodes_)
        if (n.holder) holders.insert(*n.holder);
    for (PeerId peer : polled_)
        if (last_heard_.contains(peer)) holders.insert(peer);  // not after it fell silent
    for (PeerId peer : holders) {
        auto heard = last_heard_.find(peer);
        // Dropping needs both conditions. With poll_ms 1000, the peer must be unheard for 5000 ms
        // and must have left at least four polls unanswered.
        if (heard == last_heard_.end() ||
            (vexa::ticks_elapsed(heard->second, now, 5 * config_.poll_ms) && unanswered_[peer] >= 4)) {
            DropPeer(peer);
            // LetGo comes after DropPeer, so a transport that ends the session sees the nodes
            // already released.
            sink_.LetGo(peer);
            continue;
        }
        // poll_value_ is a uint8_t, so it wraps from 255 back to 0.
        sink_.SendFrame(peer, linkrelay::MakePoll(poll_value_++));
        ++unanswered_[peer];
        ++stats_.polls_sent;
    }
}

}  // namespace panelsim
