// What a relay has done since it was connected: a snapshot of the engine's
// live counters, copied out without holding the engine up.
#pragma once

#include <cstdint>
#include <optional>

namespace linkrelay {

// online: bytes can flow; linking: the relay is being (re)made; offline: no relay.
enum class LinkState : uint8_t { offline = 0, linking = 1, online = 2 };

const char* link_state_name(LinkState state);  // "offline", "linking", "online"

struct RelayCounts {
    LinkState state = LinkState::offline;
    uint64_t bytes_to_panel = 0;  // read from the port, sent to the panel
    uint64_t bytes_to_port = 0;   // from the panel, taken by the port
    uint64_t frames_to_panel = 0;
    uint64_t frames_from_panel = 0;
    uint64_t dropped = 0;  // from the panel, never taken by the port (its write time-out, a full backlog)
    uint32_t backlog = 0;  // from the panel, waiting for the port now
    uint32_t relinks = 0;  // times the link was made again under a live relay
    // Read from the port, in a frame the link could not take because it had
    // just been lost. While a link is down the port is not read: the bytes
    // wait there, and its writer is held up as on a line that stalls.
    uint64_t lost_to_panel = 0;
    // Milliseconds since the last byte each way and the panel's last poll; none: never.
    std::optional<uint32_t> since_to_panel_ms;
    std::optional<uint32_t> since_to_port_ms;
    std::optional<uint32_t> since_poll_ms;
};

}  // namespace linkrelay
