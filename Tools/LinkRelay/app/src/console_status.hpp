// linkrelay status, and the running LinkRelay's side of it.
#pragma once

#include <string>

#include "linkrelay/main_dialog.hpp"
#include "linkrelay/relay_service.hpp"

namespace linkrelay::app {

// What the running LinkRelay answers: a first line naming the reply, then one
// status line per row.
std::string status_reply(const MainDialog& dialog, const RelayService& service);

int cmd_status(int argc, char** argv);

}  // namespace linkrelay::app
