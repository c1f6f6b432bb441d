// linkrelay search | add: the search and the Add button on a terminal.
#pragma once

namespace linkrelay::app {

// linkrelay search [--type 0|1|2]
int cmd_search(int argc, char** argv);
// linkrelay add --com N (--panel ADDRESS | --usb) --driver NAME --node NAME
int cmd_add(int argc, char** argv);

}  // namespace linkrelay::app
