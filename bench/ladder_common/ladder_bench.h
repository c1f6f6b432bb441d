// What the dump and load benchmarks share: where the programs are, the
// baseline client that sends one frame after another straight to the
// controller stand-in, and the program's entry point.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include <benchmark/benchmark.h>

#include "plcsim_process.h"

namespace ladderbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// plcsim's controller image of `scale`, made at `image`.
inline bool make_image(const fs::path& image, unsigned scale)
{
    const std::string cmd = (bin_dir() / "plcsim").string() + " --make-image " + image.string() + " --scale " +
                            std::to_string(scale) + " >/dev/null";
    return std::system(cmd.c_str()) == 0;
}

inline bool send_all(int fd, const uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// With `spin`, looks for the reply a while before sleeping on it, as
// panelhost's link does, so that the baseline does not pay a wake-up the
// runtime does not pay.
inline bool recv_all(int fd, uint8_t* p, std::size_t n, bool spin)
{
    int spins = spin ? 0 : 20000;
    while (n > 0) {
        const bool spinning = spins < 20000;
        const ssize_t r = ::recv(fd, p, n, spinning ? MSG_DONTWAIT : 0);
        if (r < 0 && spinning && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ++spins;
            continue;
        }
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The baseline: `frame` sent `count` times an iteration over one loopback
// connection to `plc`, each reply awaited; with `refusals`, a reply with its
// error bit set ends the run with `failure`.
inline void SendOneAfterAnother(benchmark::State& state, const plcsim::PlcProcess& plc,
                                std::span<const uint8_t> frame, uint64_t count, bool spin, bool refusals,
                                const char* failure)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(plc.port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        state.SkipWithError("cannot connect");
        return;
    }
    uint8_t reply[2 + 2048];
    for (auto _ : state) {
        for (uint64_t i = 0; i < count; ++i) {
            bool ok = send_all(fd, frame.data(), frame.size()) && recv_all(fd, reply, 2, spin);
            const auto len = static_cast<std::size_t>(reply[0] | reply[1] << 8);
            ok = ok && len <= 2048 && recv_all(fd, reply + 2, len, spin) && !(refusals && (reply[2] & 0x80) != 0);
            if (!ok) {
                state.SkipWithError(failure);
                break;
            }
        }
    }
    ::close(fd);
    const double sent = static_cast<double>(count) * static_cast<double>(state.iterations());
    state.counters["requests"] = static_cast<double>(count);
    state.counters["requests_per_s"] = benchmark::Counter(sent, benchmark::Counter::kIsRate);
}

// Registers the baseline and the run through panelhost (as `name`) at both
// scales, in a work folder made from `tmpl` that `work` names while they run.
inline int Main(int argc, char** argv, std::string tmpl, fs::path& work, const char* name,
                void (*through)(benchmark::State&), void (*alone)(benchmark::State&))
{
    if (!mkdtemp(tmpl.data())) return 1;
    work = tmpl;
    for (int scale : {20, 50}) {
        benchmark::RegisterBenchmark("StandInAlone", alone)->Arg(scale)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(name, through)->Arg(scale)->Unit(benchmark::kMillisecond)->UseManualTime()
            ->Iterations(3);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}

}  // namespace ladderbench
