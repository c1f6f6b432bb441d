// Runs portkit-setup as the setup program's stand-in: output into files,
// environment as the test sets it, Ctrl-C when the progress says so.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vexa/clock.hpp"

extern char** environ;

namespace portkit::test {

struct Outcome {
    int exit = -1;
    std::string out, err;
    // The last line of stdout: the export's result.
    std::string result() const
    {
        std::string s = out;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        const std::size_t nl = s.rfind('\n');
        return nl == std::string::npos ? s : s.substr(nl + 1);
    }
};

inline std::string slurp(const std::filesystem::path& p)
{
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs `program args...` with stdout and stderr into `folder`. With `interrupt_at`,
// sends SIGINT once stderr shows that text (within 60 s).
inline Outcome run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& folder, const std::optional<std::string>& interrupt_at = {})
{
    const auto out = folder / "stdout.txt", err = folder / "stderr.txt";
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    Outcome o;
    const int rc = posix_spawn(&pid, cargs[0], &fa, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return o;
    bool sent = !interrupt_at.has_value();
    const uint32_t start = vexa::tick_ms();
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, sent ? 0 : WNOHANG) == pid) break;
        if (!sent && (slurp(err).find(*interrupt_at) != std::string::npos ||
                      vexa::ticks_elapsed(start, vexa::tick_ms(), 60000))) {
            kill(pid, SIGINT);
            sent = true;
        }
        vexa::sleep_ms(5);
    }
    o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
}

}  // namespace portkit::test
