// A TCP port that never answers a connection attempt, as a switched-off
// panel's: a listener whose accept queue is full and never read, so the
// kernel drops every further SYN without a word.
#pragma once

#include <vector>

#include "vexa/clock.hpp"
#include "vexa/net/event_loop.hpp"
#include "vexa/net/socket.hpp"

namespace linkrelay::testing {

class SilentPort {
public:
    // On `at` (port 0: any free one). valid() is false when the queue could not be filled.
    explicit SilentPort(vexa::net::Endpoint at)
    {
        listener_ = vexa::net::Socket::open(vexa::net::Socket::Kind::tcp);
        listener_.set_reuse_address();
        if (!listener_.bind(at) || !listener_.listen(0)) return;
        endpoint_ = listener_.local_endpoint();
        // A backlog of 0 holds one connection: the first fill gets through,
        // the second is the first SYN dropped.
        vexa::net::EventLoop loop;
        for (int i = 0; i < 2; ++i) {
            fill_.push_back(vexa::net::Socket::open(vexa::net::Socket::Kind::tcp));
            fill_.back().connect(endpoint_);
        }
        bool first_in = false;
        loop.watch(fill_[0].handle(), vexa::net::writable, [&](unsigned) { first_in = true; });
        const uint32_t start = vexa::SystemClock::instance().now_ms();
        while (!first_in && !vexa::ticks_elapsed(start, vexa::SystemClock::instance().now_ms(), 3000))
            loop.dispatch(10);
        loop.unwatch(fill_[0].handle());
        filled_ = first_in && fill_[0].pending_error() == 0;
    }

    bool valid() const { return filled_; }
    vexa::net::Endpoint endpoint() const { return endpoint_; }

private:
    vexa::net::Socket listener_;
    std::vector<vexa::net::Socket> fill_;
    vexa::net::Endpoint endpoint_;
    bool filled_ = false;
};

}  // namespace linkrelay::testing
