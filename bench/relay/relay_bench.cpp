// Whole-process relay benchmark: a user's program on a virtual COM port talks
// through `linkrelay run` to a panel stand-in's echo node, over Ethernet (UDP)
// and over USB, side by side with socat bridging a pty to a plain UDP echo in
// the same run. Also the virtual COM bus pair alone against a socat pty pair,
// and the CPU each carrier uses while its relays are live and idle.
//
//   build/release/bin/relay_bench [--round-trips N] [--mib N] [--window-kib N]
//                                 [--idle-s N] [--usb-poll-ms N] [--no-usb] [--no-pair]
// (bench/relay/run.sh builds and runs it). Loopback only; needs socat.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "probe.hpp"
#include "stage.hpp"
#include "vexa/clock.hpp"

namespace {

using relaybench::RoundTrips;
using relaybench::Spread;
using relaybench::Stage;
using relaybench::Transfer;

struct Options {
    unsigned round_trips = 2000;
    unsigned mib = 16;
    unsigned idle_s = 10;
    unsigned usb_poll_ms = 10;
    unsigned window_kib = 64;
    bool usb = true;
    bool pair = true;
};

// One path a user's bytes can take: its client port and what carries the bytes.
struct Path {
    std::string name;
    vexa::serial::Port* port = nullptr;
    std::vector<int> carriers;  // processes whose CPU counts as this path's
    Spread small, large;
    Transfer moved;
    std::optional<double> idle_pct;
};

const char* load_average()
{
    static char text[64];
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    std::snprintf(text, sizeof text, "%s %s %s", a.c_str(), b.c_str(), c.c_str());
    return text;
}

// Both sizes, the paths taking turns in batches, so that the machine's load
// falls on each alike.
void measure_round_trips(std::vector<Path*> paths, unsigned n)
{
    constexpr unsigned kBatch = 100;
    for (std::size_t size : {std::size_t{1}, std::size_t{64}}) {
        std::vector<RoundTrips> runs;
        for (Path* p : paths) runs.emplace_back(*p->port, size);
        for (auto& r : runs) r.run(20);  // warm up; not counted
        std::vector<RoundTrips> counted;
        for (Path* p : paths) counted.emplace_back(*p->port, size);
        for (unsigned done = 0; done < n; done += kBatch)
            for (auto& r : counted) r.run(std::min(kBatch, n - done));
        for (std::size_t i = 0; i < paths.size(); ++i) (size == 1 ? paths[i]->small : paths[i]->large) = counted[i].spread();
    }
}

void measure_transfers(std::vector<Path*> paths, unsigned mib, unsigned window_kib)
{
    for (Path* p : paths) p->moved = relaybench::transfer(*p->port, uint64_t{mib} << 20, std::size_t{window_kib} << 10);
}

// CPU of each path's carriers over the same `seconds` of no traffic.
void measure_idle(std::vector<Path*> paths, unsigned seconds)
{
    vexa::sleep_ms(1000);  // the last transfer's tail settles
    std::vector<double> before;
    for (Path* p : paths)
        for (int pid : p->carriers) before.push_back(relaybench::cpu_ns(pid));
    const auto t0 = std::chrono::steady_clock::now();
    vexa::sleep_ms(seconds * 1000);
    const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    std::size_t i = 0;
    for (Path* p : paths) {
        double used = 0;
        for (int pid : p->carriers) used += relaybench::cpu_ns(pid) - before[i++];
        p->idle_pct = 100.0 * used / wall;
    }
}

std::string us(double v) { return std::to_string(static_cast<long>(v + 0.5)); }

void print_table(const std::vector<const Path*>& rows, unsigned mib)
{
    std::printf("\n%-34s %9s %9s %9s %9s %12s %8s %9s\n", "path (round trips in us)", "1B p50", "1B p99", "64B p50",
                "64B p99", "MiB/s", "intact", "idle CPU");
    for (const Path* p : rows) {
        char idle[32] = "-";
        if (p->idle_pct) std::snprintf(idle, sizeof idle, "%.3f%%", *p->idle_pct);
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f", p->moved.mib_per_s());
        const bool intact = p->moved.intact();
        std::printf("%-34s %9s %9s %9s %9s %12s %8s %9s\n", p->name.c_str(), us(p->small.p50_us).c_str(),
                    us(p->small.p99_us).c_str(), us(p->large.p50_us).c_str(), us(p->large.p99_us).c_str(), rate,
                    intact ? "yes" : "NO", idle);
        if (p->small.lost || p->large.lost || !intact)
            std::printf("%-34s lost round trips %u + %u; %llu of %u MiB came back\n", "", p->small.lost,
                        p->large.lost, static_cast<unsigned long long>(p->moved.received), mib);
    }
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The goals for a relay path against its baseline.
void print_goals(const Path& ours, const Path& base)
{
    std::printf("  %s against %s: p50 <= baseline (1B %s, 64B %s), p99 <= 1 ms (1B %s, 64B %s), "
                "throughput >= baseline with no loss %s",
                ours.name.c_str(), base.name.c_str(), verdict(ours.small.p50_us <= base.small.p50_us),
                verdict(ours.large.p50_us <= base.large.p50_us), verdict(ours.small.p99_us <= 1000),
                verdict(ours.large.p99_us <= 1000),
                verdict(ours.moved.intact() && ours.moved.mib_per_s() >= base.moved.mib_per_s()));
    if (ours.idle_pct) std::printf(", idle <= 0.1%% %s", verdict(*ours.idle_pct <= 0.1));
    std::printf("\n");
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](unsigned& out) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || v == 0 || v > 1000000) return false;
            out = static_cast<unsigned>(v);
            return true;
        };
        if (a == "--round-trips" ? number(o.round_trips)
            : a == "--mib"       ? number(o.mib)
            : a == "--idle-s"    ? number(o.idle_s)
            : a == "--usb-poll-ms" ? number(o.usb_poll_ms)
            : a == "--window-kib"  ? number(o.window_kib)
                                   : false)
            continue;
        if (a == "--no-usb" || a == "--no-pair") {
            (a == "--no-usb" ? o.usb : o.pair) = false;
            continue;
        }
        std::fprintf(a == "--help" ? stdout : stderr,
                     "usage: relay_bench [--round-trips N] [--mib N] [--window-kib N] [--idle-s N]\n"
                     "                   [--usb-poll-ms N] [--no-usb] [--no-pair]\n"
                     "Round trips of 1 and 64 bytes (default 2000 each), an N MiB echo transfer (16)\n"
                     "with at most N KiB on the way (64), and the idle CPU over N s (10): LinkRelay\n"
                     "over Ethernet and USB (the panel polling every N ms, 10) beside socat to a UDP\n"
                     "echo, and the virtual COM bus pair beside a socat pty pair. Loopback only;\n"
                     "needs socat.\n");
        return false;
    }
    return true;
}

int fail(const Stage& stage)
{
    std::fprintf(stderr, "relay_bench: %s\n", stage.error().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!parse(argc, argv, opt)) return argc > 1 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    const auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::printf("relay_bench: %u round trips per size, %u MiB, %u s idle; %ld CPUs, load %s\n", opt.round_trips,
                opt.mib, opt.idle_s, sysconf(_SC_NPROCESSORS_ONLN), load_average());
    std::fflush(stdout);

    Stage stage(bin);
    if (!stage.error().empty() || !stage.install_ports(3)) return fail(stage);
    // Loopback addresses of our own: other runs and tests use theirs.
    const uint32_t net = 0x7F580000u | (20u + static_cast<uint32_t>(getpid()) % 200u) << 8;
    const uint32_t panel = net | 2u;

    // The bus pair alone: COM5 -> COM6 (an echo) and back, against a socat pty pair.
    Path bus_pair{"vcpbus pair (COM5-COM6)", nullptr, {stage.bus_pid()}, {}, {}, {}, {}};
    Path socat_pair{"socat pty pair (baseline)", nullptr, {}, {}, {}, {}, {}};
    if (opt.pair) {
        if (!stage.start_socat_pair(21, 22)) return fail(stage);
        auto bus_near = Stage::open_port(5);
        auto bus_far = Stage::open_port(6);
        auto socat_near = Stage::open_port(21);
        auto socat_far = Stage::open_port(22);
        bus_pair.port = bus_near.get();
        socat_pair.port = socat_near.get();
        if (!bus_near || !bus_far || !socat_near || !socat_far) {
            std::fprintf(stderr, "relay_bench: a port of the pairs did not open\n");
            return 1;
        }
        vexa::sleep_ms(200);  // the bus sees both opens
        relaybench::PortEcho e1(*bus_far), e2(*socat_far);
        std::printf("pairs: round trips...\n");
        std::fflush(stdout);
        measure_round_trips({&bus_pair, &socat_pair}, opt.round_trips);
        std::printf("pairs: transfers...\n");
        std::fflush(stdout);
        measure_transfers({&bus_pair, &socat_pair}, opt.mib, opt.window_kib);
    }

    relaybench::UdpEcho echo;
    if (!echo.start(net | 3u)) {
        std::fprintf(stderr, "relay_bench: cannot bind the UDP echo\n");
        return 1;
    }
    if (!stage.start_socat_udp(11, echo.endpoint())) return fail(stage);
    // Open for the whole run: socat ends when its pty is closed.
    const auto socat_port = Stage::open_port(11);

    std::vector<Path> phases;
    for (bool usb : {false, true}) {
        if (usb && !opt.usb) break;
        const char* kind = usb ? "USB" : "Ethernet";
        if (!stage.start_panel(panel, usb, usb ? opt.usb_poll_ms : 1000)) return fail(stage);
        const std::vector<relaybench::Row> rows = {{0, usb, usb ? 0 : panel, 1, 1}, {1, usb, usb ? 0 : panel, 1, 2}};
        if (!stage.start_relay(rows)) return fail(stage);
        auto first = Stage::open_port(1);
        auto second = Stage::open_port(3);  // the other relay, live and idle
        Path ours{std::string("LinkRelay ") + kind + (usb ? " (poll " + std::to_string(opt.usb_poll_ms) + " ms)" : ""),
                  first.get(), {stage.relay_pid()}, {}, {}, {}, {}};
        Path base{"socat pty-UDP echo (baseline)", socat_port.get(), {stage.socat_udp_pid()}, {}, {}, {}, {}};
        if (!first || !second || !socat_port) {
            std::fprintf(stderr, "relay_bench: a user-side port did not open\n");
            return 1;
        }
        std::printf("%s: round trips...\n", kind);
        std::fflush(stdout);
        measure_round_trips({&ours, &base}, opt.round_trips);
        std::printf("%s: transfers...\n", kind);
        std::fflush(stdout);
        measure_transfers({&ours, &base}, opt.mib, opt.window_kib);
        std::printf("%s: idle CPU over %u s...\n", kind, opt.idle_s);
        std::fflush(stdout);
        measure_idle({&ours, &base}, opt.idle_s);
        first.reset();
        second.reset();
        stage.stop_relay();
        phases.push_back(std::move(ours));
        phases.push_back(std::move(base));
    }

    std::vector<const Path*> rows;
    for (const auto& p : phases) rows.push_back(&p);
    if (opt.pair) {
        rows.push_back(&bus_pair);
        rows.push_back(&socat_pair);
    }
    print_table(rows, opt.mib);
    std::printf("\nGoals:\n");
    for (std::size_t i = 0; i + 1 < phases.size(); i += 2) print_goals(phases[i], phases[i + 1]);
    if (opt.pair)
        std::printf("  %s against %s: p50 (1B %s, 64B %s)\n", bus_pair.name.c_str(), socat_pair.name.c_str(),
                    verdict(bus_pair.small.p50_us <= socat_pair.small.p50_us),
                    verdict(bus_pair.large.p50_us <= socat_pair.large.p50_us));
    std::printf("load at the end: %s\n", load_average());
    return 0;
}
