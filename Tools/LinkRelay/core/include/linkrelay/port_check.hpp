// The virtual COM port check of start-up: counts, collisions, pairing, correction.
#pragma once

#include "linkrelay/com_ports.hpp"
#include "linkrelay/message_box.hpp"
#include "linkrelay/relay_types.hpp"
#include "linkrelay/strings.hpp"

namespace linkrelay {

struct PortCheckResult {
    bool pass = false;
    bool end_dialog = false;  // the check ended the main dialog
    bool reboot = false;      // the user asked for the restart
    ComPairTable table;       // set when the initialised flag is set at the end
};

// `initialised` is the "Init" value; the check sets it when it finds or makes
// the pairs consistent.
PortCheckResult run_port_check(PortRegistry& reg, const Texts& texts, const MessageBoxFn& box, bool& initialised);

// The pairing test: every user-side port's partner is a panel-side port that names it back.
bool pairs_consistent(const std::vector<ComPair>& user, const std::vector<ComPair>& panel);

// The first port number used twice within or across the two lists, or 0.
int first_collision(const std::vector<ComPair>& user, const std::vector<ComPair>& panel);

}  // namespace linkrelay
