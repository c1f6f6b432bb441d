// The controller stand-in as a child process on a free loopback port, serving
// a synthetic image; stopped (by its pid) when the object goes.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace scripts {

class PlcProcess {
public:
    PlcProcess() = default;
    PlcProcess(const PlcProcess&) = delete;
    PlcProcess& operator=(const PlcProcess&) = delete;
    ~PlcProcess() { stop(); }

    // Writes the image into `dir` and starts serving it with the given fault
    // options; false with a reason when it did not come up.
    bool start(const std::filesystem::path& dir, const std::vector<std::string>& faults, std::string& error)
    {
        const std::string bin = std::string(VEXA_BIN_DIR) + "/plcsim";
        const std::string image = (dir / "image").string();
        if (run({bin, "--make-image", image}, nullptr) != 0) {
            error = "plcsim --make-image failed";
            return false;
        }
        std::vector<std::string> args = {bin, "--image", image, "--listen", "127.0.0.1:0"};
        args.insert(args.end(), faults.begin(), faults.end());
        int out = -1;
        if (run(args, &out) != 0) {
            error = "plcsim did not start";
            return false;
        }
        // "plcsim: listening on 127.0.0.1:PORT"
        std::string line;
        char c = 0;
        pollfd p{out, POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0 && ::read(out, &c, 1) == 1)
            line += c;
        ::close(out);
        const auto colon = line.rfind(':');
        if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
            error = "plcsim said: " + line;
            return false;
        }
        port_ = std::stoi(line.substr(colon + 1));
        return true;
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    // Starts `args`; with `out`, keeps the child running and hands back its
    // stdout, else waits and returns its exit code.
    int run(const std::vector<std::string>& args, int* out)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return -1;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            return -1;
        }
        if (out) {
            pid_ = pid;
            *out = fds[0];
            return 0;
        }
        char sink[256];
        while (::read(fds[0], sink, sizeof sink) > 0) {
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace scripts
