// A wake-up for a thread that waits in its event loop: any thread signals it,
// the loop sees the handle readable until the owner clears it.
#pragma once

namespace vexa::net {

class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    bool valid() const { return fd_ >= 0; }
    int handle() const { return fd_; }  // for the event loop only
    // Any thread; signals that come before the next clear() count as one.
    void signal();
    void clear();

private:
    int fd_ = -1;
};

}  // namespace vexa::net
