#include <poll.h>

#include <cerrno>

#include "vexa/net/event_loop.hpp"

namespace vexa::net {

void EventLoop::watch(int handle, unsigned interest, Callback callback)
{
    unwatch(handle);
    watches_.push_back({handle, interest, next_serial_++, false, std::move(callback)});
}

void EventLoop::unwatch(int handle)
{
    std::erase_if(watches_, [&](const Watch& w) { return w.handle == handle; });
}

void EventLoop::arm(int handle, unsigned interest)
{
    for (Watch& w : watches_)
        if (w.handle == handle) {
            w.interest |= interest;
            w.problem_reported = false;
        }
}

bool EventLoop::watching(int handle) const
{
    for (const Watch& w : watches_)
        if (w.handle == handle) return true;
    return false;
}

int EventLoop::dispatch(int timeout_ms)
{
    std::vector<pollfd> fds;
    std::vector<uint64_t> serials;
    fds.reserve(watches_.size());
    for (const Watch& w : watches_) {
        short events = 0;
        if (w.interest & readable) events |= POLLIN;
        if (w.interest & writable) events |= POLLOUT;
        // Errors and hang-ups are always reported by poll; once told, a handle
        // with nothing armed stays out until it is armed again.
        const bool quiet = events == 0 && w.problem_reported;
        fds.push_back({quiet ? -1 : w.handle, events, 0});
        serials.push_back(w.serial);
    }
    const int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0) return errno == EINTR ? 0 : -1;
    int calls = 0;
    for (std::size_t i = 0; i < fds.size() && n > 0; ++i) {
        const short r = fds[i].revents;
        if (r == 0 || fds[i].fd < 0) continue;
        // An earlier callback may have removed or replaced this watch.
        Watch* w = nullptr;
        for (Watch& candidate : watches_)
            if (candidate.serial == serials[i]) w = &candidate;
        if (!w) continue;
        unsigned events = 0;
        if (r & POLLIN) events |= readable;
        if (r & POLLOUT) events |= writable;
        if (r & (POLLERR | POLLNVAL)) events |= error;
        if (r & (POLLHUP | POLLRDHUP)) events |= hang_up;
        w->interest &= ~(events & (readable | writable));
        if (events & (error | hang_up)) w->problem_reported = true;
        const Callback callback = w->callback;  // the watch may go away inside
        callback(events);
        ++calls;
    }
    return calls;
}

}  // namespace vexa::net
