// What a relay started by systemd (Type=notify) tells it: ready once every row
// asked for has its result, a one-line status, and the watchdog's keep-alive
// while the engines turn. Without systemd (no NOTIFY_SOCKET) it says nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace linkrelay::app {

class ServiceNotifier {
public:
    ServiceNotifier();
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    void ready(const std::string& status);
    // Sent when it differs from the last one.
    void status(const std::string& status);
    // Main thread, as often as it likes: every quarter of the watchdog's
    // interval, the keep-alive goes when `alive()` (the engines turned since
    // the last look), so that an engine that stalls is restarted.
    void tick(const std::function<bool()>& alive);

private:
    uint32_t check_every_ms_ = 0;  // 0: no watchdog
    uint32_t last_check_ = 0;
    bool checked_ = false;
    std::string last_status_;
};

}  // namespace linkrelay::app
