/*
 * Backs the Clock interface with the platform: tick_ms reads the steady clock truncated to 32
 * bits, and SystemClock forwards to it and to the local wall time.
 */
#include "vexa/clock.hpp"

#include <chrono>
#include <ctime>
#include <thread>

namespace vexa {

uint32_t tick_ms()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // Keeps the low 32 bits of the millisecond count, so the value wraps about every 49.7 days;
    // ticks_between absorbs the wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));  // wraps like the platform's counter
}

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t SystemClock::now_ms() const { return tick_ms(); }

LocalTime SystemClock::local_time() const
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The milliseconds come from the same now as the seconds, so both describe the same instant.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     static_cast<int>(ms), tm.tm_wday};
}

const SystemClock& SystemClock::instance()
{
    static const SystemClock clock;
    return clock;
}

}  // namespace vexa
