/*
 * Builds the app's shared environment: texts in the PC's language, the machine registry and the
 * ports read from it, the settings file path, and a relay service that is either the engine
 * service or an idle one. It also restarts the driver bus through the vcpbus companion while
 * keeping the caller's event pump running. A second instance can hand activation to the first one
 * through the named mutex.
 */
#include "app_env.hpp"

#include <cstdlib>

#include "vexa/clock.hpp"
#include "vexa/companions.hpp"
#include "vexa/named_mutex.hpp"
#include "vexa/process.hpp"

#include "linkrelay/engine_factory.hpp"

namespace linkrelay::app {

std::filesystem::path program_path()
{
    auto p = vexa::program_file();
    return p.empty() ? std::filesystem::path("linkrelay") : p;
}

// Uses the vcpbus companion when one is found and the bare name otherwise. A failed start returns
// without waiting, and while waiting the callback pumps one round when a pump is set.
void DriverRestart::reboot()
{
    const std::filesystem::path found = vexa::find_companion("vcpbus");
    const std::string program = found.empty() ? std::string("vcpbus") : found.string();
    vexa::Process p;
    if (!p.start({program, "restart"})) return;
    p.wait([this] {
        if (pump_ != nullptr) pump_->pump(1);
    });
}

// ports is built from *registry, so registry must be declared before ports for it to be set when
// ports is constructed.
AppEnv::AppEnv(bool engines)
    : texts(vexa::pc_language()),
      registry(vexa::reg::open_machine_registry()),
      ports(*registry),
      settings(settings_path(program_path(), std::getenv("LINKRELAY_SETTINGS"))),
      service(engines ? make_engine_service() : std::make_unique<IdleRelayService>())
{
}

bool activate_running_instance()
{
    // The first instance may still be setting up its window: look once more after 100 ms.
    if (vexa::send_activation(kMutexName, WM_ACTIVATE_FROM_SECOND)) return true;
    vexa::sleep_ms(100);
    return vexa::send_activation(kMutexName, WM_ACTIVATE_FROM_SECOND);
}

}  // namespace linkrelay::app
