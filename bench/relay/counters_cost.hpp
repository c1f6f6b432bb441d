// What the per-relay counters cost: the shipped linkrelay against linkrelay-uncounted
// (the same sources with the counters compiled out), taking turns in one run.
#pragma once

#include <cstdint>

namespace relaybench {

class Stage;

struct CostOptions {
    unsigned round_trips = 2000;
    unsigned mib = 16;
    unsigned window_kib = 64;
    unsigned rounds = 4;  // each build runs this many times, in the order on off off on ...
};

// Over Ethernet to the panel stand-in at `panel` (started here); prints each turn and
// the two builds side by side. False with stage.error() set when a turn could not run.
bool measure_counters_cost(Stage& stage, uint32_t panel, const CostOptions& options);

}  // namespace relaybench
