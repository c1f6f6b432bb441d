// The find request's work on the Ethernet engine: one DiscoverySocket per
// interface, each on its own thread; when all have ended, the addresses found
// go to the completion callback, which hands them back to the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "linkrelay/discovery/discovery_socket.hpp"
#include "vexa/net/interfaces.hpp"

namespace linkrelay {

inline constexpr uint32_t kBroadcastCycleMs = 2000;

struct FinderConfig {
    uint16_t port = 8000;                          // the port number option
    std::vector<vexa::net::Interface> interfaces;  // the interface table
    uint32_t cycle_ms = kBroadcastCycleMs;
};

class PanelFinder {
public:
    // Called once on the finder's thread with every address found,
    // interface by interface, each interface's newest first. Not called after a cancel.
    using Done = std::function<void(std::vector<uint32_t> found)>;

    PanelFinder(FinderConfig config, Done done);
    // Cancels a search still running and waits for its threads.
    ~PanelFinder();
    PanelFinder(const PanelFinder&) = delete;
    PanelFinder& operator=(const PanelFinder&) = delete;

    // Starts the finder's thread (once).
    void start();
    // Any thread: the sockets stop within about 10 ms and `done` is not called.
    void cancel();
    // The thread has ended (after `done`, or cancelled).
    bool ended() const { return ended_; }

private:
    void run();

    FinderConfig config_;
    Done done_;
    std::thread thread_;
    std::mutex lock_;  // guards sockets_ against cancel()
    std::vector<std::unique_ptr<DiscoverySocket>> sockets_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> ended_{false};
};

// What the Ethernet engine keeps for its find requests: it starts a finder per
// request on the machine's interface table, frees finders that have ended,
// and cancels the rest when the engine stops.
class FinderPool {
public:
    using InterfaceSource = std::function<std::vector<vexa::net::Interface>()>;

    explicit FinderPool(InterfaceSource source = vexa::net::ipv4_interfaces, uint32_t cycle_ms = kBroadcastCycleMs);
    ~FinderPool() { stop(); }
    FinderPool(const FinderPool&) = delete;
    FinderPool& operator=(const FinderPool&) = delete;

    // A machine without a usable interface still gets its `done` (nothing found).
    void start(uint16_t port, PanelFinder::Done done);
    void reap();
    // Cancels and waits for every finder; their `done` is not called any more.
    void stop();
    std::size_t running() const { return finders_.size(); }

private:
    InterfaceSource source_;
    uint32_t cycle_ms_;
    std::vector<std::unique_ptr<PanelFinder>> finders_;
};

}  // namespace linkrelay
