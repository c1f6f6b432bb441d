// The daemon's wait: one epoll set whose handles stay registered between
// waits, so a wake-up costs what is ready rather than a pass over every port.
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <vector>

#include "pty.hpp"

namespace vcpbus {

class Poller {
public:
    struct Event {
        uint64_t tag;
        uint32_t events;  // EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR
    };

    Poller();
    bool valid() const { return ep_.valid(); }

    // Hang-ups and errors are always reported; `tag` comes back with the events.
    bool add(int fd, uint32_t events, uint64_t tag);
    bool modify(int fd, uint32_t events, uint64_t tag);
    // Before the handle is closed, so that a reused number starts clean.
    void remove(int fd);

    // Waits up to `timeout_ms` (-1: no limit) and fills ready(), empty after a
    // time-out or a signal; false when the wait itself failed.
    bool wait(int timeout_ms);
    const std::vector<Event>& ready() const { return ready_; }

private:
    Fd ep_;
    std::vector<epoll_event> raw_;
    std::vector<Event> ready_;
};

}  // namespace vcpbus
