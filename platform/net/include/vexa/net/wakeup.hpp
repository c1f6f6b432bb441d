// A wake-up for a thread that waits in its event loop: any thread signals it,
// the loop sees the handle readable until the owner clears it.
#pragma once

#include "vexa/unique_fd.hpp"

namespace vexa::net {

class Wakeup {
public:
    Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    bool valid() const { return fd_.valid(); }
    int handle() const { return fd_.get(); }  // for the event loop only
    // Any thread; signals that come before the next clear() count as one.
    void signal();
    void clear();

private:
    vexa::UniqueFd fd_;
};

}  // namespace vexa::net
