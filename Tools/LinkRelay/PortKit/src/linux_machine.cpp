/*
 * Implements Machine on Linux. Driver services and their Type values come from the registry's
 * Services key, and the system version from VEXA_OS_VERSION. bussetup and vcpbus are looked up
 * relative to the library's folder, which callers find with folder_of_object through dladdr. Child
 * processes run through vexa::Process with a pump while they are waited for; the relay tool is
 * detected by its named mutex, and ports are tried through the serial layer.
 */
#include "linux_machine.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include "linkrelay/single_instance.hpp"
#include "vexa/companions.hpp"
#include "vexa/named_mutex.hpp"
#include "vexa/process.hpp"
#include "vexa/serial.hpp"

namespace portkit {

namespace fs = std::filesystem;

namespace {

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
// A service whose Type has any of these bits counts as a driver.
constexpr uint32_t kServiceDriver = 0x0B;  // kernel, file system and recogniser drivers

bool parse_uint(std::string_view s, uint32_t& out)
{
    // At most 9 digits, so out * 10 + digit stays below 2^32 (999,999,999 at most).
    if (s.empty() || s.size() > 9) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

}  // namespace

OsVersion parse_os_version(const char* text)
{
    if (text == nullptr) return kDefaultOsVersion;
    const std::string_view s(text);
    const std::size_t dot = s.find('.');
    OsVersion v;
    // Examples: "6.1" gives {6, 1}; "10" (no dot), "5.x" and "5.1.2" (minor "1.2") all give the
    // default 6.1.
    if (dot == std::string_view::npos || !parse_uint(s.substr(0, dot), v.major) ||
        !parse_uint(s.substr(dot + 1), v.minor))
        return kDefaultOsVersion;
    return v;
}

std::optional<std::vector<std::string>> LinuxMachine::driver_services()
{
    std::vector<std::string> names;
    const auto st = reg_.subkeys(kServicesKey, names);
    // A missing Services key reads as no services at all (a count of 0), not as an unavailable
    // service manager.
    if (st == vexa::reg::Status::not_found) return std::vector<std::string>{};
    if (st != vexa::reg::Status::ok) return std::nullopt;
    std::vector<std::string> drivers;
    for (const std::string& name : names) {
        uint32_t type = 0;
        const auto t = reg_.get_dword(std::string(kServicesKey) + "\\" + name, "Type", type);
        // A service without Type, or with a Type that is not a dword, is skipped; any other read
        // error makes the whole list unavailable.
        if (t == vexa::reg::Status::ok && (type & kServiceDriver) != 0) drivers.push_back(name);
        else if (t != vexa::reg::Status::ok && t != vexa::reg::Status::not_found && t != vexa::reg::Status::wrong_type)
            return std::nullopt;
    }
    return drivers;
}

OsVersion LinuxMachine::os_version() { return parse_os_version(std::getenv("VEXA_OS_VERSION")); }

std::optional<std::string> LinuxMachine::find_bussetup()
{
    const fs::path p = folder_ / "bussetup";
    std::error_code ec;
    if (!fs::exists(p, ec)) return std::nullopt;
    return p.string();
}

bool LinuxMachine::run_and_wait(const std::vector<std::string>& argv, const std::string& workdir,
                                const std::function<void()>& pump)
{
    vexa::Process p;
    // A start failure returns at once, without pumping.
    if (!p.start(argv, workdir)) return false;
    p.wait(pump);
    return true;
}

bool LinuxMachine::relay_tool_running()
{
    // Only looks: taking the lock, even for a moment, could turn away a relay
    // tool that starts meanwhile.
    return vexa::NamedMutex::exists(linkrelay::kMutexName);
}

bool LinuxMachine::port_opens(unsigned com) { return vexa::serial::system_ports().open(com) != nullptr; }

std::string LinuxMachine::vcpbus_program() const
{
    // A non-empty VEXA_VCPBUS takes precedence; an empty value is ignored.
    if (const char* v = std::getenv("VEXA_VCPBUS"); v != nullptr && *v != '\0') return v;
    const fs::path found = vexa::find_companion("vcpbus", folder_);
    // With no companion found, the bare name is passed on to the process start.
    return found.empty() ? std::string("vcpbus") : found.string();
}

void LinuxMachine::restart(const std::function<void()>& pump)
{
    // As after a reboot: the bus comes up again only when its driver is installed.
    const bool installed = reg_.key_exists(std::string(kServicesKey) + "\\vcpbus");
    // "stop" when the vcpbus service key is gone, which is the state after an uninstall.
    run_and_wait({vcpbus_program(), installed ? "restart" : "stop"}, {}, pump);
}

fs::path folder_of_object(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ec;
    const fs::path p = fs::canonical(info.dli_fname, ec);
    // canonical resolves links, so the folder is the real file's. If that fails, the raw name's
    // parent is used. If dladdr fails, the path is empty, and bussetup is then looked for relative
    // to the current directory.
    return ec ? fs::path(info.dli_fname).parent_path() : p.parent_path();
}

}  // namespace portkit
