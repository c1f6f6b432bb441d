// What the installer library asks of the machine and of the caller's event
// loop, behind small ports so that the logic runs the same in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace portkit {

struct OsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
};

class Machine {
public:
    virtual ~Machine() = default;
    // Names of all driver services in any state; nothing when the service
    // manager cannot be opened.
    virtual std::optional<std::vector<std::string>> driver_services() = 0;
    virtual OsVersion os_version() = 0;
    // The device installer beside this library; nothing when no such file exists.
    virtual std::optional<std::string> find_bussetup() = 0;
    // Starts argv (no shell) in `workdir` (empty: the caller's) and waits for its
    // end, calling `pump` about every millisecond. False when it could not start.
    virtual bool run_and_wait(const std::vector<std::string>& argv, const std::string& workdir,
                              const std::function<void()>& pump) = 0;
    // Whether the relay tool's single-instance mutex exists, that is, whether it runs.
    virtual bool relay_tool_running() = 0;
    // Opens "COM<n>" for reading and writing, not shared, existing only, and
    // closes it at once; false when the open fails.
    virtual bool port_opens(unsigned com) = 0;
    // The restart after a driver change, pumping while it runs.
    virtual void restart(const std::function<void()>& pump) = 0;
};

// The caller's event loop: the windows stay alive while the library waits.
class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Takes and dispatches at most one pending event; false when none waited.
    virtual bool dispatch_one() = 0;
    virtual uint32_t now_ms() = 0;
    virtual void sleep_1ms() = 0;
};

// For 0 ms, dispatches at most one pending event. Otherwise, until `ms` have
// passed, dispatches what is pending or sleeps 1 ms.
void wait_with_loop(EventLoop& loop, uint32_t ms);

}  // namespace portkit
