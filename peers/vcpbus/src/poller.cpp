/*
 * Wraps one epoll instance. add and modify store the caller's tag in the event's 64-bit data, and
 * wait copies up to 64 ready entries per call into ready_ as tag and event pairs.
 */
#include "poller.hpp"

#include <cerrno>
#include <span>

namespace vcpbus {

Poller::Poller() : ep_(epoll_create1(EPOLL_CLOEXEC)), raw_(64) {}

bool Poller::add(int fd, uint32_t events, uint64_t tag)
{
    epoll_event e{};
    e.events = events;
    e.data.u64 = tag;
    return epoll_ctl(ep_.get(), EPOLL_CTL_ADD, fd, &e) == 0;
}

bool Poller::modify(int fd, uint32_t events, uint64_t tag)
{
    epoll_event e{};
    e.events = events;
    e.data.u64 = tag;
    return epoll_ctl(ep_.get(), EPOLL_CTL_MOD, fd, &e) == 0;
}

void Poller::remove(int fd)
{
    epoll_event unused{};
    epoll_ctl(ep_.get(), EPOLL_CTL_DEL, fd, &unused);
}

bool Poller::wait(int timeout_ms)
{
    ready_.clear();
    const int n = epoll_wait(ep_.get(), raw_.data(), static_cast<int>(raw_.size()), timeout_ms);
    // An interrupted wait counts as success with nothing ready; any other failure returns false.
    if (n < 0) return errno == EINTR;
    for (const epoll_event& e : std::span(raw_).first(static_cast<std::size_t>(n)))
        ready_.push_back({e.data.u64, e.events});
    return true;
}

}  // namespace vcpbus
