// A thread's poll loop: the stand-in for socket notifications delivered as
// window messages. Handles are watched with an interest set; dispatch waits
// for readiness and calls each handle's callback with what happened.
//
// Readiness is reported once per arming, like edge-style notifications: after
// `readable` or `writable` is delivered, that interest is dropped until the
// owner re-arms it (typically after a read or a send that would block).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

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

    // Replaces any earlier watch of the same handle.
    void watch(int handle, unsigned interest, Callback callback);
    void unwatch(int handle);
    void arm(int handle, unsigned interest);  // adds to the interest set
    bool watching(int handle) const;

    // Waits up to timeout_ms (0: only looks) and dispatches what is ready.
    // Returns the number of callbacks made; -1 when the wait failed.
    int dispatch(int timeout_ms);

    std::size_t size() const { return watches_.size(); }

private:
    struct Watch {
        int handle;
        unsigned interest;
        uint64_t serial;
        bool problem_reported;
        Callback callback;
    };
    std::vector<Watch> watches_;
    uint64_t next_serial_ = 1;
};

}  // namespace vexa::net
