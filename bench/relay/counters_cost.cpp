#include "counters_cost.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "measure.hpp"
#include "stage.hpp"

namespace relaybench {
namespace {

struct Build {
    const char* name;
    const char* program;
};
constexpr Build kBuilds[] = {{"counters on", "linkrelay"}, {"counters off", "linkrelay-uncounted"}};

// One turn of one build: what the user's program saw and what linkrelay spent.
struct Turn {
    double relay_us = 0;   // linkrelay's CPU per round trip
    double path_us = 0;    // linkrelay and the bus
    double relay_ms = 0;   // linkrelay's CPU per MiB moved
    double p50_1 = 0, p99_1 = 0, p50_64 = 0, p99_64 = 0;
    double mib_s = 0;
    bool clean = true;  // nothing lost, the transfer intact
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Turn median_of(const std::vector<Turn>& turns)
{
    auto of = [&](double Turn::*field) {
        std::vector<double> v;
        for (const Turn& t : turns) v.push_back(t.*field);
        return median(v);
    };
    Turn m;
    for (double Turn::*f : {&Turn::relay_us, &Turn::path_us, &Turn::relay_ms, &Turn::p50_1, &Turn::p99_1,
                            &Turn::p50_64, &Turn::p99_64, &Turn::mib_s})
        m.*f = of(f);
    m.clean = std::all_of(turns.begin(), turns.end(), [](const Turn& t) { return t.clean; });
    return m;
}

void print_turn(const char* name, const Turn& t)
{
    std::printf("  %-14s %8.2f %8.2f %8.2f %7.0f %7.0f %7.0f %7.0f %8.1f %s\n", name, t.relay_us, t.path_us, t.relay_ms,
                t.p50_1, t.p99_1, t.p50_64, t.p99_64, t.mib_s, t.clean ? "" : "LOSS");
}

bool run_turn(Stage& stage, uint32_t panel, const Build& build, const CostOptions& o, Turn& turn)
{
    // Two relays as in the main bench: one carries the traffic, the other is live and quiet.
    if (!stage.start_relay({{0, false, panel, 1, 1}, {1, false, panel, 1, 2}}, {.program = build.program, .trace = {}})) return false;
    auto first = Stage::open_port(1);
    auto second = Stage::open_port(3);
    if (!first || !second) return false;
    Path p{build.name, first.get(), {{"linkrelay", stage.relay_pid()}, {"vcpbus", stage.bus_pid()}}, 0};
    measure_round_trips({&p}, o.round_trips);
    measure_transfers({&p}, o.mib, o.window_kib);
    p.port = nullptr;
    first.reset();
    second.reset();
    stage.stop_relay();
    turn.relay_us = p.parts[0].us_per_trip;
    turn.path_us = p.cpu_us_per_trip();
    turn.relay_ms = p.parts[0].ms_per_mib;
    turn.p50_1 = p.small.p50_us;
    turn.p99_1 = p.small.p99_us;
    turn.p50_64 = p.large.p50_us;
    turn.p99_64 = p.large.p99_us;
    turn.mib_s = p.moved.mib_per_s();
    turn.clean = p.small.lost == 0 && p.large.lost == 0 && p.moved.intact();
    return true;
}

// What counting adds to `field`, in percent, with one standard error: each round ran
// the two builds next to each other, under much the same load, so the median of the
// rounds' ratios holds up where the machine's load drifts; the error comes from their
// median absolute deviation (sigma ~ 1.4826 MAD; a median's ~ 1.25 sigma / sqrt(n)).
struct Added {
    double pct = 0;
    double noise = 0;
};
Added added(const std::vector<Turn> (&turns)[2], double Turn::*field)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(turns[0].size(), turns[1].size()); ++i)
        if (turns[1][i].*field > 0) ratios.push_back(100.0 * (turns[0][i].*field / turns[1][i].*field - 1));
    const double m = median(ratios);
    for (double& x : ratios) x = std::abs(x - m);
    const double n = static_cast<double>(std::max<std::size_t>(ratios.size(), 1));
    return {m, 1.25 * 1.4826 * median(ratios) / std::sqrt(n)};
}

// Met, missed beyond two standard errors, or too close to tell on this machine now.
const char* verdict(double pct, double noise)
{
    if (pct <= 2.0) return "met";
    return pct - 2 * noise > 2.0 ? "MISSED" : "not resolved, within the noise";
}

}  // namespace

bool measure_counters_cost(Stage& stage, uint32_t panel, const CostOptions& o)
{
    const auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    if (!std::filesystem::exists(bin / kBuilds[1].program)) {
        std::fprintf(stderr, "relay_bench: %s is not built beside relay_bench (bench/relay/run.sh builds it)\n",
                     kBuilds[1].program);
        return false;
    }
    if (!stage.start_panel(panel, false, 1000)) return false;
    std::vector<Turn> turns[2];
    std::printf("counters: %u turns of each build, %u round trips per size, %u MiB in %u KiB windows, Ethernet\n",
                o.rounds, o.round_trips, o.mib, o.window_kib);
    std::printf("  %-14s %8s %8s %8s %7s %7s %7s %7s %8s\n", "turn", "LR us/rt", "+bus", "LR ms/MB", "1B p50",
                "1B p99", "64B p50", "64B p99", "MiB/s");
    for (unsigned r = 0; r < o.rounds; ++r)
        for (unsigned k = 0; k < 2; ++k) {
            // on off, off on, on off, ...: a drift in the machine's load falls on both alike.
            const Build& build = kBuilds[(r + k) % 2 == 0 ? 0 : 1];
            Turn t;
            if (!run_turn(stage, panel, build, o, t)) return false;
            print_turn(build.name, t);
            std::fflush(stdout);
            turns[&build == &kBuilds[0] ? 0 : 1].push_back(t);
        }
    const Turn on = median_of(turns[0]);
    const Turn off = median_of(turns[1]);
    std::printf("\nMedians of each build's turns (round trips in us; LR = linkrelay alone, +bus = with vcpbus):\n");
    std::printf("  %-14s %8s %8s %8s %7s %7s %7s %7s %8s\n", "build", "LR us/rt", "+bus", "LR ms/MB", "1B p50",
                "1B p99", "64B p50", "64B p99", "MiB/s");
    print_turn(kBuilds[0].name, on);
    print_turn(kBuilds[1].name, off);
    const Added per_trip = added(turns, &Turn::relay_us);
    const Added per_mib = added(turns, &Turn::relay_ms);
    const Added p50 = added(turns, &Turn::p50_64);
    const Added rate = added(turns, &Turn::mib_s);
    std::printf("Counting adds, round by round (median of the rounds' ratios, +- one standard error):\n"
                "  linkrelay's CPU per round trip %+.1f%% (+-%.1f%%), per MiB moved %+.1f%% (+-%.1f%%);\n"
                "  the 64-byte p50 %+.1f%% (+-%.1f%%); throughput %+.1f%% (+-%.1f%%).\n",
                per_trip.pct, per_trip.noise, per_mib.pct, per_mib.noise, p50.pct, p50.noise, rate.pct, rate.noise);
    std::printf("Goal: the counters cost <= 2%% (CPU per round trip %s; per MiB %s).\n",
                verdict(per_trip.pct, per_trip.noise), verdict(per_mib.pct, per_mib.noise));
    return true;
}

}  // namespace relaybench
