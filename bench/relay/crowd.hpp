// Figures beside the single path: LinkRelay with its capture on, and many
// relays on one host (one busy among idle ones, then all busy at once).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure.hpp"
#include "stage.hpp"

namespace relaybench {

struct RunShape {
    unsigned round_trips = 2000;
    unsigned mib = 16;
    unsigned window_kib = 64;
    unsigned idle_s = 10;
};

// The Ethernet path of the main run again with `--trace`, beside `base`
// (socat, measured again alongside). Appends the traced path and its baseline.
bool measure_traced(Stage& stage, uint32_t panel, const RunShape& shape, Path base, std::vector<Path>& rows);
// The traced path's figures against the same path untraced (within 5 %).
void print_trace_goals(const Path& plain, const Path& traced);

// A USB round trip waits for the panel's next poll: the figures in polls.
void print_usb_polls(const Path& usb, unsigned poll_ms);

// One row of the many-relays table.
struct CrowdRow {
    std::string name;
    Spread small, large;
    double relay_us_per_trip = 0;  // linkrelay's CPU alone
    double bus_us_per_trip = 0;
    double trips_per_s = 0;
    std::optional<double> idle_pct;
};

struct Crowd {
    std::vector<CrowdRow> rows;
    double single_us = 0;   // linkrelay per round trip with one relay
    double one_busy_us = 0; // with `relays` relays, one of them busy
    // socat's over the same batches: the machine's load as it was for each
    double single_socat_us = 0;
    double one_busy_socat_us = 0;
    unsigned relays = 0;
};

// The bus grown to `relays` pairs and one panel with as many nodes: one relay
// alone, then `relays` relays with one busy, then all busy at once; socat's
// path (`base`) is measured beside the first two. Needs the bus's pairs free.
bool measure_crowd(Stage& stage, uint32_t panel, unsigned relays, const RunShape& shape, Path base, Crowd& out);
void print_crowd(const Crowd& crowd);

}  // namespace relaybench
