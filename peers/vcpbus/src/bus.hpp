// Carries bytes between the ptys of joined ports, driven by the daemon's
// poller: a port is watched only while a client has it open (inotify tells when
// one opens), and a side that cannot take more stops the reading of its partner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "layout.hpp"
#include "poller.hpp"
#include "pty.hpp"

namespace vcpbus {

class Bus {
public:
    explicit Bus(std::filesystem::path dev_dir) : dev_(std::move(dev_dir)) {}
    ~Bus() { tear_down(); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // One pty per port and its dev/COM<n> link; fails when a number is held by
    // something that is not a port of ours.
    bool bring_up(const std::vector<PortPlan>& plans, std::string& error);
    // Removes the links that still point at our ptys and closes them.
    void tear_down();

    // Registers the bus's handles with `poller`, which outlives the bus's use of it.
    void attach(Poller& poller);
    // Handles the events of one tag; false when the tag is not the bus's.
    bool dispatch(uint64_t tag, uint32_t events);
    // Brings what the poller watches in line with the ports' state: after every
    // batch of events, and after anything else changed a port.
    void refresh();

    // One line per port: number, side, partner, open or closed.
    std::string status() const;

private:
    static constexpr std::size_t kBuffer = 64 * 1024;
    // A pty read hands over at most its line buffer (4 KiB): a read this large
    // means more is likely queued behind it.
    static constexpr std::size_t kBulkRead = 1024;

    struct Port {
        PortPlan plan;
        Pty pty;
        int partner = -1;
        bool up = false;    // has a device
        bool open = false;  // a client has the slave open
        bool closing = false;  // client gone, its last bytes still wait for the partner
        int watch = -1;
        int watched_fd = -1;  // registered with the poller
        uint32_t watched_events = 0;
        std::vector<std::byte> buf;  // read from this port, not yet taken by the partner
        std::size_t head = 0;
        std::size_t len = 0;
    };

    std::filesystem::path link_of(const Port& p) const;
    bool carries(const Port& p) const { return p.partner >= 0 && ports_[p.partner].open; }
    void read_from(std::size_t i);
    void deliver(std::size_t from);
    void hang_up(std::size_t i);
    void check_opened();
    bool renew(std::size_t i);
    void unwatch(Port& p);

    std::filesystem::path dev_;
    std::vector<Port> ports_;
    Fd inotify_;
    Poller* poller_ = nullptr;
};

}  // namespace vcpbus
