/*
 * Runs delayed work on event-loop timers. Outbox queues command-reply pieces and sends each in
 * order once it is due, keeping at most one timer, armed for the earliest piece. CoreTimer keeps
 * one timer set to the core's NextTick, calls Tick when it fires and schedules again.
 */
#include "schedule.hpp"

#include <algorithm>

namespace panelsim {
namespace {

uint32_t DelayUntil(const vexa::Clock& clock, uint32_t due)
{
    // A due time already past gives 0 instead of wrapping to a huge delay.
    return static_cast<uint32_t>(std::max(0, static_cast<int32_t>(due - clock.now_ms())));
}

}  // namespace

void Outbox::Add(std::vector<OutPiece> pieces)
{
    for (OutPiece& p : pieces) pieces_.push_back(std::move(p));
    // timer_ is 0 when no timer is pending. While a timer is armed, new pieces wait behind it.
    if (timer_ == 0) Arm();
}

void Outbox::Clear()
{
    pieces_.clear();
    loop_.cancel_timer(timer_);
    timer_ = 0;
}

void Outbox::Arm()
{
    if (pieces_.empty()) return;
    timer_ = loop_.start_timer(DelayUntil(loop_.clock(), pieces_.front().due_ms), [this] {
        timer_ = 0;
        SendDue();
    });
}

void Outbox::SendDue()
{
    const uint32_t now = loop_.clock().now_ms();
    while (!pieces_.empty() && static_cast<int32_t>(now - pieces_.front().due_ms) >= 0) {
        const OutPiece piece = std::move(pieces_.front());
        pieces_.pop_front();
        send_(piece.text);
    }
    Arm();
}

void CoreTimer::Schedule()
{
    loop_.cancel_timer(timer_);
    timer_ = 0;
    on_ = true;
    const std::optional<uint32_t> due = core_.NextTick();
    if (!due) return;
    timer_ = loop_.start_timer(DelayUntil(loop_.clock(), *due), [this] {
        timer_ = 0;
        core_.Tick();
        // on_ is checked because Tick may reach Stop through LetGo, and scheduling again would
        // undo that.
        if (on_) Schedule();  // unless the tick stopped it (a USB host let go)
    });
}

void CoreTimer::Stop()
{
    loop_.cancel_timer(timer_);
    timer_ = 0;
    on_ = false;
}

}  // namespace panelsim
