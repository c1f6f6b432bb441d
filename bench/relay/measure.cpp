/*
 * Measures several paths side by side and prints their tables. Round trips interleave the paths in
 * batches, and each batch's CPU, read per process before and after, is charged only to the path
 * that ran it; transfers and idle time are read the same way around each step. Results land in
 * each Path's spreads, transfer, per-part CPU and idle share, which the print functions only read,
 * so they must run after the measures.
 */
#include "measure.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>

#include "stage.hpp"
#include "vexa/clock.hpp"

namespace relaybench {
namespace {

// One reading per part, in the order of `p.parts`, so that two readings subtract index by index.
std::vector<double> parts_ns(const Path& p)
{
    std::vector<double> ns;
    for (const Part& part : p.parts) ns.push_back(cpu_ns(part.pid));
    return ns;
}

// Rounds half up to whole µs: 12.5 gives "13".
std::string us(double v) { return std::to_string(static_cast<long>(v + 0.5)); }

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

void measure_round_trips(const std::vector<Path*>& paths, unsigned n)
{
    // Warm-up trips go through a separate RoundTrips object, so they never reach the counted
    // spread.
    constexpr unsigned kBatch = 100;
    constexpr unsigned kWarmUp = 20;
    // A process may serve several paths (the bus): each batch's CPU goes to its own path.
    std::vector<std::vector<double>> used(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) used[i].assign(paths[i]->parts.size(), 0.0);
    for (std::size_t size : {std::size_t{1}, std::size_t{64}}) {
        for (Path* p : paths) RoundTrips(*p->port, size).run(kWarmUp);
        std::vector<RoundTrips> counted;
        for (Path* p : paths) counted.emplace_back(*p->port, size);
        // The last batch is cut short: n = 250 runs 100, 100, then 50 per path.
        for (unsigned done = 0; done < n; done += kBatch)
            for (std::size_t i = 0; i < paths.size(); ++i) {
                // Reading only around this path's batch means a process serving several paths,
                // such as the bus, charges each path its own share.
                const auto cpu0 = parts_ns(*paths[i]);
                counted[i].run(std::min(kBatch, n - done));
                const auto cpu1 = parts_ns(*paths[i]);
                for (std::size_t k = 0; k < cpu1.size(); ++k) used[i][k] += cpu1[k] - cpu0[k];
            }
        for (std::size_t i = 0; i < paths.size(); ++i)
            (size == 1 ? paths[i]->small : paths[i]->large) = counted[i].spread();
    }
    // Both sizes add into `used`, so the divisor is 2n trips. With n = 2000, 400 ms of CPU gives
    // 400e6 / 1e3 / 4000 = 100 µs per trip.
    for (std::size_t i = 0; i < paths.size(); ++i)
        for (std::size_t k = 0; k < used[i].size(); ++k) paths[i]->parts[k].us_per_trip = used[i][k] / 1e3 / (2.0 * n);
}

void measure_transfers(const std::vector<Path*>& paths, unsigned mib, unsigned window_kib)
{
    // Paths transfer one after another, not interleaved.
    for (Path* p : paths) {
        const auto cpu0 = parts_ns(*p);
        // 16 MiB is 16777216 bytes, and a 64 KiB window is 65536.
        p->moved = transfer(*p->port, uint64_t{mib} << 20, std::size_t{window_kib} << 10);
        const auto cpu1 = parts_ns(*p);
        const double moved = static_cast<double>(p->moved.received) / 1048576.0;
        for (std::size_t k = 0; k < cpu1.size(); ++k)
            p->parts[k].ms_per_mib = moved > 0 ? (cpu1[k] - cpu0[k]) / 1e6 / moved : 0;
    }
}

double Path::cpu_us_per_trip() const
{
    double sum = 0;
    // Parts marked as not carrying, such as the echo's end, are shown but left out of the sum.
    for (const Part& p : parts)
        if (p.carrier) sum += p.us_per_trip;
    return sum;
}

void measure_idle(const std::vector<Path*>& paths, unsigned seconds)
{
    // Waits before the first reading so that a transfer's late work is not counted as idle.
    vexa::sleep_ms(1000);  // the last transfer's tail settles
    std::vector<double> before;
    for (Path* p : paths) before.push_back(p->owner > 0 ? cpu_ns(p->owner) : 0);
    const auto t0 = std::chrono::steady_clock::now();
    vexa::sleep_ms(seconds * 1000);
    const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (paths[i]->owner > 0) paths[i]->idle_pct = 100.0 * (cpu_ns(paths[i]->owner) - before[i]) / wall;
}

void print_table(const std::vector<const Path*>& rows, unsigned mib)
{
    std::printf("\n%-36s %7s %7s %7s %7s %9s %8s %7s %9s\n", "path (round trips in us)", "1B p50", "1B p99",
                "64B p50", "64B p99", "CPU/trip", "MiB/s", "intact", "idle CPU");
    for (const Path* p : rows) {
        char idle[32] = "-";
        if (p->idle_pct) std::snprintf(idle, sizeof idle, "%.3f%%", *p->idle_pct);
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f", p->moved.mib_per_s());
        const Transfer& t = p->moved;
        // "SHORT" when fewer bytes came back than were sent; otherwise the count is not short but
        // the CRC differs, so "CHANGED".
        const char* intact = t.intact() ? "yes" : t.received < t.sent ? "SHORT" : "CHANGED";
        std::printf("%-36s %7s %7s %7s %7s %9s %8s %7s %9s\n", p->name.c_str(), us(p->small.p50_us).c_str(),
                    us(p->small.p99_us).c_str(), us(p->large.p50_us).c_str(), us(p->large.p99_us).c_str(),
                    us(p->cpu_us_per_trip()).c_str(), rate, intact, idle);
        // A path without a relink count is treated as 0.
        const unsigned relinks = p->relinks.value_or(0);
        // The detail line appears only when something went wrong on this path.
        if (p->small.lost || p->large.lost || !t.intact() || relinks > 0)
            std::printf("%-36s lost round trips: %u + %u; %llu of %u MiB came back; link made again %u times\n", "",
                        p->small.lost, p->large.lost, static_cast<unsigned long long>(t.received), mib, relinks);
    }
}

void print_parts(const std::vector<const Path*>& rows)
{
    std::printf("\nCPU per process (us per round trip, ms per MiB moved; * carries the bytes):\n");
    for (const Path* p : rows) {
        std::printf("  %-34s", p->name.c_str());
        for (const Part& part : p->parts)
            std::printf("  %s%s %.0f us, %.1f ms", part.name.c_str(), part.carrier ? "*" : "", part.us_per_trip,
                        part.ms_per_mib);
        std::printf("\n");
    }
}

void print_goals(const Path& ours, const Path& base)
{
    // The p99 goal is a fixed 1000 µs, while p50 and throughput compare with the baseline. The
    // throughput verdict also requires the transfer to be intact.
    std::printf("  %s: p50 <= baseline (1B %s, 64B %s), p99 <= 1 ms (1B %s, 64B %s), "
                "throughput >= baseline, no loss (%s)",
                ours.name.c_str(), verdict(ours.small.p50_us <= base.small.p50_us),
                verdict(ours.large.p50_us <= base.large.p50_us), verdict(ours.small.p99_us <= 1000),
                verdict(ours.large.p99_us <= 1000),
                verdict(ours.moved.intact() && ours.moved.mib_per_s() >= base.moved.mib_per_s()));
    // Idle is judged only where it was measured.
    if (ours.idle_pct) std::printf(", idle <= 0.1%% (%s)", verdict(*ours.idle_pct <= 0.1));
    std::printf("\n");
}

std::string load_average()
{
    // The first three fields are the 1, 5 and 15 minute load averages.
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace relaybench
