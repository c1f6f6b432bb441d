// Starts and stops the stand-in drivers, which are programs.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "vexa/clock.hpp"
#include "vexa/devices.hpp"
#include "vexa/process.hpp"

namespace vexa::devices {
namespace {

namespace fs = std::filesystem;

// Long enough for a loaded machine; a daemon that stays in the foreground is
// left running after it.
constexpr uint32_t kWaitMs = 15000;

std::string vcpbus_program()
{
    if (const char* v = std::getenv("VEXA_VCPBUS"); v && *v) return v;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path beside = self.parent_path() / "vcpbus";
        if (fs::exists(beside, ec)) return beside.string();
    }
    return "vcpbus";
}

void run(std::vector<std::string> argv)
{
    Process p;
    if (!p.start(argv)) return;
    const uint32_t start = tick_ms();
    while (p.running() && !ticks_elapsed(start, tick_ms(), kWaitMs)) sleep_ms(5);
}

class ProgramHost final : public DriverHost {
public:
    void start_service(const std::string& service, std::optional<uint32_t> pairs) override
    {
        if (service != "vcpbus") return;
        std::vector<std::string> argv{vcpbus_program(), "start"};
        if (pairs) {
            argv.push_back("--pairs");
            argv.push_back(std::to_string(*pairs));
        }
        run(argv);
    }
    void stop_service(const std::string& service) override
    {
        if (service == "vcpbus") run({vcpbus_program(), "stop"});
    }
};

}  // namespace

std::unique_ptr<DriverHost> make_program_driver_host() { return std::make_unique<ProgramHost>(); }

}  // namespace vexa::devices
