// The controller stand-in as a child process on a free loopback port, for
// tests and benchmarks that drive it from outside. Stopping it yields the
// requests it answered.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace plcsim {

class PlcProcess {
public:
    PlcProcess() = default;
    PlcProcess(const PlcProcess&) = delete;
    PlcProcess& operator=(const PlcProcess&) = delete;
    ~PlcProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // Starts `bin` with --listen 127.0.0.1:0 and `args`; false with the
    // program's words when it did not come up.
    bool Start(const std::string& bin, std::vector<std::string> args, std::string& error)
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
        args.insert(args.begin(), {bin, "--listen", "127.0.0.1:0"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(pipeFds[1]);
        out_ = pipeFds[0];
        if (rc != 0) {
            pid_ = 0;
            error = "cannot start " + bin;
            return false;
        }
        // "plcsim: listening on 127.0.0.1:PORT"
        const std::string line = ReadLine(10000);
        const auto colon = line.rfind(':');
        if (line.find("listening") == std::string::npos || colon == std::string::npos) {
            error = "plcsim did not come up: " + line;
            return false;
        }
        port_ = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
        return true;
    }

    uint16_t port() const { return port_; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

    // Stops it with SIGTERM and reads its count of requests answered, and the
    // time from the first to the last of those that were no status checks.
    bool Stop(uint64_t& requests, uint64_t& statusChecks, double* busyMs = nullptr)
    {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGTERM);
        const std::string line = ReadLine(10000);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        unsigned long long total = 0, status_checks = 0;
        double ms = 0;
        if (std::sscanf(line.c_str(), "plcsim: %llu requests answered, %llu of them status checks, the others within %lf",
                        &total, &status_checks, &ms) != 3)
            return false;
        requests = total;
        statusChecks = status_checks;
        if (busyMs) *busyMs = ms;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string ReadLine(int timeoutMs)
    {
        std::string line;
        char ch = 0;
        pollfd pfd{out_, POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, timeoutMs) > 0 && ::read(out_, &ch, 1) == 1)
            line += ch;
        return line;
    }

    pid_t pid_ = 0;
    int out_ = -1;
    uint16_t port_ = 0;
};

}  // namespace plcsim
