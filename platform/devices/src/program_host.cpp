// Starts and stops the stand-in drivers, which are programs. They run with
// their output discarded: the installers that call us print nothing.
#include <fcntl.h>
#include <cerrno>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "vexa/clock.hpp"
#include "vexa/companions.hpp"
#include "vexa/devices.hpp"

extern char** environ;

namespace vexa::devices {
namespace {

namespace fs = std::filesystem;

// Long enough for a loaded machine; a program still running after it is left
// to run (a daemon that stayed in the foreground).
constexpr uint32_t kWaitMs = 15000;

std::string vcpbus_program()
{
    if (const char* v = std::getenv("VEXA_VCPBUS"); v && *v) return v;
    const fs::path found = find_companion("vcpbus");
    return found.empty() ? "vcpbus" : found.string();
}

void run_quietly(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    const bool bare = argv[0].find('/') == std::string::npos;
    const int rc = bare ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                        : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    const uint32_t start = tick_ms();
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        if (ticks_elapsed(start, tick_ms(), kWaitMs)) return;
        sleep_ms(5);
    }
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
        run_quietly(argv);
    }
    void stop_service(const std::string& service) override
    {
        if (service == "vcpbus") run_quietly({vcpbus_program(), "stop"});
    }
};

}  // namespace

std::unique_ptr<DriverHost> make_program_driver_host() { return std::make_unique<ProgramHost>(); }

}  // namespace vexa::devices
