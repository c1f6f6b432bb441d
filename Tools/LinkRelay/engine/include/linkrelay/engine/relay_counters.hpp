// Per-relay counters of one engine: a fixed slot per COM number, written only
// by the engine's thread and read by any thread without locking its pass.
// Every field is a relaxed atomic; a snapshot is a set of recent values, not
// one instant (fine for watching a relay, not for accounting across fields).
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>

#include "linkrelay/relay_counts.hpp"
#include "vexa/clock.hpp"

namespace linkrelay {

class RelayCounters {
public:
#ifdef LINKRELAY_UNCOUNTED
    // The bench's build that weighs the counters: every write below compiles to nothing.
    static constexpr bool kCounting = false;
#else
    static constexpr bool kCounting = true;
#endif

    RelayCounters();

    // Engine thread. Each adds to the relay on `com`; the clock is read only when counting.
    void to_panel(uint8_t com, std::size_t bytes, const vexa::Clock& clock)
    {
        if constexpr (!kCounting) return;
        Slot& s = slots_[com];
        add(s.bytes_to_panel, bytes);
        add(s.frames_to_panel, 1);
        s.last_to_panel.store(clock.now_ms(), std::memory_order_relaxed);
        add(s.to_panel_seen, 1);
    }
    void to_port(uint8_t com, std::size_t bytes, const vexa::Clock& clock)
    {
        if (!kCounting || bytes == 0) return;
        Slot& s = slots_[com];
        add(s.bytes_to_port, bytes);
        s.last_to_port.store(clock.now_ms(), std::memory_order_relaxed);
        add(s.to_port_seen, 1);
    }
    void frame_from_panel(uint8_t com)
    {
        if constexpr (kCounting) add(slots_[com].frames_from_panel, 1);
    }
    void dropped(uint8_t com, std::size_t bytes)
    {
        if constexpr (kCounting) add(slots_[com].dropped, bytes);
    }
    void lost_to_panel(uint8_t com, std::size_t bytes)
    {
        if constexpr (kCounting) add(slots_[com].lost_to_panel, bytes);
    }
    void polled(uint8_t com, uint32_t now)
    {
        if constexpr (!kCounting) return;
        slots_[com].last_poll.store(now, std::memory_order_relaxed);
        add(slots_[com].polls, 1);
    }
    void relinked(uint8_t com)
    {
        if constexpr (kCounting) add(slots_[com].relinks, 1);
    }
    // A new relay on `com` starts from zero.
    void reset(uint8_t com);

    // Engine thread, once a pass: the state and backlog of every relay it has;
    // a relay not published between begin and end is offline.
    void begin_publish()
    {
        if constexpr (kCounting) present_.reset();
    }
    void publish(uint8_t com, LinkState state, std::size_t backlog)
    {
        if constexpr (!kCounting) return;
        present_.set(com);
        slots_[com].state.store(static_cast<uint8_t>(state), std::memory_order_relaxed);
        slots_[com].backlog.store(static_cast<uint32_t>(backlog), std::memory_order_relaxed);
    }
    void end_publish();

    // Engine thread, after each turn of its loop: the thread is alive.
    void beat();
    // Any thread: how many turns the engine's loop has made.
    uint64_t beats() const { return beats_.load(std::memory_order_relaxed); }

    // Any thread; ages against `now` on the engine's clock.
    RelayCounts snapshot(uint8_t com, uint32_t now) const;

private:
    using Counter = std::atomic<uint64_t>;
    // Only one thread writes, so a load and a store do: no locked add on the hot path.
    static void add(Counter& c, uint64_t n) { c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }

    struct Slot {
        Counter bytes_to_panel{0}, bytes_to_port{0}, frames_to_panel{0}, frames_from_panel{0}, dropped{0};
        Counter to_panel_seen{0}, to_port_seen{0}, polls{0}, relinks{0}, lost_to_panel{0};
        std::atomic<uint32_t> last_to_panel{0}, last_to_port{0}, last_poll{0}, backlog{0};
        std::atomic<uint8_t> state{0};
    };

    std::array<Slot, 256> slots_;
    std::bitset<256> present_;    // engine thread only: published in this pass
    std::bitset<256> published_;  // and in the last one
    Counter beats_{0};
    int64_t hang_after_ms_ = -1;  // test builds: the loop stops turning this long after the first beat
    uint32_t first_beat_ = 0;
};

}  // namespace linkrelay
