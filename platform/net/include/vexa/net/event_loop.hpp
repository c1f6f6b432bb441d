// A thread's event loop: the stand-in for socket notifications delivered as
// window messages, and the one place a thread waits.
//
// Handles stay registered with the kernel between waits, so a turn costs what
// is ready, not what is watched. Readiness is reported once per arming: after
// `readable` or `writable` is delivered, that interest is dropped until the
// owner arms it again (typically after a read or a send that would block).
// `set_interest` replaces the whole set, e.g. to stop reading for
// back-pressure. Errors and hang-ups are reported whatever is armed, once,
// until something is armed again.
//
// Timers are one-shot and run on the owner's clock. "Now" is read once a turn,
// so a test that moves a manual clock and wakes the loop sees exactly the
// timers that fell due. Callbacks run on the loop's thread, from dispatch;
// nothing may call dispatch from inside a callback.
#pragma once

#include <sys/epoll.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "vexa/clock.hpp"
#include "vexa/unique_fd.hpp"

namespace vexa::net {

enum Event : unsigned {
    readable = 1,
    writable = 2,
    error = 4,   // an error is pending on the handle
    hang_up = 8, // the peer closed
};

class EventLoop {
public:
    using Callback = std::function<void(unsigned events)>;
    using TimerCallback = std::function<void()>;
    using TimerId = uint64_t;  // 0 is never a timer

    explicit EventLoop(const vexa::Clock& clock = vexa::SystemClock::instance());
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool valid() const { return epoll_.valid(); }
    const vexa::Clock& clock() const { return clock_; }

    // Replaces any earlier watch of the same handle. The handle must stay open
    // until it is unwatched.
    void watch(int handle, unsigned interest, Callback callback);
    void unwatch(int handle);
    void arm(int handle, unsigned interest);           // adds to the interest set
    void set_interest(int handle, unsigned interest);  // replaces it
    bool watching(int handle) const;
    std::size_t size() const { return count_; }

    // Runs `callback` once, `delay_ms` after the clock's now.
    TimerId start_timer(uint32_t delay_ms, TimerCallback callback);
    // False when the timer already ran or was cancelled.
    bool cancel_timer(TimerId id);
    bool timer_pending(TimerId id) const { return timer_due_.contains(id); }
    // Milliseconds until the nearest timer is due (0 when one is), -1 with none.
    int next_timer_ms() const;

    // Waits up to timeout_ms (0: only looks; -1: no limit), cut short by the
    // nearest timer, then dispatches the ready handles and the due timers.
    // Returns the number of callbacks made; -1 when the wait failed.
    int dispatch(int timeout_ms);

private:
    struct Watch {
        uint32_t serial = 0;
        unsigned interest = 0;     // what the owner asked for
        unsigned registered = 0;   // what the kernel is told (may lag behind, see dispatch)
        bool in_kernel = false;    // added to the epoll set
        bool pollable = true;      // a handle epoll refuses (a regular file) is always ready
        bool problem_reported = false;
        Callback callback;
    };

    Watch* find(int handle);
    const Watch* find(int handle) const;
    void sync(int handle, Watch& w);
    void retire(int handle);
    uint64_t now64();
    int run_timers();

    const vexa::Clock& clock_;
    vexa::UniqueFd epoll_;
    // Indexed by handle. A watch keeps its address while its callback runs, even
    // if the callback unwatches it or watches other handles.
    std::vector<std::unique_ptr<Watch>> watches_;
    std::vector<std::unique_ptr<Watch>> retired_;  // unwatched during a dispatch
    std::vector<int> unpollable_;                  // handles epoll refused
    std::array<epoll_event, 64> ready_{};
    std::size_t count_ = 0;
    uint32_t next_serial_ = 1;
    int dispatching_ = 0;

    // Timers ordered by (due, id) on a 64-bit extension of the 32-bit clock.
    std::map<std::pair<uint64_t, TimerId>, TimerCallback> timers_;
    std::map<TimerId, uint64_t> timer_due_;
    TimerId next_timer_ = 1;
    uint32_t last_tick_ = 0;
    uint64_t elapsed_ = 0;
};

}  // namespace vexa::net
