/*
 * Keeps per-port relay counters in relaxed atomics. The engine stores them, and snapshot reads
 * each value on its own, not as one consistent set. end_publish compares the ports present in a
 * pass with those published before, and sets the ones that went away to offline. beat counts the
 * engine's passes and, in test builds, can stall forever.
 */
#include "linkrelay/engine/relay_counters.hpp"

#include <cstdlib>

namespace linkrelay {

RelayCounters::RelayCounters()
{
#ifdef LINKRELAY_TEST_HOOKS
    // A stalled engine, for the watchdog's test; only test builds read it.
    if (const char* v = std::getenv("LINKRELAY_TEST_HANG_AFTER_MS"); v != nullptr && *v != '\0')
        hang_after_ms_ = std::atoll(v);
#endif
}

void RelayCounters::reset(uint8_t com)
{
    // Zeroes every count and the backlog, but leaves the state and the last-seen ticks. since()
    // ignores a tick while its seen counter is zero.
    Slot& s = slots_[com];
    for (Counter* c : {&s.bytes_to_panel, &s.bytes_to_port, &s.frames_to_panel, &s.frames_from_panel, &s.dropped,
                       &s.to_panel_seen, &s.to_port_seen, &s.polls, &s.relinks, &s.lost_to_panel})
        c->store(0, std::memory_order_relaxed);
    s.backlog.store(0, std::memory_order_relaxed);
}

void RelayCounters::end_publish()
{
    // Most passes keep the same relays: nothing to look at.
    if (present_ == published_) return;
    for (std::size_t com = 0; com < slots_.size(); ++com) {
        // Only ports published last time and absent now change. For example, published {1, 3} and
        // present {3} sets port 1 offline with backlog 0.
        if (!published_.test(com) || present_.test(com)) continue;
        slots_[com].state.store(static_cast<uint8_t>(LinkState::offline), std::memory_order_relaxed);
        slots_[com].backlog.store(0, std::memory_order_relaxed);
    }
    published_ = present_;
}

void RelayCounters::beat()
{
    add(beats_, 1);
    // A negative value skips the test stall. Otherwise the first beat stamps the start, and once
    // that many milliseconds have passed, beat never returns.
    if (hang_after_ms_ < 0) return;
    const uint32_t now = vexa::SystemClock::instance().now_ms();
    if (beats() == 1) first_beat_ = now;
    if (!vexa::ticks_elapsed(first_beat_, now, static_cast<uint32_t>(hang_after_ms_))) return;
    for (;;) vexa::sleep_ms(1000);
}

RelayCounts RelayCounters::snapshot(uint8_t com, uint32_t now) const
{
    const Slot& s = slots_[com];
    auto get = [](const auto& a) { return a.load(std::memory_order_relaxed); };
    // Returns nothing until something was counted. A span above 0x7FFFFFFF comes from a stamp
    // taken after now and is read as 0.
    auto since = [&](const Counter& seen, const std::atomic<uint32_t>& tick) -> std::optional<uint32_t> {
        if (get(seen) == 0) return std::nullopt;
        // A byte stamped after `now` was read is a byte of just now.
        const uint32_t ms = vexa::ticks_between(get(tick), now);
        return ms > 0x7FFFFFFFu ? 0u : ms;
    };
    RelayCounts c;
    c.state = static_cast<LinkState>(get(s.state));
    c.bytes_to_panel = get(s.bytes_to_panel);
    c.bytes_to_port = get(s.bytes_to_port);
    c.frames_to_panel = get(s.frames_to_panel);
    c.frames_from_panel = get(s.frames_from_panel);
    c.dropped = get(s.dropped);
    c.backlog = get(s.backlog);
    c.relinks = static_cast<uint32_t>(get(s.relinks));
    c.lost_to_panel = get(s.lost_to_panel);
    c.since_to_panel_ms = since(s.to_panel_seen, s.last_to_panel);
    c.since_to_port_ms = since(s.to_port_seen, s.last_to_port);
    c.since_poll_ms = since(s.polls, s.last_poll);
    return c;
}

}  // namespace linkrelay
