// One relay of an engine: the panel-side port of the setting's pair, the
// Ethernet link, and the bytes for the port that it has not taken yet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "linkrelay/links/lan_link.hpp"
#include "linkrelay/virtual_com_port.hpp"
#include "vexa/bytes.hpp"

namespace linkrelay {

// Bytes from the panel that the port did not take at once (its reader is slow
// or stopped). Bounded: what does not fit is refused.
class PortBacklog {
public:
    static constexpr std::size_t kCapacity = 0x10000;

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::size_t room() const { return kCapacity - size_; }
    // Appends what fits; returns how much that was.
    std::size_t append(vexa::ByteSpan data);
    vexa::ByteSpan front() const { return vexa::ByteSpan(buffer_).subspan(head_, size_); }
    void consume(std::size_t n);
    void clear() { head_ = size_ = 0; }

    uint32_t progress_tick = 0;  // when the port last took a byte (or the backlog began)

private:
    std::vector<std::byte> buffer_;  // allocated at the first append
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// A frame to the panel that waits for its link to come up, and the request
// that sent it.
struct WaitingFrame {
    uint64_t request = 0;
    std::array<std::byte, 8> bytes{};
    std::size_t size = 0;
    bool disconnect = false;  // the 'd' time-out runs from when it goes out
};

struct RelayEntry {
    std::unique_ptr<VirtualComPort> port;
    std::unique_ptr<LanLink> link;  // Ethernet only; created when first needed
    uint32_t closing_time = 0;      // tick when 'D' was sent
    uint32_t address = 0;
    uint8_t com = 0;  // the setting's user-side port; identifies the entry
    uint8_t driver_id = 0;
    uint8_t node_id = 0;
    bool closing = false;  // 'D' sent, waiting for 'd'
    bool live = false;     // the panel accepted the connect
    bool removed = false;  // closed; leaves the list at the end of the step
    bool port_failed = false;  // a read failed (the device went away): no longer read or waited on
    int watched = -1;          // the port handle the engine's loop watches
    bool port_listed = false;  // in the engine's list of ports to read
    uint64_t close_timer = 0;    // wakes the engine when the 'd' time-out is due
    uint64_t backlog_timer = 0;  // wakes it when the backlog's write time-out is due
    bool relinking = false;    // the open step is bringing the link up again: 'C' once it is
    // A live relay whose link was lost is made again on its own link: a pause
    // that doubles between tries, the handshake, then 'C', whose answer
    // decides whether the relay carries on.
    bool recovering = false;
    bool retry_waiting = false;  // in the pause before the next try
    uint32_t retry_from = 0;
    uint32_t retry_wait_ms = 0;
    uint64_t retry_timer = 0;
    bool awaiting_answer = false;  // 'C' went again: no bytes to the panel before its 'c'
    // The panel polls the relays that hold a node; their silence loses the link.
    bool polls_seen = false;
    uint32_t last_poll = 0;
    uint32_t poll_period_ms = 0;
    uint64_t poll_timer = 0;
    bool poll_silent = false;  // set by the poll timer, taken by the open step
    std::vector<WaitingFrame> waiting;  // for the link, in the order they came
    PortBacklog backlog;
};

}  // namespace linkrelay
