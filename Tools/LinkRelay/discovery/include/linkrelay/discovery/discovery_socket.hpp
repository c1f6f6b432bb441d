// One interface's part of a panel search: broadcast cycles of find requests
// on a datagram socket, gathering the addresses of the panels that answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "vexa/clock.hpp"
#include "vexa/net/interfaces.hpp"
#include "vexa/net/socket.hpp"

namespace linkrelay {

class DiscoverySocket {
public:
    DiscoverySocket(const vexa::net::Interface& iface, uint16_t port, uint32_t cycle_ms,
                    const vexa::Clock& clock = vexa::SystemClock::instance());
    DiscoverySocket(const DiscoverySocket&) = delete;
    DiscoverySocket& operator=(const DiscoverySocket&) = delete;

    // Runs on the calling thread: each cycle sends the request naming the
    // panels found so far to the directed broadcast address and takes answers
    // for cycle_ms; ends after the first cycle that found no new panel, when
    // the socket cannot send, or on cancel.
    void run();
    // Any thread: ends run() within about 10 ms.
    void cancel() { cancel_ = true; }
    // run() ended without a cancel.
    bool finished() const { return finished_; }
    // Panels found, newest first, no duplicates. Read once run() has returned.
    const std::vector<uint32_t>& found() const { return found_; }

private:
    // Takes every datagram waiting; true when one named a new panel.
    bool take_answers(vexa::net::Socket& socket);

    vexa::net::Interface iface_;
    uint16_t port_;
    uint32_t cycle_ms_;
    const vexa::Clock& clock_;
    std::vector<uint32_t> found_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace linkrelay
