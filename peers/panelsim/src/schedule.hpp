// What the panel does later, on its event loop's timers: command replies that
// wait for their due time, and the core's answers and polls.
#pragma once

#include <deque>
#include <functional>
#include <string_view>
#include <vector>

#include "command_session.hpp"
#include "panel_core.hpp"
#include "vexa/net/event_loop.hpp"

namespace panelsim {

// Pieces leave in order, each once it is due and the loop has finished the
// turn that queued it: a connection that breaks in that turn sends nothing.
class Outbox {
public:
    using Send = std::function<void(std::string_view)>;
    Outbox(vexa::net::EventLoop& loop, Send send) : loop_(loop), send_(std::move(send)) {}
    ~Outbox() { Clear(); }
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    void Add(std::vector<OutPiece> pieces);
    void Clear();

private:
    void Arm();
    void SendDue();

    vexa::net::EventLoop& loop_;
    Send send_;
    std::deque<OutPiece> pieces_;
    vexa::net::EventLoop::TimerId timer_ = 0;
};

// Ticks a core whenever it has something due, from Schedule until Stop.
// Schedule again after anything that may bring that time forward (frames
// taken in).
class CoreTimer {
public:
    CoreTimer(vexa::net::EventLoop& loop, PanelCore& core) : loop_(loop), core_(core) {}
    ~CoreTimer() { Stop(); }
    CoreTimer(const CoreTimer&) = delete;
    CoreTimer& operator=(const CoreTimer&) = delete;

    void Schedule();
    void Stop();

private:
    vexa::net::EventLoop& loop_;
    PanelCore& core_;
    vexa::net::EventLoop::TimerId timer_ = 0;
    bool on_ = false;
};

}  // namespace panelsim
