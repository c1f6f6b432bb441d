// The panel's side of the pass-through frames: answers the relay tool's
// requests, binds nodes to the relay that connected them, carries data to
// and from the node backends and polls. Transport-free: datagrams (or USB
// envelopes) come in through OnFrames, frames go out through a FrameSink.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "backends.hpp"
#include "config.hpp"
#include "linkrelay/protocol/frames.hpp"
#include "vexa/bytes.hpp"
#include "vexa/clock.hpp"

namespace panelsim {

// Who sent the frames: a datagram source, or the one USB host.
using PeerId = uint64_t;

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void SendFrame(PeerId peer, vexa::ByteSpan frame) = 0;
    // The panel let `peer` go for its silence and took its nodes: a transport
    // with a session ends it, so that the relay learns it and connects again
    // instead of talking on to a panel that drops its data.
    virtual void LetGo(PeerId) {}
};

struct PanelStats {
    uint32_t frames_received = 0;
    uint32_t polls_sent = 0;
    uint32_t polls_answered = 0;
};

class PanelCore {
public:
    PanelCore(const PanelConfig& config, FrameSink& sink, BackendFactory& backends, const vexa::Clock& clock);

    // Every frame in `bytes` from `peer`, in order.
    void OnFrames(PeerId peer, vexa::ByteSpan bytes);
    // Sends answers that have come due and the polls.
    void Tick();
    // When Tick next has something to do; none when nothing is ever due.
    std::optional<uint32_t> NextTick() const;
    // Node data goes out in 'w' frames of at most this many bytes, so that
    // no datagram is larger than the relay's 8192-byte receive buffer.
    static constexpr std::size_t kMaxNodeData = 8192 - linkrelay::kFrameHead - 2;

    // Polls `peer` even while it holds no node (the USB host, whose frames
    // leave the PC only with its poll answers).
    void PollAlways(PeerId peer, bool on);
    // Releases every node `peer` holds (its link is gone). Happens by itself
    // to a relay that has not been heard for five poll periods in which it
    // let four polls go unanswered: a panel that was itself late to poll
    // does not blame the relay for its silence.
    void DropPeer(PeerId peer);

    std::optional<PeerId> Holder(uint8_t driver, uint8_t node) const;
    const PanelStats& Stats() const { return stats_; }

private:
    struct Node {
        const NodeConfig* config = nullptr;
        std::optional<PeerId> holder;
        std::unique_ptr<Backend> backend;
    };
    struct Delayed {
        uint32_t due;
        PeerId peer;
        vexa::Bytes frame;
    };

    void OnFrame(PeerId peer, char letter, vexa::ByteSpan payload);
    // The node a peer may use: status 0 with `out` set, or why not.
    uint16_t NodeFor(PeerId peer, uint8_t driver, uint8_t node, Node*& out);
    uint16_t ConnectNode(PeerId peer, uint8_t driver, uint8_t node);
    uint16_t DisconnectNode(PeerId peer, uint8_t driver, uint8_t node);
    const DriverConfig* FindDriver(uint8_t driver) const;
    void Answer(PeerId peer, vexa::Bytes frame);
    void FromNode(uint8_t driver, uint8_t node, vexa::ByteSpan data);

    const PanelConfig& config_;
    FrameSink& sink_;
    BackendFactory& backends_;
    const vexa::Clock& clock_;
    std::map<uint16_t, Node> nodes_;  // key: driver << 8 | node
    std::deque<Delayed> delayed_;
    std::map<PeerId, uint32_t> last_heard_;
    std::map<PeerId, uint32_t> unanswered_;  // polls sent since the peer was last heard
    std::set<PeerId> polled_;
    uint32_t last_poll_ = 0;
    uint8_t poll_value_ = 0;
    PanelStats stats_;
};

}  // namespace panelsim
