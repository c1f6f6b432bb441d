#include "app_env.hpp"

#include <cstdlib>

#include "vexa/clock.hpp"
#include "vexa/named_mutex.hpp"
#include "vexa/process.hpp"

#include "linkrelay/engine_factory.hpp"

namespace linkrelay::app {

std::filesystem::path program_path()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("linkrelay") : p;
}

void DriverRestart::reboot()
{
    std::filesystem::path next_to_us = program_path().parent_path() / "vcpbus";
    std::string program = std::filesystem::exists(next_to_us) ? next_to_us.string() : std::string("vcpbus");
    vexa::Process p;
    if (!p.start({program, "restart"})) return;
    p.wait([this] {
        if (pump_ != nullptr) pump_->pump(1);
    });
}

AppEnv::AppEnv()
    : texts(vexa::pc_language()),
      registry(vexa::reg::open_machine_registry()),
      ports(*registry),
      settings(settings_path(program_path(), std::getenv("LINKRELAY_SETTINGS"))),
      service(make_service())
{
}

std::unique_ptr<RelayService> make_service() { return make_engine_service(); }

bool activate_running_instance()
{
    // The first instance may still be setting up its window: look once more after 100 ms.
    if (vexa::send_activation(kMutexName, WM_ACTIVATE_FROM_SECOND)) return true;
    vexa::sleep_ms(100);
    return vexa::send_activation(kMutexName, WM_ACTIVATE_FROM_SECOND);
}

}  // namespace linkrelay::app
