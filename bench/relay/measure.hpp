// The figures of one path a user's bytes can take, measured side by side
// with its baseline, and the table they make.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "probe.hpp"

namespace relaybench {

// A process on a path, and the CPU it spent on the path's traffic.
struct Part {
    std::string name;
    int pid = 0;
    bool carrier = true;  // counted in the path's CPU; else only shown (the echo's end)
    double us_per_trip = 0;
    double ms_per_mib = 0;
};

struct Path {
    Path(std::string n, vexa::serial::Port* p, std::vector<Part> parts_, int o)
        : name(std::move(n)), port(p), parts(std::move(parts_)), owner(o)
    {
    }
    double cpu_us_per_trip() const;

    std::string name;
    vexa::serial::Port* port = nullptr;  // the user's end
    std::vector<Part> parts;
    int owner = 0;  // the process whose CPU without traffic counts (0: none)
    Spread small, large;  // 1 and 64 bytes
    Transfer moved;
    std::optional<double> idle_pct;
    // Times the relay's link was made again while it was measured: a panel lets go
    // of a relay that misses its polls, and what was on the way goes with the link.
    std::optional<unsigned> relinks;
};

// Round trips of 1 and 64 bytes, `n` each, the paths taking turns in batches
// so that the machine's load falls on each alike.
void measure_round_trips(const std::vector<Path*>& paths, unsigned n);
void measure_transfers(const std::vector<Path*>& paths, unsigned mib, unsigned window_kib);
// CPU of each path's owner over the same `seconds` without traffic.
void measure_idle(const std::vector<Path*>& paths, unsigned seconds);

void print_table(const std::vector<const Path*>& rows, unsigned mib);
// What each process of each path spent per round trip and per MiB moved.
void print_parts(const std::vector<const Path*>& rows);
// The goals of a relay path against its baseline, each met or missed.
void print_goals(const Path& ours, const Path& base);

// "1.23 4.56 7.89" from /proc/loadavg.
std::string load_average();

}  // namespace relaybench
