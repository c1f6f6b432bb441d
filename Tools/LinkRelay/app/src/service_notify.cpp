/*
 * Talks to systemd through sd_notify: readiness with a status line, status changes, the watchdog
 * keep-alive, and STOPPING on destruction.
 */
#include "service_notify.hpp"

#include <systemd/sd-daemon.h>

#include "vexa/clock.hpp"

namespace linkrelay::app {

ServiceNotifier::ServiceNotifier()
{
    uint64_t usec = 0;
    // Checks at a quarter of the watchdog interval, converted to ms, plus one. For example, 30 000
    // 000 µs gives 7501 ms. With no watchdog it stays 0 and `tick` does nothing.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) check_every_ms_ = static_cast<uint32_t>(usec / 4000) + 1;
}

ServiceNotifier::~ServiceNotifier() { sd_notify(0, "STOPPING=1"); }

void ServiceNotifier::ready(const std::string& status)
{
    last_status_ = status;
    sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void ServiceNotifier::status(const std::string& status)
{
    if (status == last_status_) return;
    last_status_ = status;
    sd_notify(0, ("STATUS=" + status).c_str());
}

void ServiceNotifier::tick(const std::function<bool()>& alive)
{
    if (check_every_ms_ == 0) return;
    const uint32_t now = vexa::SystemClock::instance().now_ms();
    // The first tick always checks; after that, it checks only once `check_every_ms_` has elapsed
    // since the last check.
    if (checked_ && !vexa::ticks_elapsed(last_check_, now, check_every_ms_)) return;
    checked_ = true;
    last_check_ = now;
    // When the engines did not turn, no keep-alive is sent, so systemd's watchdog runs out.
    if (alive()) sd_notify(0, "WATCHDOG=1");
}

}  // namespace linkrelay::app
