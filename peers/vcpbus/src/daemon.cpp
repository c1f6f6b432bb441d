#include "daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bus.hpp"
#include "layout.hpp"
#include "pty.hpp"
#include "vexa/bus_attach.hpp"
#include "vexa/format.hpp"
#include "vexa/machine_root.hpp"
#include "vexa/net/event_loop.hpp"
#include "vexa/net/socket.hpp"
#include "vexa/registry.hpp"
#include "vexa/serial.hpp"
#include "vexa/unique_fd.hpp"

namespace vcpbus {
namespace fs = std::filesystem;

namespace {

struct Paths {
    fs::path dev, lock, pid, sock;
};

Paths paths()
{
    const auto root = vexa::machine_root();
    return {root / "dev", root / "run" / "vcpbus.lock", root / "run" / "vcpbus.pid", vexa::serial::bus_socket()};
}

bool lock_held(const Paths& p)
{
    vexa::UniqueFd f(::open(p.lock.c_str(), O_RDWR | O_CLOEXEC));
    if (!f.valid()) return false;
    return flock(f.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// True once `fd` holds the bus lock; false while a bus holds it. A status or stop
// probe holds it shared for a moment, which is no bus: wait for that to pass.
bool take_bus_lock(int fd)
{
    for (int i = 0; i < 1000; ++i) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (flock(fd, LOCK_SH | LOCK_NB) != 0) return false;
        flock(fd, LOCK_UN);
        usleep(1000);
    }
    return false;
}

// Sends one command to the daemon; nothing when it does not answer.
std::optional<std::string> ask(const char* command)
{
    vexa::UniqueFd s = vexa::serial::connect_bus(5000);
    if (!s.valid()) return std::nullopt;
    vexa::write_all(s.get(), std::string(command) + "\n");
    shutdown(s.get(), SHUT_WR);
    std::string answer;
    vexa::read_all(s.get(), answer);
    return answer;
}

class Daemon {
public:
    Daemon(Paths p, unsigned pairs, uint32_t arrival_ms) : paths_(std::move(p)), pairs_(pairs), arrival_ms_(arrival_ms) {}

    bool set_up(std::string& error)
    {
        auto reg = vexa::reg::open_machine_registry();
        std::vector<PortPlan> plans;
        auto taken = [&](unsigned n) {
            const auto link = paths_.dev / vexa::format("COM%u", n);
            std::error_code ec;
            return fs::symlink_status(link, ec).type() != fs::file_type::not_found && !is_pty_link(link);
        };
        if (!prepare_ports(*reg, pairs_, taken, plans, error, arrival_ms_ > 0 ? &arriving_ : nullptr)) return false;
        if (!bus_.bring_up(plans, error)) return false;
        // Port devices are opened only while this is held: taken once the links are ours.
        // No other bus competes for it (we hold the bus lock), only clients probing it for
        // a moment: wait for them.
        ports_lock_ = vexa::UniqueFd(::open(vexa::serial::bus_ports_lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!ports_lock_.valid() || flock(ports_lock_.get(), LOCK_EX) != 0) {
            error = "cannot lock " + vexa::serial::bus_ports_lock().string() + ": " + std::strerror(errno);
            return false;
        }

        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        signal(SIGPIPE, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        signals_ = vexa::UniqueFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));

        // We hold the lock: a socket file there was left by a daemon that was killed.
        listener_ = vexa::net::Socket::listen_local(paths_.sock.string(), 8, /*owner_only=*/true);
        if (!listener_.valid() || !signals_.valid()) {
            error = "cannot listen on " + paths_.sock.string() + ": " + std::strerror(errno);
            return false;
        }
        std::ofstream(paths_.pid) << getpid() << "\n";
        if (!loop_.valid()) {
            error = std::string("cannot wait on the ports: ") + std::strerror(errno);
            return false;
        }
        loop_.watch(signals_.get(), vexa::net::readable, [this](unsigned) { stop_ = true; });
        loop_.watch(listener_.handle(), vexa::net::readable, [this](unsigned) {
            serve();
            loop_.arm(listener_.handle(), vexa::net::readable);
        });
        if (!arriving_.empty()) loop_.start_timer(arrival_ms_, [this] { announce_next_port(); });
        bus_.start(loop_);
        return true;
    }

    void run()
    {
        while (!stop_) {
            if (loop_.dispatch(-1) < 0) break;
            if (!stop_) bus_.refresh();
        }
    }

    void tear_down()
    {
        ports_lock_.reset();
        bus_.tear_down();
        ::unlink(paths_.sock.c_str());
        ::unlink(paths_.pid.c_str());
    }

    std::string status() const { return vexa::format("vcpbus: running, pid %d, %u pairs\n", getpid(), pairs_) + bus_.status(); }

private:
    // One more port enters the registry, as the platform installs it.
    void announce_next_port()
    {
        if (next_arrival_ < arriving_.size()) {
            auto reg = vexa::reg::open_machine_registry();
            reg->import_text(arriving_[next_arrival_++]);
        }
        if (next_arrival_ < arriving_.size()) loop_.start_timer(arrival_ms_, [this] { announce_next_port(); });
    }

    void serve()
    {
        vexa::UniqueFd c(accept4(listener_.handle(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c.valid()) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(c.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != geteuid() && cred.uid != 0))
            return;
        timeval tv{1, 0};
        setsockopt(c.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[64];
        std::string line;
        while (line.find('\n') == std::string::npos && line.size() < 64) {
            const ssize_t n = ::read(c.get(), buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        line = line.substr(0, line.find('\n'));
        if (line == "status") {
            vexa::write_all(c.get(), status());
        } else if (line == "stop") {
            vexa::write_all(c.get(), "vcpbus: stopping\n");
            stop_ = true;
        } else if (unsigned com = vexa::serial::attach_request_port(line)) {
            bus_.attach(com, std::move(c), cred.pid);
        } else {
            vexa::write_all(c.get(), "vcpbus: unknown command\n");
        }
    }

    Paths paths_;
    unsigned pairs_;
    uint32_t arrival_ms_;
    std::vector<std::string> arriving_;  // new ports not yet in the registry
    std::size_t next_arrival_ = 0;
    vexa::net::EventLoop loop_;  // outlives the bus's handles
    Bus bus_{paths_.dev};
    vexa::UniqueFd ports_lock_;
    vexa::UniqueFd signals_;
    vexa::net::Socket listener_;
    bool stop_ = false;
};

// VEXA_VCPBUS_ARRIVAL_MS: new ports enter the registry one at a time, this far
// apart, once the bus is up, as the platform's new-hardware wizard installs one
// port after another. Unset, 0 or not a number: all at once, before the bus is up.
uint32_t arrival_pace_ms()
{
    const char* v = std::getenv("VEXA_VCPBUS_ARRIVAL_MS");
    if (v == nullptr || *v == '\0') return 0;
    char* end = nullptr;
    const unsigned long ms = std::strtoul(v, &end, 10);
    return (*end != '\0' || ms > 600000) ? 0 : static_cast<uint32_t>(ms);
}

// Runs the daemon in this process; `ready` (when valid) gets "ok" and the
// port list, or the reason it could not start.
int serve_bus(const Paths& p, unsigned pairs, int ready)
{
    Daemon d(p, pairs, arrival_pace_ms());
    std::string error;
    if (!d.set_up(error)) {
        d.tear_down();
        if (ready >= 0) vexa::write_all(ready, "error: " + error + "\n");
        else std::fprintf(stderr, "vcpbus: %s\n", error.c_str());
        return kExitFailed;
    }
    if (ready >= 0) {
        vexa::write_all(ready, "ok\n" + d.status());
        ::close(ready);
    } else {
        std::fputs(d.status().c_str(), stdout);
        std::fflush(stdout);
    }
    d.run();
    d.tear_down();
    return kExitOk;
}

}  // namespace

int start_bus(std::optional<unsigned> pairs, bool foreground)
{
    const Paths p = paths();
    vexa::UniqueFd lock(::open(p.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.valid()) {
        std::fprintf(stderr, "vcpbus: cannot open %s: %s\n", p.lock.c_str(), std::strerror(errno));
        return kExitFailed;
    }
    if (!take_bus_lock(lock.get())) {
        std::printf("vcpbus: already running\n");
        return kExitOk;
    }
    unsigned n = 0;
    if (pairs) {
        n = *pairs;
    } else {
        auto reg = vexa::reg::open_machine_registry();
        n = default_pair_count(*reg);
    }
    if (foreground) return serve_bus(p, n, -1);

    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "vcpbus: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "vcpbus: cannot start: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    if (child == 0) {
        ::close(pipefd[0]);
        setsid();
        if (fork() != 0) _exit(0);  // the daemon is nobody's child and has no terminal
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        if (chdir("/") != 0) _exit(kExitFailed);
        _exit(serve_bus(p, n, pipefd[1]));  // keeps the inherited lock
    }
    ::close(pipefd[1]);
    lock.reset();  // the daemon holds it now
    waitpid(child, nullptr, 0);
    std::string answer;
    vexa::read_all(pipefd[0], answer);
    ::close(pipefd[0]);
    if (answer.rfind("ok\n", 0) == 0) {
        std::fputs(answer.c_str() + 3, stdout);
        return kExitOk;
    }
    std::fprintf(stderr, "vcpbus: %s", answer.empty() ? "the daemon ended before it was ready\n"
                                                        : answer.substr(answer.rfind("error: ", 0) == 0 ? 7 : 0).c_str());
    return kExitFailed;
}

int stop_bus()
{
    const Paths p = paths();
    if (!lock_held(p)) {
        std::printf("vcpbus: not running\n");
        return kExitOk;
    }
    if (!ask("stop")) {
        // Not answering: the pid file was written by the lock's holder.
        pid_t pid = 0;
        std::ifstream(p.pid) >> pid;
        if (pid > 1 && lock_held(p)) kill(pid, SIGTERM);
    }
    for (int i = 0; i < 1000 && lock_held(p); ++i) usleep(10000);
    if (lock_held(p)) {
        std::fprintf(stderr, "vcpbus: the daemon did not stop\n");
        return kExitFailed;
    }
    std::printf("vcpbus: stopped\n");
    return kExitOk;
}

int bus_status()
{
    const Paths p = paths();
    if (!lock_held(p)) {
        std::printf("vcpbus: not running\n");
        return kExitNotRunning;
    }
    const auto answer = ask("status");
    if (!answer || answer->empty()) {
        std::fprintf(stderr, "vcpbus: running but not answering\n");
        return kExitFailed;
    }
    std::fputs(answer->c_str(), stdout);
    std::fputs("line settings a pty holds: any speed, 8 data bits, no parity, 1 or 2 stop bits, no modem lines;\n"
               "parity or 6 and 7 data bits give the application EINVAL (see vcpbus --help)\n",
               stdout);
    return kExitOk;
}

}  // namespace vcpbus
