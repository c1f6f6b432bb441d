// Millisecond ticks (32-bit, wrapping) and local time. Logic takes "now" from
// a Clock so tests can move time without sleeping.
#pragma once

#include <cstdint>

namespace vexa {

// Milliseconds from a to b across the 32-bit wrap.
constexpr uint32_t ticks_between(uint32_t from, uint32_t to) { return to - from; }
constexpr bool ticks_elapsed(uint32_t start, uint32_t now, uint32_t ms) { return ticks_between(start, now) >= ms; }

struct LocalTime {
    int year = 0, month = 0, day = 0;  // month 1..12
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int weekday = 0;  // 0 = Sunday
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t now_ms() const = 0;
    virtual LocalTime local_time() const = 0;
};

// The real clock: monotonic ticks and the local wall time.
class SystemClock final : public Clock {
public:
    uint32_t now_ms() const override;
    LocalTime local_time() const override;
    static const SystemClock& instance();
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint32_t start = 0) : now_(start) {}
    uint32_t now_ms() const override { return now_; }
    LocalTime local_time() const override { return time_; }
    void advance(uint32_t ms) { now_ += ms; }
    void set(uint32_t ms) { now_ = ms; }
    void set_local_time(const LocalTime& t) { time_ = t; }

private:
    uint32_t now_;
    LocalTime time_{};
};

uint32_t tick_ms();
void sleep_ms(uint32_t ms);

}  // namespace vexa
