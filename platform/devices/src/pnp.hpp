// Plug-and-play work of the platform, over the registry and the driver store.
#pragma once

#include <cstdint>
#include <string>

#include "driver_store.hpp"
#include "vexa/devices.hpp"
#include "vexa/registry.hpp"

namespace vexa::devices {

// Takes a stored INF (a bare oem<N>.inf name) out of the store; without
// SUOI_FORCEDELETE an INF that a device's driver still names stays.
bool uninstall_oem_inf(reg::Registry& reg, DriverStore& store, const std::string& name, uint32_t flags);

// Installs the driver the INF gives for `hwid` on every present device with
// that hardware id, and starts its service.
bool update_driver(reg::Registry& reg, DriverStore& store, DriverHost* host, const std::string& hwid,
                   const std::string& path, uint32_t flags, bool* reboot);

// Gives every present device a bus brought up (not root-enumerated) that has
// no driver yet the first matching driver of the store.
void rescan(reg::Registry& reg, DriverStore& store);

}  // namespace vexa::devices
