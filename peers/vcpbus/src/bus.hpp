// Carries bytes between the ptys of joined ports, driven by the daemon's event
// loop: a port is watched only while a client has it open (inotify tells when
// one opens), and a side that cannot take more stops the reading of its partner.
//
// A process that holds a panel-side port open may take the user side's pty
// master and carry the pair itself (a direct attach): the bus then reads
// neither side, tells the attached process over its control connection when the
// user side gets a client, and takes the pair back when that connection ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "layout.hpp"
#include "pty.hpp"
#include "vexa/net/event_loop.hpp"
#include "vexa/unique_fd.hpp"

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

    // Registers the bus's handles with `loop`, which outlives the bus's use of it.
    void start(vexa::net::EventLoop& loop);
    // Brings what the loop watches in line with the ports' state: after every
    // turn of the loop, and after anything else changed a port.
    void refresh();

    // A direct attach of the pair whose panel side is COM<com>, asked on
    // `connection` by process `pid`: answers on it, and keeps it for the
    // attach's life when granted.
    void attach(unsigned com, vexa::UniqueFd connection, pid_t pid);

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
        int watched_fd = -1;  // registered with the loop
        unsigned watched_events = 0;
        std::vector<std::byte> buf;  // read from this port, not yet taken by the partner
        std::size_t head = 0;
        std::size_t len = 0;
        std::size_t carried_in = 0;  // bytes written to this port since its client opened
        // Panel side only: the control connection of the process attached to the pair.
        vexa::UniqueFd attached;
        pid_t attached_pid = 0;
        bool told_open = false;  // the attached process knows the user side has a client
    };

    std::filesystem::path link_of(const Port& p) const;
    bool carries(const Port& p) const { return p.partner >= 0 && ports_[p.partner].open; }
    // The panel port whose attached process carries the pair of port i, or null.
    Port* attachment(std::size_t i);
    void on_port(std::size_t i, unsigned events);
    void on_attached(std::size_t i, unsigned events);
    void read_from(std::size_t i);
    void deliver(std::size_t from);
    void hang_up(std::size_t i);
    void mark_open(Port& p);
    void check_opened();
    bool renew(std::size_t i);
    void unwatch(Port& p);
    void detach(Port& p);

    std::filesystem::path dev_;
    std::vector<Port> ports_;
    vexa::UniqueFd inotify_;
    vexa::net::EventLoop* loop_ = nullptr;
};

}  // namespace vcpbus
