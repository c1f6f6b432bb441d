// What both front-ends share: texts, files, registry, the single-instance name,
// the relay service and the driver restart.
#pragma once

#include <filesystem>
#include <memory>

#include "linkrelay/main_view.hpp"
#include "linkrelay/platform_adapters.hpp"
#include "linkrelay/relay_service.hpp"
#include "linkrelay/single_instance.hpp"
#include "linkrelay/strings.hpp"
#include "vexa/registry.hpp"

namespace linkrelay::app {

// The single-instance mutex; its owner listens for message 1125 under the same name.
using linkrelay::kMutexName;

std::filesystem::path program_path();

// Restarts the virtual COM driver stand-in ("vcpbus restart"), never the host.
// A missing vcpbus is skipped quietly.
class DriverRestart final : public Rebooter {
public:
    explicit DriverRestart(EventPump* pump) : pump_(pump) {}
    void reboot() override;

private:
    EventPump* pump_;
};

struct AppEnv {
    // Without engines the service runs nothing (for commands that relay nothing).
    explicit AppEnv(bool engines = true);
    Texts texts;
    std::unique_ptr<vexa::reg::Registry> registry;
    RegistryPorts ports;
    ProfileFile settings;
    std::unique_ptr<RelayService> service;
};

// Second start: tells the running instance to show itself. True when one runs.
bool activate_running_instance();

}  // namespace linkrelay::app
