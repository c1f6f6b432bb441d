// Carries bytes between the ptys of joined ports, driven by poll: a port is
// watched only while a client has it open (inotify tells when one opens), and
// a side that cannot take more stops the reading of its partner.
#pragma once

#include <poll.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "layout.hpp"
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

    // Appends the descriptors to wait on; dispatch() takes the same vector back.
    void add_poll(std::vector<pollfd>& fds);
    void dispatch(const std::vector<pollfd>& fds);

    // One line per port: number, side, partner, open or closed.
    std::string status() const;

private:
    static constexpr std::size_t kBuffer = 64 * 1024;

    struct Port {
        PortPlan plan;
        Pty pty;
        int partner = -1;
        bool up = false;    // has a device
        bool open = false;  // a client has the slave open
        bool closing = false;  // client gone, its last bytes still wait for the partner
        int watch = -1;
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

    std::filesystem::path dev_;
    std::vector<Port> ports_;
    Fd inotify_;
    std::size_t first_ = 0;  // index of our first descriptor in the poll vector
};

}  // namespace vcpbus
