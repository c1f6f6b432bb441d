/*
 * Measures linkrelay with many relays on one host over Ethernet, and with its trace on, always
 * beside a socat pty-UDP path measured in the same batches. measure_crowd restarts the bus with
 * one port pair per relay, measures one relay alone, then all relays with one busy, then all busy
 * at once on threads, then one relay again; each stage appends rows to a Crowd that print_crowd
 * formats with goal verdicts. measure_traced runs two relays with a pcapng trace and appends its
 * row and socat's, which print_trace_goals holds to within 5% of the untraced row. CPU per round
 * trip is the growth of cpu_ns for the relay and bus processes divided by the trips made.
 */
#include "crowd.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "vexa/clock.hpp"

namespace relaybench {
namespace {

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// Flushed at once so progress shows while the long measurements run.
void step(const std::string& what)
{
    std::printf("%s\n", what.c_str());
    std::fflush(stdout);
}

// `ours` within `limit` times `plain` (a time or a cost: lower is better).
bool within(double ours, double plain, double limit) { return plain > 0 && ours <= plain * limit; }

// Zero when no part has that name; callers such as the mean in single treat zero as no figure yet.
double part_us(const Path& p, const std::string& name)
{
    for (const Part& part : p.parts)
        if (part.name == name) return part.us_per_trip;
    return 0;
}

// `carrier`: the process whose CPU stands in the relay's column.
CrowdRow row_of(const std::string& name, const Path& p, const std::string& carrier = "linkrelay")
{
    CrowdRow r;
    r.name = name;
    r.small = p.small;
    r.large = p.large;
    r.relay_us_per_trip = part_us(p, carrier);
    r.bus_us_per_trip = part_us(p, "vcpbus");
    r.idle_pct = p.idle_pct;
    return r;
}

Path relay_path(const std::string& name, Stage& stage, vexa::serial::Port* port)
{
    return Path{name, port, {{"linkrelay", stage.relay_pid()}, {"vcpbus", stage.bus_pid()}}, stage.relay_pid()};
}

// Every port at once, each a thread of 1-byte round trips, `n` each.
CrowdRow all_busy(Stage& stage, const std::vector<std::unique_ptr<vexa::serial::Port>>& ports, unsigned n)
{
    // Warm-up uses separate RoundTrips objects, two trips per port, so their samples never enter
    // the counted ones.
    std::vector<RoundTrips> trips;
    trips.reserve(ports.size());
    for (const auto& p : ports) trips.emplace_back(*p, 1);
    for (auto& t : trips) t.run(2);  // each relay's path is warm
    std::vector<RoundTrips> counted;
    counted.reserve(ports.size());
    for (const auto& p : ports) counted.emplace_back(*p, 1);
    // CPU totals are read before the threads start; e.g. 8 ports with n = 200 make 1600 trips, and
    // 4,000,000 ns more linkrelay CPU gives 4e6 / 1e3 / 1600 = 2.5 us per trip.
    const double relay0 = cpu_ns(stage.relay_pid());
    const double bus0 = cpu_ns(stage.bus_pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    // Each thread holds a reference into counted, which is not resized after this point, so the
    // references stay valid until the joins.
    for (auto& t : counted) threads.emplace_back([&t, n] { t.run(n); });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double trips_done = static_cast<double>(n) * static_cast<double>(ports.size());
    std::vector<double> all;
    unsigned lost = 0;
    for (const auto& t : counted) {
        all.insert(all.end(), t.samples().begin(), t.samples().end());
        lost += t.lost();
    }
    // Samples of every port are pooled and sorted, so the percentiles describe the whole crowd
    // rather than one port.
    std::sort(all.begin(), all.end());
    CrowdRow r;
    r.name = std::to_string(ports.size()) + " relays, all busy (1 B)";
    r.small = Spread::of(all, lost);
    r.relay_us_per_trip = (cpu_ns(stage.relay_pid()) - relay0) / 1e3 / trips_done;
    r.bus_us_per_trip = (cpu_ns(stage.bus_pid()) - bus0) / 1e3 / trips_done;
    r.trips_per_s = seconds > 0 ? trips_done / seconds : 0;
    return r;
}

// Rounds half up for the non-negative figures printed, e.g. 12.5 becomes "13".
std::string us(double v) { return std::to_string(static_cast<long>(v + 0.5)); }

// One relay alone, beside `base`; its linkrelay CPU per round trip joins the single figure.
bool single(Stage& stage, uint32_t panel, const RunShape& shape, Path& base, const std::string& name, Crowd& out)
{
    if (!stage.start_relay({{0, false, panel, 1, 1}})) return false;
    auto port = Stage::open_port(1);
    if (!port) return false;
    Path one = relay_path(name, stage, port.get());
    step("many relays: " + name + ", round trips...");
    measure_round_trips({&one, &base}, shape.round_trips);
    out.rows.push_back(row_of(name, one));
    out.rows.push_back(row_of("socat pty-UDP (same run; socat's CPU)", base, "socat"));
    // The first call has nothing yet (zero) and takes the new figure; the second averages, e.g.
    // 4.0 then 5.0 gives 4.5.
    const auto mean = [](double was, double now) { return was > 0 ? (was + now) / 2 : now; };
    out.single_us = mean(out.single_us, part_us(one, "linkrelay"));
    out.single_socat_us = mean(out.single_socat_us, part_us(base, "socat"));
    port.reset();
    // A relay that outlives SIGTERM is only reported; the run goes on.
    if (!stage.stop_relay()) std::printf("  linkrelay did not end within 5 s of SIGTERM\n");
    return true;
}

}  // namespace

bool measure_traced(Stage& stage, uint32_t panel, const RunShape& shape, Path base, std::vector<Path>& rows)
{
    if (!stage.start_panel(panel, false, 1000)) return false;
    // The second relay's port is opened and held without traffic, so a live, quiet relay shares
    // the process with the traced one.
    if (!stage.start_relay({{0, false, panel, 1, 1}, {1, false, panel, 1, 2}}, {.program = "linkrelay", .trace = stage.root() / "trace.pcapng"}))
        return false;
    auto first = Stage::open_port(1);
    auto second = Stage::open_port(3);
    if (!first || !second) return false;
    Path ours{"LinkRelay Ethernet, trace on",
              first.get(),
              {{"linkrelay", stage.relay_pid()}, {"vcpbus", stage.bus_pid()}, {"panelsim", stage.panel_pid(), false}},
              stage.relay_pid()};
    step("Ethernet, trace on: round trips...");
    measure_round_trips({&ours, &base}, shape.round_trips);
    step("Ethernet, trace on: transfers...");
    measure_transfers({&ours, &base}, shape.mib, shape.window_kib);
    step("Ethernet, trace on: CPU without traffic...");
    measure_idle({&ours, &base}, shape.idle_s);
    // Port pointers are cleared before the ports are closed, so neither stored row points at a
    // closed port; base is a copy, so the caller's own base is left untouched.
    ours.port = base.port = nullptr;
    first.reset();
    second.reset();
    if (!stage.stop_relay()) std::printf("  linkrelay did not end within 5 s of SIGTERM\n");
    base.name = "socat pty-UDP (same run, trace row)";
    rows.push_back(std::move(ours));
    rows.push_back(std::move(base));
    return true;
}

void print_trace_goals(const Path& plain, const Path& traced)
{
    constexpr double kLimit = 1.05;
    // Both rows need an idle figure; the traced one passes within 5% of the plain one or at up to
    // 0.1%, e.g. plain 0.05% allows max(0.0525, 0.1) = 0.1%.
    const bool idle = plain.idle_pct && traced.idle_pct && *traced.idle_pct <= std::max(*plain.idle_pct * kLimit, 0.1);
    std::printf("  trace on within 5%% of trace off: 1B p50 %s, 64B p50 %s, 1B p99 %s, 64B p99 %s, "
                "throughput %s, CPU/trip %s, idle %s (or <= 0.1%%)\n",
                verdict(within(traced.small.p50_us, plain.small.p50_us, kLimit)),
                verdict(within(traced.large.p50_us, plain.large.p50_us, kLimit)),
                verdict(within(traced.small.p99_us, plain.small.p99_us, kLimit)),
                verdict(within(traced.large.p99_us, plain.large.p99_us, kLimit)),
                verdict(traced.moved.intact() && traced.moved.mib_per_s() >= plain.moved.mib_per_s() / kLimit),
                verdict(within(traced.cpu_us_per_trip(), plain.cpu_us_per_trip(), kLimit)), verdict(idle));
}

// Round trip p50 divided by the poll period gives polls per trip, e.g. 12000 us against a 4 ms
// poll is 3.00 polls.
void print_usb_polls(const Path& usb, unsigned poll_ms)
{
    const double poll_us = poll_ms * 1000.0;
    std::printf("  %s: round trip p50 %.1f ms (1 B) and %.1f ms (64 B) against a %u ms poll: %.2f and %.2f polls\n",
                usb.name.c_str(), usb.small.p50_us / 1000, usb.large.p50_us / 1000, poll_ms,
                usb.small.p50_us / poll_us, usb.large.p50_us / poll_us);
}

bool measure_crowd(Stage& stage, uint32_t panel, unsigned relays, const RunShape& shape, Path base, Crowd& out)
{
    out.relays = relays;
    step("many relays: the bus with " + std::to_string(relays) + " pairs...");
    // Relay p is later reached through port 2p + 1, so the bus is restarted with one pair per
    // relay first.
    if (!stage.restart_ports(relays) || !stage.start_panel(panel, false, 1000, relays)) return false;

    if (!single(stage, panel, shape, base, "1 relay", out)) return false;

    std::vector<Row> rows;
    for (unsigned p = 0; p < relays; ++p) rows.push_back({p, false, panel, 1, static_cast<uint8_t>(p + 1)});
    if (!stage.start_relay(rows)) return false;
    std::vector<std::unique_ptr<vexa::serial::Port>> ports;
    for (unsigned p = 0; p < relays; ++p) {
        ports.push_back(Stage::open_port(2 * p + 1));
        if (!ports.back()) return false;
    }
    const std::string many = std::to_string(relays) + " relays, 1 busy";
    // Only the first relay carries traffic; the others stay open and quiet while the busy one is
    // measured.
    Path busy = relay_path(many, stage, ports.front().get());
    step("many relays: " + many + ", round trips...");
    measure_round_trips({&busy, &base}, shape.round_trips);
    step("many relays: " + std::to_string(relays) + " relays, CPU without traffic...");
    measure_idle({&busy}, shape.idle_s);
    out.rows.push_back(row_of(many, busy));
    out.rows.push_back(row_of("socat pty-UDP (same run; socat's CPU)", base, "socat"));
    out.one_busy_us = part_us(busy, "linkrelay");
    out.one_busy_socat_us = part_us(base, "socat");
    step("many relays: all " + std::to_string(relays) + " busy at once...");
    // A tenth of the round-trip count per port, at least one, e.g. 2000 gives 200 trips on each.
    out.rows.push_back(all_busy(stage, ports, std::max(1u, shape.round_trips / 10)));
    // Ports are closed before the relays are stopped.
    ports.clear();
    if (!stage.stop_relay()) std::printf("  linkrelay did not end within 5 s of SIGTERM\n");
    // The single relay once more: the machine's load drifts, the figure it is held to is the mean of both.
    return single(stage, panel, shape, base, "1 relay again", out);
}

// A dash stands for a missing figure: no 64-byte samples, no trips/s (zero) or no idle
// measurement.
void print_crowd(const Crowd& crowd)
{
    std::printf("\nMany relays on one host, Ethernet (round trips in us; CPU in us per round trip, 1 relay measured\n"
                "before and after the others):\n");
    std::printf("%-36s %7s %7s %7s %7s %9s %7s %8s %9s\n", "relays", "1B p50", "1B p99", "64B p50", "64B p99",
                "linkrelay", "vcpbus", "trips/s", "idle CPU");
    for (const CrowdRow& r : crowd.rows) {
        char idle[32] = "-";
        if (r.idle_pct) std::snprintf(idle, sizeof idle, "%.3f%%", *r.idle_pct);
        const bool has_large = r.large.count > 0;
        std::printf("%-36s %7s %7s %7s %7s %9s %7s %8s %9s\n", r.name.c_str(), us(r.small.p50_us).c_str(),
                    us(r.small.p99_us).c_str(), has_large ? us(r.large.p50_us).c_str() : "-",
                    has_large ? us(r.large.p99_us).c_str() : "-", us(r.relay_us_per_trip).c_str(),
                    us(r.bus_us_per_trip).c_str(), r.trips_per_s > 0 ? us(r.trips_per_s).c_str() : "-", idle);
        if (r.small.lost || r.large.lost)
            std::printf("%-36s lost round trips: %u + %u\n", "", r.small.lost, r.large.lost);
    }
    // The one-busy figure against the mean of the two single-relay runs; e.g. 3.0 against 2.5 is
    // 1.20x, still met since within accepts equality.
    if (crowd.single_us > 0)
        std::printf("  %u relays, 1 busy: linkrelay's CPU per round trip %.2fx the single relay's mean (<= 1.2x: %s)\n",
                    crowd.relays, crowd.one_busy_us / crowd.single_us,
                    verdict(within(crowd.one_busy_us, crowd.single_us, 1.2)));
    // Each against socat in the same batches, which takes out the load that drifts between them.
    if (crowd.single_us > 0 && crowd.single_socat_us > 0 && crowd.one_busy_socat_us > 0) {
        // Dividing by socat's figure from the same batches cancels load shared by both; e.g.
        // 3.0/1.5 = 2.00 busy against 2.5/1.25 = 2.00 single gives 1.00x.
        const double single = crowd.single_us / crowd.single_socat_us;
        const double busy = crowd.one_busy_us / crowd.one_busy_socat_us;
        std::printf("  the same, each as a share of socat's in the same batches: %.2f against %.2f, %.2fx (<= 1.2x: %s)\n",
                    busy, single, busy / single, verdict(within(busy, single, 1.2)));
    }
}

}  // namespace relaybench
