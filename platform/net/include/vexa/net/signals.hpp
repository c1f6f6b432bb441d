// Signals as events for the event loop: the listed signals are blocked and
// queue on a handle, so a wait never misses one that comes just before it.
// Make it before any thread starts: a thread started earlier would still take
// them the default way (for most, by ending the process).
#pragma once

#include <initializer_list>

#include "vexa/unique_fd.hpp"

namespace vexa::net {

class SignalQueue {
public:
    explicit SignalQueue(std::initializer_list<int> signals);

    bool valid() const { return fd_.valid(); }
    int handle() const { return fd_.get(); }  // for the event loop only
    // The next signal waiting, 0 when none.
    int take();

private:
    vexa::UniqueFd fd_;
};

}  // namespace vexa::net
