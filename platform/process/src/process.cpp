/*
 * Starts children with posix_spawn or posix_spawnp and turns their wait status into one exit code
 * cached in code_. Every query (running, wait, exit_code) goes through reap, which either polls or
 * blocks on waitpid and stores the result, so a child is collected once and later calls only read
 * code_. A pid_ above zero with an empty code_ marks a child that may still run; moves hand both
 * fields over and reset the source, so only one handle reaps a given child.
 */
#include "vexa/process.hpp"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The calling process's environment, handed unchanged to every child.
extern char** environ;

namespace vexa {

namespace {

// Pacing step for the pumping wait, so waitpid is polled about once per millisecond instead of in
// a busy loop.
void sleep_1ms() {
    timespec ts{0, 1'000'000};
    nanosleep(&ts, nullptr);
}

}  // namespace

// Only a non-blocking reap: an ended child is collected so it does not stay a zombie, and a
// running one is left alone.
Process::~Process() {
    if (pid_ > 0 && !code_) reap(false);
}

Process::Process(Process&& other) noexcept : pid_(other.pid_), code_(other.code_) {
    other.pid_ = -1;
    other.code_.reset();
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0 && !code_) reap(false);
        pid_ = other.pid_;
        code_ = other.code_;
        other.pid_ = -1;
        other.code_.reset();
    }
    return *this;
}

bool Process::start(const std::vector<std::string>& argv, const std::filesystem::path& workdir) {
    // A handle can be reused: an earlier ended child is collected, then forgotten, so a failed
    // start leaves started() false.
    if (pid_ > 0 && !code_) reap(false);
    pid_ = -1;
    code_.reset();
    if (argv.empty() || argv[0].empty()) return false;

    // posix_spawn wants a null-terminated array of char pointers; the strings stay owned by argv
    // for the whole call.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // The folder change happens in the child before exec, so a missing folder makes the spawn
    // return nonzero and nothing starts.
    if (!workdir.empty() &&
        posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // Bare names are looked up in PATH, paths are used as they stand.
    const bool bare = argv[0].find('/') == std::string::npos;
    pid_t pid = -1;
    const int rc = bare ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                        : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    pid_ = pid;
    return true;
}

// Returns true once code_ holds a result and false only when a non-blocking poll finds the child
// still running; EINTR retries the same waitpid.
bool Process::reap(bool block) {
    if (pid_ <= 0) return false;
    if (code_) return true;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (r == pid_) break;
        if (r == 0) return false;
        if (errno == EINTR) continue;
        code_ = -1;  // not our child any more (reaped elsewhere)
        return true;
    }
    // Example: exit 3 gives 3, and a SIGTERM ending gives 128 + 15 = 143.
    if (WIFEXITED(status))
        code_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        code_ = 128 + WTERMSIG(status);
    else
        code_ = -1;
    return true;
}

// Because ending is detected by reaping, a running() call on an ended child also fills code_.
bool Process::running() { return pid_ > 0 && !reap(false); }

std::optional<int> Process::wait(const std::function<void()>& pump) {
    if (pid_ <= 0) return std::nullopt;
    // Without a pump the call blocks in waitpid; with one it polls, pumps and sleeps in turn until
    // the child ends.
    if (!pump) {
        reap(true);
        return code_;
    }
    while (!reap(false)) {
        pump();
        sleep_1ms();
    }
    return code_;
}

std::optional<int> Process::exit_code() {
    if (pid_ <= 0) return std::nullopt;
    reap(false);
    return code_;
}

bool Process::kill() {
    // Once a code is stored the pid has been reaped, so no signal is sent to it.
    if (pid_ <= 0 || code_) return false;
    return ::kill(pid_, SIGKILL) == 0;
}

}  // namespace vexa
