// The virtual COM bus's control socket (run/vcpbus.sock) and its direct attach.
//
// A process of the bus's user (or root) that holds the panel-side port COM<n>
// open may ask for the user side's pty master and carry the pair itself:
//   request  "attach COM<n>\n"
//   answer   "ok\n" with the master attached (SCM_RIGHTS), or "refused: <why>\n"
// After "ok" the connection stays open for the attach's life and the asker
// sends nothing more on it. The bus writes one byte each time the user side
// gets a client, and takes the pair back when the connection ends (a close or
// the asker's death).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vexa/unique_fd.hpp"

namespace vexa::serial {

std::filesystem::path bus_socket();

// A blocking connection to the bus's control socket whose reads and writes give
// up after `timeout_ms`; invalid when no bus listens.
vexa::UniqueFd connect_bus(int timeout_ms);

// The bus's side: n of "attach COM<n>" (0 for any other line), and the answers.
unsigned attach_request_port(std::string_view line);
bool grant_attach(int connection, int master);
void refuse_attach(int connection, std::string_view why);

struct Attach {
    vexa::UniqueFd control;  // held for the attach's life
    vexa::UniqueFd master;   // the user side's pty master
    bool valid() const { return control.valid() && master.valid(); }
};

// Asks the bus for the pair of panel-side port COM<com>, which the caller holds
// open. Not valid when there is no bus, it refuses (`answer` says why) or it does
// not answer within a second.
Attach request_attach(unsigned com, std::string* answer = nullptr);

}  // namespace vexa::serial
