// The installer library's machine on Linux: services from the registry
// stand-in, BusSetup beside the library, the relay tool's lock, the serial
// stand-in, and the restart of the driver stand-in.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "portkit/machine.hpp"
#include "vexa/registry.hpp"

namespace portkit {

// VEXA_OS_VERSION ("MAJOR.MINOR") stands in for the platform's version; a
// missing or malformed value gives 6.1.
inline constexpr OsVersion kDefaultOsVersion{6, 1};
OsVersion parse_os_version(const char* text);

class LinuxMachine final : public Machine {
public:
    // `library_folder` holds the library and bussetup; vcpbus is beside them or
    // in the installed layout.
    LinuxMachine(vexa::reg::Registry& registry, std::filesystem::path library_folder)
        : reg_(registry), folder_(std::move(library_folder))
    {
    }

    std::optional<std::vector<std::string>> driver_services() override;
    OsVersion os_version() override;
    std::optional<std::string> find_bussetup() override;
    bool run_and_wait(const std::vector<std::string>& argv, const std::string& workdir,
                      const std::function<void()>& pump) override;
    bool relay_tool_running() override;
    bool port_opens(unsigned com) override;
    // Restarts the virtual COM bus when its driver is installed, else stops it;
    // never the host.
    void restart(const std::function<void()>& pump) override;

private:
    std::string vcpbus_program() const;

    vexa::reg::Registry& reg_;
    std::filesystem::path folder_;
};

// The folder of the loaded object that holds `address`.
std::filesystem::path folder_of_object(const void* address);

}  // namespace portkit
