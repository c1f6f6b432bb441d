// linkrelay check | list | run: the main dialog's logic without a window.
#pragma once

namespace linkrelay::app {

// True when argv names a console command.
bool is_console_command(int argc, char** argv);
int run_console(int argc, char** argv);
void print_usage();

}  // namespace linkrelay::app
