// Child processes: started from an argument vector (no shell), in a chosen
// working folder; waited for while the caller's loop keeps running.
#pragma once

#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexa {

class Process {
public:
    Process() = default;
    // Closing the handle does not stop the child (as on the platform); a
    // child that already ended is reaped.
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // argv[0] is the program: a path, or a bare name looked up in PATH.
    // An empty `workdir` keeps the caller's. false (nothing started) when the
    // program cannot be run or the folder does not exist.
    bool start(const std::vector<std::string>& argv, const std::filesystem::path& workdir = {});

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // Non-blocking: true while the child runs.
    bool running();
    // Waits for the end, calling `pump` about every millisecond meanwhile (the
    // caller's message loop). Returns the exit code: the status the child
    // returned, or 128 + signal number when a signal ended it; nullopt when
    // nothing was started.
    std::optional<int> wait(const std::function<void()>& pump = {});
    // The exit code once ended, nullopt while running or never started.
    std::optional<int> exit_code();
    // Sends SIGKILL; the exit code is still collected by wait().
    bool kill();

private:
    bool reap(bool block);

    int pid_ = -1;
    std::optional<int> code_;
};

}  // namespace vexa
