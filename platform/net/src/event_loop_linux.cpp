#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "vexa/net/event_loop.hpp"

namespace vexa::net {
namespace {

uint32_t to_epoll(unsigned interest)
{
    uint32_t e = 0;
    if (interest & readable) e |= EPOLLIN;
    if (interest & writable) e |= EPOLLOUT;
    return e;
}

unsigned from_epoll(uint32_t e)
{
    unsigned events = 0;
    if (e & EPOLLIN) events |= readable;
    if (e & EPOLLOUT) events |= writable;
    if (e & EPOLLERR) events |= error;
    if (e & (EPOLLHUP | EPOLLRDHUP)) events |= hang_up;
    return events;
}

uint64_t tag(int handle, uint32_t serial)
{
    return (uint64_t{serial} << 32) | static_cast<uint32_t>(handle);
}

}  // namespace

EventLoop::EventLoop(const vexa::Clock& clock)
    : clock_(clock), epoll_(::epoll_create1(EPOLL_CLOEXEC)), last_tick_(clock.now_ms())
{
}

EventLoop::Watch* EventLoop::find(int handle)
{
    if (handle < 0 || static_cast<std::size_t>(handle) >= watches_.size()) return nullptr;
    return watches_[static_cast<std::size_t>(handle)].get();
}

const EventLoop::Watch* EventLoop::find(int handle) const
{
    return const_cast<EventLoop*>(this)->find(handle);
}

bool EventLoop::watching(int handle) const { return find(handle) != nullptr; }

void EventLoop::retire(int handle)
{
    auto& slot = watches_[static_cast<std::size_t>(handle)];
    // A callback may unwatch its own handle while it runs: it lives until the dispatch is over.
    if (dispatching_ > 0) retired_.push_back(std::move(slot));
    slot.reset();
}

void EventLoop::watch(int handle, unsigned interest, Callback callback)
{
    if (handle < 0) return;
    unwatch(handle);
    if (static_cast<std::size_t>(handle) >= watches_.size()) watches_.resize(static_cast<std::size_t>(handle) + 1);
    auto& slot = watches_[static_cast<std::size_t>(handle)];
    slot = std::make_unique<Watch>();
    Watch& w = *slot;
    w.serial = next_serial_++;
    if (next_serial_ == 0) next_serial_ = 1;
    w.interest = interest & (readable | writable);
    w.callback = std::move(callback);
    ++count_;
    epoll_event ev{};
    ev.events = to_epoll(w.interest);
    ev.data.u64 = tag(handle, w.serial);
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, handle, &ev) == 0) {
        w.in_kernel = true;
        w.registered = w.interest;
    } else if (errno == EPERM) {
        // Regular files and the like are always ready, as poll would say.
        w.pollable = false;
        unpollable_.push_back(handle);
    }
}

void EventLoop::unwatch(int handle)
{
    Watch* w = find(handle);
    if (!w) return;
    if (w->in_kernel) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, handle, nullptr);
    if (!w->pollable) std::erase(unpollable_, handle);
    retire(handle);
    --count_;
}

void EventLoop::arm(int handle, unsigned interest)
{
    Watch* w = find(handle);
    if (!w) return;
    set_interest(handle, w->interest | interest);
}

void EventLoop::set_interest(int handle, unsigned interest)
{
    Watch* w = find(handle);
    if (!w) return;
    w->interest = interest & (readable | writable);
    if (w->interest != 0) w->problem_reported = false;
    // Adding interest reaches the kernel at once; dropping it waits until the
    // handle reports something unwanted, since most owners arm again before then.
    if ((w->interest & ~w->registered) != 0 || (!w->in_kernel && !w->problem_reported)) sync(handle, *w);
}

// Tells the kernel what the watch wants now. A handle with an error or hang-up
// already reported and nothing armed leaves the set, as epoll would report it
// on every wait.
void EventLoop::sync(int handle, Watch& w)
{
    if (!w.pollable) return;
    const bool parked = w.interest == 0 && w.problem_reported;
    if (parked) {
        if (w.in_kernel) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, handle, nullptr);
        w.in_kernel = false;
        w.registered = 0;
        return;
    }
    epoll_event ev{};
    ev.events = to_epoll(w.interest);
    ev.data.u64 = tag(handle, w.serial);
    const int op = w.in_kernel ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(epoll_.get(), op, handle, &ev) == 0) {
        w.in_kernel = true;
        w.registered = w.interest;
    }
}

EventLoop::TimerId EventLoop::start_timer(uint32_t delay_ms, TimerCallback callback)
{
    const TimerId id = next_timer_++;
    const uint64_t due = now64() + delay_ms;
    timers_.emplace(std::make_pair(due, id), std::move(callback));
    timer_due_.emplace(id, due);
    return id;
}

bool EventLoop::cancel_timer(TimerId id)
{
    const auto it = timer_due_.find(id);
    if (it == timer_due_.end()) return false;
    timers_.erase({it->second, id});
    timer_due_.erase(it);
    return true;
}

// The clock is 32 bits and wraps; the loop counts on in 64.
uint64_t EventLoop::now64()
{
    const uint32_t tick = clock_.now_ms();
    elapsed_ += vexa::ticks_between(last_tick_, tick);
    last_tick_ = tick;
    return elapsed_;
}

int EventLoop::next_timer_ms() const
{
    if (timers_.empty()) return -1;
    const uint64_t now = elapsed_ + vexa::ticks_between(last_tick_, clock_.now_ms());
    const uint64_t due = timers_.begin()->first.first;
    return due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, INT_MAX));
}

int EventLoop::run_timers()
{
    const uint64_t now = now64();
    int calls = 0;
    // Only what was due when the turn began: a timer started by a callback waits for the next turn.
    const TimerId newest = next_timer_;
    while (!timers_.empty()) {
        const auto it = timers_.begin();
        if (it->first.first > now || it->first.second >= newest) break;
        TimerCallback callback = std::move(it->second);
        timer_due_.erase(it->first.second);
        timers_.erase(it);
        callback();
        ++calls;
    }
    return calls;
}

int EventLoop::dispatch(int timeout_ms)
{
    if (!unpollable_.empty()) timeout_ms = 0;
    const int timer_ms = next_timer_ms();
    if (timer_ms >= 0 && (timeout_ms < 0 || timer_ms < timeout_ms)) timeout_ms = timer_ms;
    const int n = ::epoll_wait(epoll_.get(), ready_.data(), static_cast<int>(ready_.size()), timeout_ms);
    if (n < 0 && errno != EINTR) return -1;
    ++dispatching_;
    int calls = 0;
    for (int i = 0; i < n; ++i) {
        const int handle = static_cast<int>(static_cast<uint32_t>(ready_[i].data.u64));
        const uint32_t serial = static_cast<uint32_t>(ready_[i].data.u64 >> 32);
        Watch* w = find(handle);
        // An earlier callback may have removed or replaced this watch.
        if (!w || w->serial != serial) continue;
        unsigned events = from_epoll(ready_[i].events);
        const unsigned problems = events & (error | hang_up);
        events &= w->interest | error | hang_up;
        if (problems && w->problem_reported && w->interest == 0) events = 0;
        if (events == 0) {
            // Readiness nobody armed for: now tell the kernel to stop reporting it.
            sync(handle, *w);
            continue;
        }
        // A problem answers whatever was armed: the owner learns of it once.
        w->interest &= problems ? 0u : ~(events & (readable | writable));
        if (problems) {
            w->problem_reported = true;
            sync(handle, *w);
        }
        w->callback(events);
        ++calls;
    }
    for (std::size_t i = 0; i < unpollable_.size(); ++i) {
        const int handle = unpollable_[i];
        Watch* w = find(handle);
        if (!w || w->interest == 0) continue;
        const unsigned events = w->interest;
        w->interest = 0;
        w->callback(events);
        ++calls;
    }
    calls += run_timers();
    --dispatching_;
    if (dispatching_ == 0) retired_.clear();
    return calls;
}

}  // namespace vexa::net
