// The bus daemon and the commands that drive it. The daemon holds
// run/vcpbus.lock for its life, writes run/vcpbus.pid and answers on
// run/vcpbus.sock ("status", "stop").
#pragma once

#include <optional>

namespace vcpbus {

// Exit codes of the commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotRunning = 3;

int start_bus(std::optional<unsigned> pairs, bool foreground);
int stop_bus();
int bus_status();

}  // namespace vcpbus
