// Throughput and round-trip latency of a byte stream through a pair of
// virtual COM ports: the bus stand-in's pair and, for comparison, a socat pty
// pair, both opened the same way through the serial port service. Then the
// CPU the bus daemon (and socat) use while nothing moves.
//
// Runs in a private machine root; needs socat on PATH for the comparison.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "vexa/machine_root.hpp"
#include "vexa/serial.hpp"

namespace fs = std::filesystem;
namespace vs = vexa::serial;
using Clock = std::chrono::steady_clock;

// Passed to posix_spawnp so socat inherits VEXA_ROOT along with the rest of the environment.
extern char** environ;

namespace {

// vcpbus and vreg are run from the directory of this executable.
fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Goes through the shell. Any nonzero result, whether a failed command or a shell that could not
// run, counts as failure to callers that check.
int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// CPU time of a process in ns (scheduler statistics, else clock ticks).
double cpu_ns(pid_t pid)
{
    // Reads the pid-level schedstat, unlike the per-thread sum in the stage's `cpu_ns`. It falls
    // back to the utime and stime ticks from stat.
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    if (sched >> ns) return ns;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(stat, all);
    // The parse starts after the last ')' because the command name may contain spaces.
    const auto rest = all.substr(all.rfind(')') + 2);
    std::istringstream in(rest);
    std::string f;
    long ticks = 0;
    for (int i = 3; i <= 15 && in >> f; ++i)
        if (i == 14 || i == 15) ticks += std::stol(f);
    return double(ticks) * 1e9 / double(sysconf(_SC_CLK_TCK));
}

// Interval and multiplier at kMaxDword with a constant of 1 make a read return what is buffered or
// wait up to 1 ms for the first byte. Writes get 1 ms per byte plus 1 s.
vs::Timeouts relay_timeouts()
{
    vs::Timeouts t;
    t.read_interval = vs::kMaxDword;
    t.read_total_multiplier = vs::kMaxDword;
    t.read_total_constant = 1;
    t.write_total_multiplier = 1;
    t.write_total_constant = 1000;
    return t;
}

// Unlike `Stage::open_port`, settings failures are ignored and the port is still returned. Opening
// is retried for about 5 s.
std::unique_ptr<vs::Port> open_port(unsigned n)
{
    for (int i = 0; i < 500; ++i) {
        if (auto p = vs::system_ports().open(n)) {
            vs::LineSettings s;
            s.baud_rate = 115200;
            p->set_settings(s);
            p->set_timeouts(relay_timeouts());
            p->purge();
            return p;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

struct Pair {
    std::string name;
    pid_t server = 0;  // the process that carries the bytes
    unsigned port_a = 0;  // COM<port_a> and COM<port_a + 1>
    // `a` is COM<port_a> and `b` is COM<port_a + 1>.
    std::unique_ptr<vs::Port> a, b;
};

// Globals so that the benchmarks registered in main and the cleanup at its end share the same
// pairs.
Pair g_bus, g_socat;

// Starts one pair, points each device entry's TargetPortName at the other, and restarts so the
// daemon picks them up. The vreg results are not checked.
bool set_up_bus()
{
    if (run(bin_dir().string() + "/vcpbus start --pairs 1 >/dev/null") != 0) return false;
    run(bin_dir().string() +
        "/vreg set 'SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0503\\0\\Device Parameters' TargetPortName REG_SZ COM2 >/dev/null");
    run(bin_dir().string() +
        "/vreg set 'SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0504\\0\\Device Parameters' TargetPortName REG_SZ COM1 >/dev/null");
    if (run(bin_dir().string() + "/vcpbus restart >/dev/null") != 0) return false;
    // The daemon's pid is the process whose CPU the benchmarks measure.
    std::ifstream(vexa::machine_root() / "run" / "vcpbus.pid") >> g_bus.server;
    g_bus.name = "vcpbus";
    g_bus.port_a = 1;
    g_bus.a = open_port(1);
    g_bus.b = open_port(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the daemon sees both opens
    return g_bus.a && g_bus.b;
}

bool set_up_socat()
{
    const auto dev = vexa::machine_root() / "dev";
    // COM11 and COM12 are kept apart from the bus's COM1 and COM2 in the same dev directory.
    const std::string l1 = "pty,raw,echo=0,wait-slave,link=" + (dev / "COM11").string();
    const std::string l2 = "pty,raw,echo=0,wait-slave,link=" + (dev / "COM12").string();
    std::vector<std::string> args = {"socat", "-b65536", l1, l2};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    // Searches PATH for socat. The pid is kept for CPU readings and for the SIGTERM at exit.
    if (posix_spawnp(&g_socat.server, "socat", nullptr, nullptr, argv.data(), environ) != 0) return false;
    g_socat.name = "socat";
    g_socat.port_a = 11;
    // COM11 is opened first, because socat creates the second pty only after a client has opened
    // the first.
    g_socat.a = open_port(11);
    g_socat.b = open_port(12);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return g_socat.a && g_socat.b;
}

void write_all(vs::Port& p, const std::byte* data, std::size_t n)
{
    std::size_t off = 0;
    while (off < n) {
        std::size_t put = 0;
        // Loops over partial writes. A failed write stops silently, and the reader's shortfall
        // then reveals it.
        if (!p.write({data + off, n - off}, put)) return;
        off += put;
    }
}

std::size_t read_exactly(vs::Port& p, std::byte* buf, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        std::size_t k = 0;
        // Returns the count so far when a read fails. A read that returns 0 bytes is not a failure
        // and simply loops.
        if (!p.read({buf + got, n - got}, k)) break;
        got += k;
    }
    return got;
}

// One direction, a writer thread and this reader: bytes per second.
void BM_Throughput(benchmark::State& state, Pair* pair)
{
    if (!pair->a || !pair->b) {
        state.SkipWithError("pair not available");
        return;
    }
    // One MiB per iteration makes the CPU counter a per-MiB figure.
    const std::size_t chunk = 1 << 20;
    std::vector<std::byte> out(chunk), in(chunk);
    // Byte i is (31 * i) mod 256, so 9 gives 23. Loss or reordering then shows up in the
    // comparison.
    for (std::size_t i = 0; i < chunk; ++i) out[i] = std::byte(i * 31);
    const double cpu0 = cpu_ns(pair->server);
    for (auto _ : state) {
        // The writer runs on its own thread so reading from `b` proceeds while `a` is still being
        // written. Otherwise all 1 MiB would have to sit buffered in the carrier.
        std::thread writer([&] { write_all(*pair->a, out.data(), chunk); });
        const std::size_t got = read_exactly(*pair->b, in.data(), chunk);
        writer.join();
        if (got != chunk || in != out) {
            state.SkipWithError("bytes lost or changed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk));
    // What the carrying process spends per MiB moved.
    state.counters["carrier_cpu_ms_per_MiB"] = (cpu_ns(pair->server) - cpu0) / 1e6 / double(state.iterations());
}

// A message out and its echo back: time per round trip.
void BM_RoundTrip(benchmark::State& state, Pair* pair)
{
    if (!pair->a || !pair->b) {
        state.SkipWithError("pair not available");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    std::atomic<bool> stop{false};
    // Echoes from `b` whatever arrives. With the 1 ms read timeout, it checks `stop` often.
    std::thread echo([&] {
        std::byte buf[8192];
        while (!stop) {
            std::size_t n = 0;
            if (!pair->b->read(buf, n)) return;
            if (n) write_all(*pair->b, buf, n);
        }
    });
    std::vector<std::byte> msg(size, std::byte{0x5A}), back(size);
    for (auto _ : state) {
        write_all(*pair->a, msg.data(), size);
        if (read_exactly(*pair->a, back.data(), size) != size) {
            state.SkipWithError("echo lost");
            break;
        }
    }
    // Without this flag the echo thread would never leave its loop, and the join would hang.
    stop = true;
    echo.join();
}

// CPU of the carrying process while nothing moves, with `clients` of the
// pair's two ports open (a closed one has hung up). Reopens the pair after.
void BM_IdleCpu(benchmark::State& state, Pair* pair, int clients)
{
    if (pair->server <= 0 || !pair->a || !pair->b) {
        state.SkipWithError("pair not available");
        return;
    }
    // Two clients keep both ports open, one closes `b`, and zero closes both. The 200 ms pause
    // keeps the carrier's reaction to the closes out of the measurement.
    if (clients < 2) pair->b.reset();
    if (clients < 1) pair->a.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double used = 0;
    double wall = 0;
    for (auto _ : state) {
        const double c0 = cpu_ns(pair->server);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        wall += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        used += cpu_ns(pair->server) - c0;
    }
    state.counters["cpu_ms"] = used / 1e6;
    // For example, 30e6 ns of CPU over 3e9 ns of wall time gives 1%.
    state.counters["cpu_pct"] = wall > 0 ? 100.0 * used / wall : 0;
    // Reopens whatever was closed so benchmarks registered later find the pair whole.
    if (!pair->a) pair->a = open_port(pair->port_a);
    if (!pair->b) pair->b = open_port(pair->port_a + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the carrier sees the opens
}

}  // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/vexa-vcom-bench-XXXXXX";
    // The private root and VEXA_ROOT are set before any setup, so vcpbus, vreg and
    // `machine_root()` all use it.
    if (!mkdtemp(tmpl)) return 1;
    setenv("VEXA_ROOT", tmpl, 1);
    const bool bus = set_up_bus();
    const bool socat = set_up_socat();
    // A pair that failed is still registered, and its benchmarks skip with an error.
    if (!bus) std::fprintf(stderr, "vcom_bench: the bus pair did not come up\n");
    if (!socat) std::fprintf(stderr, "vcom_bench: the socat pair did not come up (is socat installed?)\n");

    // Names look like "Throughput/vcpbus". The library appends the Arg, giving for example
    // "RoundTrip/socat/64".
    for (Pair* p : {&g_bus, &g_socat}) {
        benchmark::RegisterBenchmark(("Throughput/" + p->name).c_str(), BM_Throughput, p)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("RoundTrip/" + p->name).c_str(), BM_RoundTrip, p)
            ->Arg(1)
            ->Arg(64)
            ->Arg(4096)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    // socat ends when a side closes: only the bus is measured with closed sides.
    for (int clients : {2, 1, 0})
        for (Pair* p : {&g_bus, &g_socat}) {
            if (p == &g_socat && clients < 2) continue;
            benchmark::RegisterBenchmark(("IdleCpu/" + p->name + "/clients:" + std::to_string(clients)).c_str(),
                                         BM_IdleCpu, p, clients)
                ->Iterations(1)
                ->Unit(benchmark::kSecond)
                ->UseRealTime();
        }

    // Called after registration so command-line filters apply to every benchmark.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Ports are closed before the bus is stopped and socat is terminated and reaped. Only then is
    // the root removed.
    g_bus.a.reset();
    g_bus.b.reset();
    g_socat.a.reset();
    g_socat.b.reset();
    run(bin_dir().string() + "/vcpbus stop >/dev/null");
    if (g_socat.server > 0) {
        kill(g_socat.server, SIGTERM);
        waitpid(g_socat.server, nullptr, 0);
    }
    fs::remove_all(tmpl);
    return 0;
}
